#include "framework/InputMips.h"

#include <algorithm>
#include <cmath>

#include "ffgl/ContextIdentity.h"
#include "ffgl/ScopedBindings.h"
#include "framework/gl/Units.h"

namespace quor {

int InputMips::LevelCount(int width, int height) {
  int levels = 1;
  for (int side = std::max(width, height); side > 1; side /= 2) ++levels;
  return levels;
}

// The program's choice, floor(log2(reach) - 0.5), found without a logarithm: level L is
// read once reach reaches 2^(L + 0.5).
int InputMips::LevelFor(float reach, int top) {
  if (!(reach >= 2.f)) return 0;  // NaN too
  int level = 0;
  for (double edge = 2.0 * std::sqrt(2.0); level < top && reach >= edge; edge *= 2.0) ++level;
  return level;
}

void InputMips::Prepare(const FrameState& frame, ffgl::Shader& main, float reach) {
  if (main.GetGLID() != askedOf_) {
    askedOf_ = main.GetGLID();
    read_ = main.GetUniformLocation("inputMips") >= 0;
  }
  ready_ = false;
  if (!read_) return;
  const int top = LevelFor(reach, LevelCount(frame.inputWidth, frame.inputHeight) - 1);
  ready_ = top > 0 && Make(frame, top);
}

void InputMips::Bind(const FrameState& frame, Pass& pass) const {
  if (!read_) return;
  pass.Texture("inputMips", unit::kInputMips, ready_ ? Read() : frame.frameInput);
  pass.Program().Set("inputMipsScale", ready_ ? 1.f : frame.maxU, ready_ ? 1.f : frame.maxV);
  pass.Program().Set("inputMipsTop", static_cast<float>(Top()));
}

GLuint InputMips::Read() const { return top_ > 1 ? level_.texture : target_.texture; }

// The copy is the input at half its size, which is the input's level 1: a frame that makes
// levels reads none finer (level 0 is the input itself, read as it is), so the copy's level
// k is the input's level k + 1. A linear blit to half the size averages each 2 x 2 block of
// texels, the level glGenerateMipmap would make from a copy at full size, without that copy.
// The level read is handed to the program as a texture of one level, filtered as the input
// is (linear, no levels): the copy itself for the input's level 1, else a target the level
// is copied into. A driver that makes its machine code per sampler state (llvmpipe does,
// at the draw) then meets the state the program was warmed with whichever level a frame
// reads: a chain sampled through its levels made the code again in the frame a wall began.
bool InputMips::Make(const FrameState& frame, int top) {
  const int w = frame.inputWidth, h = frame.inputHeight;
  if (w <= 0 || h <= 0 || frame.frameInput == 0) return false;
  const int hw = std::max(w / 2, 1), hh = std::max(h / 2, 1);
  if (!target_.Exists() || target_.width != hw || target_.height != hh) {
    ReleaseObjects();
    if (!MakeTarget(target_, hw, hh, GL_RGBA8)) return false;
    glGenFramebuffers(1, &readFbo_);
    levels_ = LevelCount(hw, hh);
    {
      ffgl::Scoped2DTextureBinding bind(target_.texture);
      for (int level = 1; level < levels_; ++level)
        glTexImage2D(GL_TEXTURE_2D, level, GL_RGBA8, std::max(hw >> level, 1), std::max(hh >> level, 1), 0, GL_RGBA,
                     GL_UNSIGNED_BYTE, nullptr);
      maxLevel_ = -1;  // set below, to the frame's top
      // Read at its base level only (the minification filter MakeTarget gives, no levels).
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
  // The input stays the host's: nothing of ours stays attached to it.
  BlitFrom(frame.frameInput, 0, w, h, target_.fbo, hw, hh, GL_LINEAR);
  // Only the levels the frame reads: the levels above the top one are neither made nor
  // sampled (the chain ends there, so it is complete without them).
  top_ = std::min(top, levels_);
  const int copyTop = top_ - 1;
  ffgl::Scoped2DTextureBinding bind(target_.texture);
  if (maxLevel_ != copyTop) {
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, copyTop);
    maxLevel_ = copyTop;
  }
  if (copyTop == 0) return true;
  glGenerateMipmap(GL_TEXTURE_2D);
  const int lw = std::max(hw >> copyTop, 1), lh = std::max(hh >> copyTop, 1);
  if (!level_.Exists() || level_.width != lw || level_.height != lh) {
    ReleaseTarget(level_);
    if (!MakeTarget(level_, lw, lh, GL_RGBA8)) return false;
  }
  BlitFrom(target_.texture, copyTop, lw, lh, level_.fbo, lw, lh, GL_NEAREST);
  return true;
}

// Level `level` of `texture` (w x h) into the frame buffer `to` (tw x th), read through our
// own frame buffer, which keeps nothing attached after; the bindings are put back.
void InputMips::BlitFrom(GLuint texture, int level, int w, int h, GLuint to, int tw, int th, GLenum filter) const {
  GLint savedDraw = 0, savedRead = 0;
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &savedDraw);
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &savedRead);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, readFbo_);
  glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, level);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, to);
  glBlitFramebuffer(0, 0, w, h, 0, 0, tw, th, GL_COLOR_BUFFER_BIT, filter);
  glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(savedDraw));
  glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(savedRead));
}

void InputMips::Release() {
  ReleaseObjects();
  read_ = ready_ = false;
  askedOf_ = 0;
}

void InputMips::ReleaseObjects() {
  if (readFbo_ != 0) ffgl::DeleteGLObject(ffgl::GLObjectKind::kFramebuffer, readFbo_);
  readFbo_ = 0;
  ReleaseTarget(target_);
  ReleaseTarget(level_);
  levels_ = 0;
  maxLevel_ = -1;
  top_ = 0;
}

}  // namespace quor
