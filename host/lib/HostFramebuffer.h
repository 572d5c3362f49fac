// The frame buffer a host renders a plug-in into: one texture and one FBO.
#pragma once

#include <vector>

#include "ffgl/FFGL.h"
#include "host/lib/Image.h"

namespace quorhost {

enum class TargetFormat { RGBA8, RGBA16F, RGBA32F };

class HostFramebuffer {
 public:
  HostFramebuffer() = default;
  // Needs a current context. Throws HostError if the FBO is incomplete.
  HostFramebuffer(int width, int height, TargetFormat format = TargetFormat::RGBA8);
  ~HostFramebuffer();  // the creating context must be current: FBOs are not shared

  HostFramebuffer(HostFramebuffer&& other) noexcept;
  HostFramebuffer& operator=(HostFramebuffer&& other) noexcept;
  HostFramebuffer(const HostFramebuffer&) = delete;
  HostFramebuffer& operator=(const HostFramebuffer&) = delete;

  // Binds the FBO for drawing and reading and sets the viewport to cover it:
  // the state a host hands a plug-in.
  void bind() const;
  // bind(), then clear to the given premultiplied colour.
  void clear(float r = 0.0f, float g = 0.0f, float b = 0.0f, float a = 0.0f) const;
  // Read-backs keep the read-FBO binding as they found it. Rows bottom-up.
  Image readRGBA8() const;
  std::vector<float> readFloat() const;  // width x height x 4 floats
  void release();

  unsigned framebuffer() const { return fbo_; }
  unsigned texture() const { return texture_; }
  int width() const { return width_; }
  int height() const { return height_; }
  FFGLViewportStruct viewport() const;

 private:
  void readInto(unsigned format, unsigned type, void* out) const;

  unsigned fbo_ = 0, texture_ = 0;
  int width_ = 0, height_ = 0;
};

}  // namespace quorhost
