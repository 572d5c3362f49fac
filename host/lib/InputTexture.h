// The texture a host hands a plug-in as input. Its hardware size is larger than
// the picture (rounded up to a multiple of 64, plus 64) and the spare area is a
// loud opaque magenta, so a plug-in that samples outside maxUV shows it at once.
#pragma once

#include "ffgl/FFGL.h"
#include "host/lib/Image.h"

namespace quorhost {

class InputTexture {
 public:
  static constexpr int kHardwareStep = 64;
  static constexpr std::uint8_t kLoud[4] = {255, 0, 255, 255};

  InputTexture() = default;
  // Needs a current context. Throws HostError for a size GL cannot hold.
  InputTexture(int width, int height);
  ~InputTexture();  // the creating context (or one sharing with it) must be current

  InputTexture(InputTexture&& other) noexcept;
  InputTexture& operator=(InputTexture&& other) noexcept;
  InputTexture(const InputTexture&) = delete;
  InputTexture& operator=(const InputTexture&) = delete;

  // Puts a premultiplied picture of exactly width x height into the lower-left
  // corner. Leaves the texture binding of the active unit as it found it.
  void upload(const Image& premultiplied);
  void release();

  static int HardwareSize(int size) { return (size + kHardwareStep - 1) / kHardwareStep * kHardwareStep + kHardwareStep; }

  FFGLTextureStruct ffgl() const;
  unsigned handle() const { return texture_; }
  int width() const { return width_; }
  int height() const { return height_; }
  int hardwareWidth() const { return hardwareWidth_; }
  int hardwareHeight() const { return hardwareHeight_; }

 private:
  unsigned texture_ = 0;
  int width_ = 0, height_ = 0, hardwareWidth_ = 0, hardwareHeight_ = 0;
};

}  // namespace quorhost
