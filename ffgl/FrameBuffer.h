// The render target record: one frame buffer with one 2D colour texture (level 0,
// linear filtering, clamp to edge). A record whose frame buffer is 0 does not exist.
#pragma once

#include <GL/glew.h>

namespace ffgl {

struct FrameBuffer {
  int width = 0;
  int height = 0;
  GLenum internalFormat = 0;  // GL_RGBA8, GL_RGBA16F or GL_RGBA32F
  GLuint fbo = 0;
  GLuint texture = 0;

  bool Exists() const { return fbo != 0; }
};

// Makes the target (no initial data: content is undefined until drawn or cleared).
// Fails, leaving the record empty, when it already exists or GL cannot make it.
// The caller's frame-buffer bindings and texture bindings are left as they were.
bool MakeFrameBuffer(FrameBuffer& target, int width, int height, GLenum internalFormat);

// Deletes what exists and zeroes the record; releasing an empty record does nothing.
void ReleaseFrameBuffer(FrameBuffer& target);

// Clears the whole target to (0, 0, 0, 0); bindings and viewport are put back.
void ClearFrameBuffer(const FrameBuffer& target);

}  // namespace ffgl
