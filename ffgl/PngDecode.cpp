// Compiled without our warning flags: stb is third-party code.
#include "ffgl/PngDecode.h"

#include <climits>

#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC  // stb's symbols stay inside the plug-in library
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#include <stb/stb_image.h>

namespace ffgl {

bool DecodePngRGBA8(const unsigned char* png, std::size_t size, unsigned* width, unsigned* height,
                    std::vector<unsigned char>* rgba) {
  if (png == nullptr || size == 0 || size > static_cast<std::size_t>(INT_MAX)) return false;
  int w = 0, h = 0, channels = 0;
  unsigned char* pixels = stbi_load_from_memory(png, static_cast<int>(size), &w, &h, &channels, 4);
  if (pixels == nullptr) return false;
  rgba->assign(pixels, pixels + static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
  stbi_image_free(pixels);
  *width = static_cast<unsigned>(w);
  *height = static_cast<unsigned>(h);
  return true;
}

}  // namespace ffgl
