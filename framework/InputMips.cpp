#include "framework/InputMips.h"

#include <algorithm>

#include "ffgl/ContextIdentity.h"
#include "ffgl/ScopedBindings.h"
#include "framework/gl/Units.h"

namespace quor {

namespace {

int LevelCount(int width, int height) {
  int levels = 1;
  for (int side = std::max(width, height); side > 1; side /= 2) ++levels;
  return levels;
}

}  // namespace

void InputMips::Prepare(const FrameState& frame, ffgl::Shader& main) {
  read_ = main.GetUniformLocation("inputMips") >= 0;
  ready_ = read_ && Make(frame);
}

void InputMips::Bind(const FrameState& frame, Pass& pass) const {
  if (!read_) return;
  pass.Texture("inputMips", unit::kInputMips, ready_ ? target_.texture : frame.frameInput);
  pass.Program().Set("inputMipsScale", ready_ ? 1.f : frame.maxU, ready_ ? 1.f : frame.maxV);
}

bool InputMips::Make(const FrameState& frame) {
  const int w = frame.inputWidth, h = frame.inputHeight;
  if (w <= 0 || h <= 0 || frame.frameInput == 0) return false;
  if (!target_.Exists() || target_.width != w || target_.height != h) {
    ReleaseObjects();
    if (!MakeTarget(target_, w, h, GL_RGBA8)) return false;
    glGenFramebuffers(1, &readFbo_);
    levels_ = LevelCount(w, h);
    {
      ffgl::Scoped2DTextureBinding bind(target_.texture);
      for (int level = 1; level < levels_; ++level)
        glTexImage2D(GL_TEXTURE_2D, level, GL_RGBA8, std::max(w >> level, 1), std::max(h >> level, 1), 0, GL_RGBA,
                     GL_UNSIGNED_BYTE, nullptr);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, levels_ - 1);
      // The program picks whole levels: one bilinear read each, half the work of trilinear.
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_NEAREST);
    }
    // A level the driver did not store leaves the chain incomplete, which samples as black.
    bool stored = readFbo_ != 0;
    for (int i = 0; i < 32; ++i) {
      const GLenum error = glGetError();
      if (error == GL_NO_ERROR) break;
      stored = stored && error != GL_OUT_OF_MEMORY;
    }
    if (!stored) {
      ReleaseObjects();
      return false;
    }
  }
  GLint savedDraw = 0, savedRead = 0;
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &savedDraw);
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &savedRead);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, readFbo_);
  glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, frame.frameInput, 0);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, target_.fbo);
  glBlitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  // The input stays the host's: nothing of ours stays attached to it.
  glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(savedDraw));
  glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(savedRead));
  ffgl::Scoped2DTextureBinding bind(target_.texture);
  glGenerateMipmap(GL_TEXTURE_2D);
  return true;
}

void InputMips::Release() {
  ReleaseObjects();
  read_ = ready_ = false;
}

void InputMips::ReleaseObjects() {
  if (readFbo_ != 0) ffgl::DeleteGLObject(ffgl::GLObjectKind::kFramebuffer, readFbo_);
  readFbo_ = 0;
  ReleaseTarget(target_);
  levels_ = 0;
}

}  // namespace quor
