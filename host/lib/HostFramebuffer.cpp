/*
 * Owns one texture and the FBO that draws into it, from creation through rendering to read-back.
 * Construction and the read-backs put back the bindings they change, while bind() and clear()
 * leave the FBO bound on purpose. Ownership moves with the object: a moved-from or released one
 * holds the names 0, which release() skips and the read-backs refuse.
 */
#include "host/lib/HostFramebuffer.h"

#include <GL/glew.h>

#include <cstdio>

#include "host/lib/HostError.h"

namespace quorhost {

HostFramebuffer::HostFramebuffer(int width, int height, TargetFormat format) : width_(width), height_(height) {
  // Stays 0 if the query fails, and then every size is refused. The test comes before any GL
  // object is made, so this throw has nothing to free.
  GLint maxSize = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
  if (width <= 0 || height <= 0 || width > maxSize || height > maxSize)
    throw HostError("HostFramebuffer: size " + std::to_string(width) + "x" + std::to_string(height) +
                    " is outside 1.." + std::to_string(maxSize));
  GLenum internalFormat = GL_RGBA8, type = GL_UNSIGNED_BYTE;
  if (format == TargetFormat::RGBA16F) internalFormat = GL_RGBA16F, type = GL_HALF_FLOAT;
  if (format == TargetFormat::RGBA32F) internalFormat = GL_RGBA32F, type = GL_FLOAT;

  // Drawing and reading can be bound to different FBOs, so both are saved; binding GL_FRAMEBUFFER
  // below replaces the two at once.
  GLint previousTexture = 0, previousDraw = 0, previousRead = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &previousTexture);
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &previousDraw);
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previousRead);

  glGenTextures(1, &texture_);
  glBindTexture(GL_TEXTURE_2D, texture_);
  glTexImage2D(GL_TEXTURE_2D, 0, internalFormat, width, height, 0, GL_RGBA, type, nullptr);
  // The texture has a single level. The default minifying filter wants mipmaps and would leave it
  // incomplete for sampling.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previousTexture));

  glGenFramebuffers(1, &fbo_);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture_, 0);
  const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(previousDraw));
  glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(previousRead));
  if (status != GL_FRAMEBUFFER_COMPLETE) {
    // The destructor does not run for an object whose constructor throws, so the two names have to
    // be freed here.
    release();
    char code[16];
    std::snprintf(code, sizeof code, "0x%04X", status);
    throw HostError("HostFramebuffer: glCheckFramebufferStatus answered " + std::string(code) + " for " +
                    std::to_string(width) + "x" + std::to_string(height));
  }
}

HostFramebuffer::~HostFramebuffer() { release(); }

HostFramebuffer::HostFramebuffer(HostFramebuffer&& other) noexcept
    : fbo_(other.fbo_), texture_(other.texture_), width_(other.width_), height_(other.height_) {
  // Without this both objects would delete the same names.
  other.fbo_ = other.texture_ = 0;
}

HostFramebuffer& HostFramebuffer::operator=(HostFramebuffer&& other) noexcept {
  if (this != &other) {
    // Frees this object's own texture and FBO before taking over the other's; on self-assignment
    // that would destroy what is to be kept, hence the test above.
    release();
    fbo_ = other.fbo_;
    texture_ = other.texture_;
    width_ = other.width_;
    height_ = other.height_;
    other.fbo_ = other.texture_ = 0;
  }
  return *this;
}

// Can be called repeatedly, since the names are zeroed. The width and height stay as they were.
void HostFramebuffer::release() {
  if (fbo_ != 0) glDeleteFramebuffers(1, &fbo_);
  if (texture_ != 0) glDeleteTextures(1, &texture_);
  fbo_ = texture_ = 0;
}

void HostFramebuffer::bind() const {
  glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
  glViewport(0, 0, width_, height_);
}

void HostFramebuffer::clear(float r, float g, float b, float a) const {
  bind();
  glClearColor(r, g, b, a);
  glClear(GL_COLOR_BUFFER_BIT);
  // Back to GL's default clear colour, which GLStateCheck expects; a different colour set by the
  // caller earlier is not restored.
  glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
}

FFGLViewportStruct HostFramebuffer::viewport() const {
  return FFGLViewportStruct{0, 0, static_cast<FFGLuint>(width_), static_cast<FFGLuint>(height_)};
}

void HostFramebuffer::readInto(unsigned format, unsigned type, void* out) const {
  // Name 0 would select the context's default frame buffer and return its pixels instead.
  if (fbo_ == 0) throw HostError("HostFramebuffer::read: no frame buffer (moved from or released)");
  GLint previousRead = 0;
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previousRead);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo_);
  glReadPixels(0, 0, width_, height_, format, type, out);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(previousRead));
}

// Values from a float target are clamped to 0..1 on the way: 2.0 comes back as 255. Use
// readFloat() to see them unclamped.
Image HostFramebuffer::readRGBA8() const {
  Image image(width_, height_);
  readInto(GL_RGBA, GL_UNSIGNED_BYTE, image.rgba.data());
  return image;
}

std::vector<float> HostFramebuffer::readFloat() const {
  // The cast makes the whole product size_t: 32768 x 32768 x 4 is 2^32, too large for int.
  std::vector<float> pixels(static_cast<size_t>(width_) * height_ * 4);
  readInto(GL_RGBA, GL_FLOAT, pixels.data());
  return pixels;
}

}  // namespace quorhost
