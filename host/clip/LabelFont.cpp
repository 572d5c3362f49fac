// Compiled without our warning flags: stb_truetype is third-party code.
#include "host/clip/LabelFont.h"

#define STB_TRUETYPE_IMPLEMENTATION
#define STBTT_STATIC
#include <stb/stb_truetype.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "host/lib/HostError.h"

namespace quorhost::clip {
namespace {

const char kDefaultFont[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// Code points of a UTF-8 string; a stray byte stands for itself.
std::vector<int> CodePoints(const std::string& text) {
  std::vector<int> out;
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    if (i + static_cast<size_t>(extra) >= text.size()) extra = 0;  // cut short: take the byte as it is
    int cp = extra == 0 ? c : c & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    out.push_back(cp);
    i += static_cast<size_t>(extra) + 1;
  }
  return out;
}

}  // namespace

LabelFont::LabelFont(float pixelHeight) {
  const char* env = std::getenv("QUOR_LABEL_FONT");
  const std::string path = env != nullptr && *env != '\0' ? env : kDefaultFont;
  std::ifstream file(path, std::ios::binary);
  if (!file)
    throw HostError("the label font \"" + path + "\" is missing (Debian's fonts-dejavu-core has it; scripts/setup.sh installs it)");
  data_.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  auto* info = new stbtt_fontinfo;
  if (data_.empty() || !stbtt_InitFont(info, data_.data(), stbtt_GetFontOffsetForIndex(data_.data(), 0))) {
    delete info;
    throw HostError("the label font \"" + path + "\" is not a TrueType font");
  }
  info_ = info;
  scale_ = stbtt_ScaleForPixelHeight(info, pixelHeight);
  int ascent = 0, descent = 0, gap = 0;
  stbtt_GetFontVMetrics(info, &ascent, &descent, &gap);
  ascent_ = static_cast<int>(std::ceil(ascent * scale_));
  descent_ = static_cast<int>(std::floor(descent * scale_));
}

LabelFont::~LabelFont() { delete static_cast<stbtt_fontinfo*>(info_); }

int LabelFont::width(const std::string& text) const {
  const auto* info = static_cast<const stbtt_fontinfo*>(info_);
  float x = 0.0f;
  const std::vector<int> cps = CodePoints(text);
  for (size_t i = 0; i < cps.size(); ++i) {
    int advance = 0, bearing = 0;
    stbtt_GetCodepointHMetrics(info, cps[i], &advance, &bearing);
    x += advance * scale_;
    if (i + 1 < cps.size()) x += scale_ * stbtt_GetCodepointKernAdvance(info, cps[i], cps[i + 1]);
  }
  return static_cast<int>(std::ceil(x));
}

void LabelFont::draw(Image* image, int x0, int top, const std::string& text, std::array<std::uint8_t, 3> colour) const {
  const auto* info = static_cast<const stbtt_fontinfo*>(info_);
  const std::vector<int> cps = CodePoints(text);
  const int baseline = top + ascent_;
  float x = static_cast<float>(x0);
  std::vector<unsigned char> glyph;
  for (size_t i = 0; i < cps.size(); ++i) {
    int advance = 0, bearing = 0;
    stbtt_GetCodepointHMetrics(info, cps[i], &advance, &bearing);
    const float shift = x - std::floor(x);
    int gx0 = 0, gy0 = 0, gx1 = 0, gy1 = 0;
    stbtt_GetCodepointBitmapBoxSubpixel(info, cps[i], scale_, scale_, shift, 0.0f, &gx0, &gy0, &gx1, &gy1);
    const int w = gx1 - gx0, h = gy1 - gy0;
    if (w > 0 && h > 0) {
      glyph.assign(static_cast<size_t>(w) * h, 0);
      stbtt_MakeCodepointBitmapSubpixel(info, glyph.data(), w, h, w, scale_, scale_, shift, 0.0f, cps[i]);
      for (int gy = 0; gy < h; ++gy) {
        const int rowFromTop = baseline + gy0 + gy;
        if (rowFromTop < 0 || rowFromTop >= image->height) continue;
        for (int gx = 0; gx < w; ++gx) {
          const int px = static_cast<int>(std::floor(x)) + gx0 + gx;
          if (px < 0 || px >= image->width) continue;
          const unsigned a = glyph[static_cast<size_t>(gy) * w + gx];
          std::uint8_t* p = image->pixel(px, image->height - 1 - rowFromTop);
          for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>((colour[c] * a + p[c] * (255 - a) + 127) / 255);
        }
      }
    }
    x += advance * scale_;
    if (i + 1 < cps.size()) x += scale_ * stbtt_GetCodepointKernAdvance(info, cps[i], cps[i + 1]);
  }
}

}  // namespace quorhost::clip
