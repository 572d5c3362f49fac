// The input picture with a mip chain, for an effect that shows the input smaller than it is:
// one filtered read of a coarser level stands for the many texels a pixel covers, where one
// read of the input itself skips most of them and sparkles as the picture moves. The host's
// texture is never touched beyond a read (it has no levels, and is larger than the picture):
// the picture is copied into a target of its own size, made once per size, and its levels
// are made from it in every frame the main program reads them.
#pragma once

#include <GL/glew.h>

#include "ffgl/Shader.h"
#include "framework/gl/FrameState.h"
#include "framework/gl/Pass.h"
#include "framework/gl/RenderTargets.h"

namespace quor {

// The main program declares `uniform sampler2D inputMips` and `uniform vec2 inputMipsScale`
// to read the levels; the scale takes uv to the texture bound there.
class InputMips {
 public:
  // Before the main pass: the copy of this frame's input and its levels, when `main` reads
  // them. Where the target cannot be made (tried again next frame) the pass binds the input
  // itself, which the program then reads without levels.
  void Prepare(const FrameState& frame, ffgl::Shader& main);
  // Inside the main pass.
  void Bind(const FrameState& frame, Pass& pass) const;
  void Release();

  GLuint Texture() const { return target_.texture; }
  int Levels() const { return levels_; }
  bool Ready() const { return ready_; }

 private:
  bool Make(const FrameState& frame);
  void ReleaseObjects();

  RenderTarget target_;
  GLuint readFbo_ = 0;  // the frame's input, attached to be copied from
  int levels_ = 0;
  bool read_ = false;   // the frame's main program reads the levels
  bool ready_ = false;  // and they hold this frame's input
};

}  // namespace quor
