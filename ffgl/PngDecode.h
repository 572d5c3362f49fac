// The only door to stb_image inside the plug-in library, so its implementation (and
// its warnings) stay in one translation unit.
#pragma once

#include <cstddef>
#include <vector>

namespace ffgl {

// A PNG held in memory, as RGBA8 with straight alpha, top row first. False when the
// bytes are not a PNG stb can read.
bool DecodePngRGBA8(const unsigned char* png, std::size_t size, unsigned* width, unsigned* height,
                    std::vector<unsigned char>* rgba);

}  // namespace ffgl
