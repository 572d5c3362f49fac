// Text for the labels of a contact sheet, drawn with a real font (DejaVu Sans
// from Debian's fonts-dejavu-core) through stb_truetype.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "host/lib/Image.h"

namespace quorhost::clip {

class LabelFont {
 public:
  // $QUOR_LABEL_FONT, or DejaVu Sans where Debian puts it. Throws HostError naming
  // the file (and the package) when it is missing or not a font.
  explicit LabelFont(float pixelHeight);
  ~LabelFont();
  LabelFont(const LabelFont&) = delete;
  LabelFont& operator=(const LabelFont&) = delete;

  int width(const std::string& text) const;
  int lineHeight() const { return ascent_ - descent_; }
  // Blends the text into an opaque picture (rows bottom-up); top is the text line's
  // top edge counted from the picture's top row.
  void draw(Image* image, int x, int top, const std::string& text, std::array<std::uint8_t, 3> colour) const;

 private:
  std::vector<unsigned char> data_;
  void* info_ = nullptr;  // stbtt_fontinfo
  float scale_ = 0.0f;
  int ascent_ = 0, descent_ = 0;
};

}  // namespace quorhost::clip
