// An RGBA8 picture in GL order: rows bottom-up, 4 bytes per pixel, no padding.
// Whether the colour is premultiplied is up to the owner; the host keeps
// everything that goes to or comes from a plug-in premultiplied.
#pragma once

#include <cstddef>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace quorhost {

struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;

  Image() = default;
  Image(int w, int h) : width(w), height(h), rgba(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4, 0) {}

  bool empty() const { return width <= 0 || height <= 0; }
  // y counts from the bottom row.
  std::uint8_t* pixel(int x, int y) { return rgba.data() + (static_cast<std::size_t>(y) * width + x) * 4; }
  const std::uint8_t* pixel(int x, int y) const { return rgba.data() + (static_cast<std::size_t>(y) * width + x) * 4; }
};

}  // namespace quorhost
