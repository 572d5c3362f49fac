/*
 * Moves pictures between PNG files and Image, and converts their alpha in place. Both file
 * functions turn the rows over, because PNG starts at the top and Image at the bottom. Neither
 * touches alpha, so a caller premultiplies after reading and unpremultiplies, or composites over
 * black, before writing.
 */
#include "host/lib/ImageIO.h"

#include <algorithm>
#include <cstring>

#include "host/lib/HostError.h"
#include "host/lib/StbImage.h"

namespace quorhost {

Image ReadPng(const std::string& path) {
  int w = 0, h = 0;
  std::string why;
  unsigned char* pixels = StbLoadRGBA8(path, &w, &h, &why);
  if (pixels == nullptr) throw HostError("ReadPng: cannot read \"" + path + "\": " + why);
  Image image(w, h);
  const size_t row = static_cast<size_t>(w) * 4;
  // File row 0 lands in the top Image row, h - 1.
  for (int y = 0; y < h; ++y) std::memcpy(image.pixel(0, h - 1 - y), pixels + row * y, row);
  StbFree(pixels);
  return image;
}

void WritePng(const std::string& path, const Image& image) {
  // The size test keeps the row copies below inside the pixel data, since rgba can be changed
  // apart from width and height.
  if (image.empty() || image.rgba.size() != static_cast<size_t>(image.width) * image.height * 4)
    throw HostError("WritePng: \"" + path + "\": the picture is empty or its size " + std::to_string(image.width) +
                    "x" + std::to_string(image.height) + " does not match its pixel data");
  Image flipped(image.width, image.height);
  const size_t row = static_cast<size_t>(image.width) * 4;
  for (int y = 0; y < image.height; ++y)
    std::memcpy(flipped.pixel(0, image.height - 1 - y), image.pixel(0, y), row);
  std::string why;
  if (!StbWritePngRGBA8(path, image.width, image.height, flipped.rgba.data(), &why))
    throw HostError("WritePng: cannot write \"" + path + "\": " + why);
}

void Premultiply(Image* image) {
  for (size_t i = 0; i + 3 < image->rgba.size(); i += 4) {
    const unsigned a = image->rgba[i + 3];
    // Adding 127 before the division rounds to nearest: 200 at alpha 128 gives 25727 / 255 = 100.
    for (int c = 0; c < 3; ++c) image->rgba[i + c] = static_cast<std::uint8_t>((image->rgba[i + c] * a + 127) / 255);
  }
}

void Unpremultiply(Image* image) {
  for (size_t i = 0; i + 3 < image->rgba.size(); i += 4) {
    const unsigned a = image->rgba[i + 3];
    // Alpha 0 holds no recoverable colour and would divide by zero below.
    if (a == 0) {
      image->rgba[i] = image->rgba[i + 1] = image->rgba[i + 2] = 0;
      continue;
    }
    // The colour comes back only approximately: 100 at alpha 128 gives 25564 / 128 = 199, not the
    // original 200. The clamp catches colour above its alpha, where 200 at alpha 100 would give
    // 510 and wrap in a byte.
    for (int c = 0; c < 3; ++c)
      image->rgba[i + c] = static_cast<std::uint8_t>(std::min(255u, (image->rgba[i + c] * 255u + a / 2) / a));
  }
}

void CompositeOverBlack(Image* image) {
  for (size_t i = 3; i < image->rgba.size(); i += 4) image->rgba[i] = 255;
}

}  // namespace quorhost
