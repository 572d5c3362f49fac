// PNG files and the alpha conversions around them. PNG rows are top-down and
// PNG colour is straight; Image rows are bottom-up and the host's pictures are
// premultiplied, so reading and writing flip rows and the callers convert alpha.
#pragma once

#include <string>

#include "host/lib/Image.h"

namespace quorhost {

// Any PNG, expanded to RGBA8 with straight alpha, rows bottom-up. Throws HostError.
Image ReadPng(const std::string& path);
// Writes the picture as it is (rows flipped to top-down). Throws HostError.
void WritePng(const std::string& path, const Image& image);

// Straight to premultiplied, rounding to nearest.
void Premultiply(Image* image);
// Premultiplied to straight; fully transparent pixels become (0,0,0,0).
void Unpremultiply(Image* image);
// Premultiplied colour composited over opaque black: rgb stays, alpha becomes 255.
void CompositeOverBlack(Image* image);

}  // namespace quorhost
