// The input picture with a mip chain, for an effect that shows the input smaller than it is:
// one filtered read of a coarser level stands for the many texels a pixel covers, where one
// read of the input itself skips most of them and sparkles as the picture moves. The host's
// texture is never touched beyond a read (it has no levels, and is larger than the picture):
// the picture is copied at half its size (its level 1) into a target made once per size, and
// the levels a frame reads are made from it in that frame. A frame whose footprint needs no
// level beyond the input's own reads the input itself: no copy, no levels.
#pragma once

#include <GL/glew.h>

#include "ffgl/Shader.h"
#include "framework/gl/FrameState.h"
#include "framework/gl/Pass.h"
#include "framework/gl/RenderTargets.h"

namespace quor {

// The main program declares `uniform sampler2D inputMips`, `uniform vec2 inputMipsScale` and
// `uniform float inputMipsTop` to read the level: the texture bound holds that one level (its
// base level), the scale takes uv to it, the top is the input's level it holds (0: the input
// itself).
class InputMips {
 public:
  // The level whose texels are the size of a quarter of a footprint `reach` texels across
  // (the finest one finer than the footprint), at most `top`; 0 for footprints of under
  // 2.8 texels, and for a reach that is not a number.
  static int LevelFor(float reach, int top);
  // The number of levels of a w x h picture, down to 1 x 1.
  static int LevelCount(int width, int height);

  // Before the main pass: whether `main` reads the levels (asked once per program), and
  // this frame's copy of the input with the levels a footprint of `reach` input texels
  // per pixel reads. Where it reads none beyond the input's own, or the target cannot be
  // made (tried again next frame), the pass binds the input itself and no level above it
  // is read.
  void Prepare(const FrameState& frame, ffgl::Shader& main, float reach);
  // Inside the main pass.
  void Bind(const FrameState& frame, Pass& pass) const;
  void Release();

  GLuint Texture() const { return target_.texture; }
  int Levels() const { return levels_; }
  // The highest level this frame reads and made (0: the input itself is read).
  int Top() const { return ready_ ? top_ : 0; }
  bool Ready() const { return ready_; }

 private:
  bool Make(const FrameState& frame, int top);
  void ReleaseObjects();

  GLuint Read() const;  // the texture that holds the level read
  void BlitFrom(GLuint texture, int level, int w, int h, GLuint to, int tw, int th, GLenum filter) const;

  RenderTarget target_;  // the input at half its size, and its levels up to the one read
  RenderTarget level_;   // a level above the copy's base, alone, where the frame reads one
  GLuint readFbo_ = 0;  // the frame's input, attached to be copied from
  int levels_ = 0;      // levels stored (all of the copy's, made once with the target)
  int maxLevel_ = -1;   // the target's GL_TEXTURE_MAX_LEVEL
  int top_ = 0;         // the input's level read this frame (the copy's top_ - 1)
  GLuint askedOf_ = 0;  // the program last asked whether it reads the levels
  bool read_ = false;   // the frame's main program reads the levels
  bool ready_ = false;  // and they hold this frame's input
};

}  // namespace quor
