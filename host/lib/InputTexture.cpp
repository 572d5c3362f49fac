/*
 * Owns one GL texture that is larger than the picture it carries. The constructor fills the whole
 * area with the loud colour, upload() replaces just the picture's corner, and ffgl() describes
 * both sizes so a plug-in can work out which part to sample. Ownership moves with the object, and
 * handle 0 marks one that owns nothing. Construction and upload put back the 2D texture binding
 * they found.
 */
#include "host/lib/InputTexture.h"

#include <GL/glew.h>

#include <vector>

#include "host/lib/HostError.h"

namespace quorhost {

InputTexture::InputTexture(int width, int height) {
  GLint maxSize = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
  // The padded size is what must fit: a width of 1920 becomes 1984, and 1921 becomes 2048. Nothing
  // has been created yet, so a throw leaves no texture behind.
  if (width <= 0 || height <= 0 || HardwareSize(width) > maxSize || HardwareSize(height) > maxSize)
    throw HostError("InputTexture: size " + std::to_string(width) + "x" + std::to_string(height) +
                    " does not fit (with padding) in GL_MAX_TEXTURE_SIZE " + std::to_string(maxSize));
  width_ = width;
  height_ = height;
  hardwareWidth_ = HardwareSize(width);
  hardwareHeight_ = HardwareSize(height);

  std::vector<std::uint8_t> fill(static_cast<size_t>(hardwareWidth_) * hardwareHeight_ * 4);
  for (size_t i = 0; i < fill.size(); i += 4)
    for (int c = 0; c < 4; ++c) fill[i + c] = kLoud[c];

  GLint previous = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
  glGenTextures(1, &texture_);
  glBindTexture(GL_TEXTURE_2D, texture_);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, hardwareWidth_, hardwareHeight_, 0, GL_RGBA, GL_UNSIGNED_BYTE, fill.data());
  // With linear filtering, a sample within half a texel of the picture's right or top edge already
  // blends in the loud padding.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
}

InputTexture::~InputTexture() { release(); }

InputTexture::InputTexture(InputTexture&& other) noexcept
    : texture_(other.texture_), width_(other.width_), height_(other.height_),
      hardwareWidth_(other.hardwareWidth_), hardwareHeight_(other.hardwareHeight_) {
  // The source gives up its handle so that its destructor does not delete the texture now owned
  // here. Its sizes stay as they were, so the handle tells whether it is usable.
  other.texture_ = 0;
}

InputTexture& InputTexture::operator=(InputTexture&& other) noexcept {
  // Without this test, self-assignment would delete the texture and then keep nothing.
  if (this != &other) {
    release();
    texture_ = other.texture_;
    width_ = other.width_;
    height_ = other.height_;
    hardwareWidth_ = other.hardwareWidth_;
    hardwareHeight_ = other.hardwareHeight_;
    other.texture_ = 0;
  }
  return *this;
}

void InputTexture::release() {
  if (texture_ != 0) glDeleteTextures(1, &texture_);
  // Zeroing the handle makes a second release, or the destructor after a release, do nothing.
  texture_ = 0;
}

void InputTexture::upload(const Image& picture) {
  if (texture_ == 0) throw HostError("InputTexture::upload: no texture (moved from or released)");
  // The upload below reads width_ x height_ pixels from the picture, so a smaller one would be
  // read past its end.
  if (picture.width != width_ || picture.height != height_)
    throw HostError("InputTexture::upload: picture is " + std::to_string(picture.width) + "x" +
                    std::to_string(picture.height) + ", texture holds " + std::to_string(width_) + "x" +
                    std::to_string(height_));
  GLint previous = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
  glBindTexture(GL_TEXTURE_2D, texture_);
  // Rows of four-byte pixels meet GL's default row alignment of 4 at any width.
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width_, height_, GL_RGBA, GL_UNSIGNED_BYTE, picture.rgba.data());
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
}

FFGLTextureStruct InputTexture::ffgl() const {
  FFGLTextureStruct t{};
  // The ratio of the two sizes gives the usable texture range: 1920 of 1984 is about 0.968.
  t.Width = static_cast<FFUInt32>(width_);
  t.Height = static_cast<FFUInt32>(height_);
  t.HardwareWidth = static_cast<FFUInt32>(hardwareWidth_);
  t.HardwareHeight = static_cast<FFUInt32>(hardwareHeight_);
  t.Handle = texture_;
  return t;
}

}  // namespace quorhost
