#include "ffgl/FrameBuffer.h"

#include "ffgl/ContextIdentity.h"
#include "ffgl/ScopedBindings.h"

namespace ffgl {

bool MakeFrameBuffer(FrameBuffer& target, int width, int height, GLenum internalFormat) {
  if (target.fbo != 0) return false;
  if (width <= 0 || height <= 0) {
    ReleaseFrameBuffer(target);
    return false;
  }
  target.width = width;
  target.height = height;
  target.internalFormat = internalFormat;
  glGenFramebuffers(1, &target.fbo);
  if (target.fbo == 0) {
    ReleaseFrameBuffer(target);
    return false;
  }
  glGenTextures(1, &target.texture);
  if (target.texture == 0) {
    ReleaseFrameBuffer(target);
    return false;
  }
  const GLenum type = internalFormat == GL_RGBA8 ? GL_UNSIGNED_BYTE : GL_FLOAT;
  {
    Scoped2DTextureBinding bind(target.texture);
    glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(internalFormat), width, height, 0, GL_RGBA, type, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // A 1x1 level-0 texture with a mip-free minification filter is complete; nothing else needed.
  }
  GLenum status = GL_FRAMEBUFFER_UNSUPPORTED;
  {
    ScopedFBOBinding bind(target.fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target.texture, 0);
    status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
  }
  if (status != GL_FRAMEBUFFER_COMPLETE) {
    ReleaseFrameBuffer(target);
    return false;
  }
  return true;
}

void ReleaseFrameBuffer(FrameBuffer& target) {
  if (target.fbo != 0) DeleteGLObject(GLObjectKind::kFramebuffer, target.fbo);
  if (target.texture != 0) DeleteGLObject(GLObjectKind::kTexture, target.texture);
  target = FrameBuffer{};
}

void ClearFrameBuffer(const FrameBuffer& target) {
  if (target.fbo == 0) return;
  ScopedViewport viewport;
  ScopedFBOBinding bind(target.fbo);
  glViewport(0, 0, target.width, target.height);
  GLfloat saved[4];
  glGetFloatv(GL_COLOR_CLEAR_VALUE, saved);
  glClearColor(0.f, 0.f, 0.f, 0.f);
  glClear(GL_COLOR_BUFFER_BIT);
  glClearColor(saved[0], saved[1], saved[2], saved[3]);
}

}  // namespace ffgl
