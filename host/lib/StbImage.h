// The only door to stb_image / stb_image_write, so that their implementation
// (and its warnings) stays in one translation unit.
#pragma once

#include <string>

namespace quorhost {

// Rows top-down, 4 channels, straight alpha; free with StbFree. nullptr on failure.
unsigned char* StbLoadRGBA8(const std::string& path, int* width, int* height, std::string* error);
void StbFree(unsigned char* pixels);
// Rows top-down, 4 channels.
bool StbWritePngRGBA8(const std::string& path, int width, int height, const unsigned char* pixels, std::string* error);

}  // namespace quorhost
