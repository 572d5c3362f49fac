// Compiled without our warning flags: stb is third-party code.
#include "host/lib/StbImage.h"

#include <cerrno>
#include <cstring>

#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC  // keep stb's symbols private to quorhost
#define STBI_ONLY_PNG
#include <stb/stb_image.h>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#include <stb/stb_image_write.h>

namespace quorhost {

unsigned char* StbLoadRGBA8(const std::string& path, int* width, int* height, std::string* error) {
  int channels = 0;
  // Cleared first, so that an error left over from earlier work is not added to the message below.
  errno = 0;
  // The last argument makes stb convert to RGBA whatever the file holds; channels receives the
  // file's own count and goes unused.
  unsigned char* pixels = stbi_load(path.c_str(), width, height, &channels, 4);
  if (pixels == nullptr && error != nullptr) {
    const char* why = stbi_failure_reason();
    *error = why != nullptr ? why : "unknown reason";
    // Bad image data may leave errno at 0, and then stb's reason stands alone.
    if (errno != 0) *error += std::string(" (") + std::strerror(errno) + ")";
  }
  return pixels;
}

void StbFree(unsigned char* pixels) { stbi_image_free(pixels); }

bool StbWritePngRGBA8(const std::string& path, int width, int height, const unsigned char* pixels, std::string* error) {
  errno = 0;
  // The last argument is the row stride: rows are tightly packed, so a width of 640 gives 2560
  // bytes.
  if (stbi_write_png(path.c_str(), width, height, 4, pixels, width * 4) != 0) return true;
  if (error != nullptr) *error = errno != 0 ? std::strerror(errno) : "stbi_write_png failed";
  return false;
}

}  // namespace quorhost
