// One framework pass: a full-target quad drawn with one program into one target.
// Construction binds the target (saving the draw and read bindings), sets the viewport to
// the target's size and makes the program current; destruction restores the frame-buffer
// bindings and leaves textures and program bound (the host call's guard puts back the host's).
#pragma once

#include <GL/glew.h>

#include "ffgl/ScreenQuad.h"
#include "ffgl/Shader.h"
#include "framework/gl/RenderTargets.h"
#include "framework/gl/Units.h"

namespace quor {

// The vertex stage of every framework pass.
const char* PassVertexShader();

// Compiles a pass program with the pass vertex stage on first need. A failure is remembered
// in `failed` (and not tried again) until the GL release clears it. A program `awaited` from
// the instance's program preparation is never compiled here: the feature waits for it.
bool CompileOnFirstNeed(ffgl::Shader& program, bool& failed, const char* fragment, bool awaited = false);

class Pass {
 public:
  Pass(const ffgl::ScreenQuad& quad, const RenderTarget& target, ffgl::Shader& program);
  // Draws into the frame buffer bound now (the host's), with the viewport given.
  Pass(const ffgl::ScreenQuad& quad, const GLint viewport[4], ffgl::Shader& program);
  ~Pass();
  Pass(const Pass&) = delete;
  Pass& operator=(const Pass&) = delete;

  // Clears the target to transparent black, keeping the context's clear colour.
  void ClearTransparent();
  // Binds a 2D texture to a unit and points the sampler uniform at it.
  void Texture(const char* sampler, GLuint unitIndex, GLuint texture);
  ffgl::Shader& Program() { return program_; }
  void Draw() { quad_.Draw(); }

 private:
  const ffgl::ScreenQuad& quad_;
  ffgl::Shader& program_;
  GLint savedDraw_ = 0;
  GLint savedRead_ = 0;
  bool boundTarget_ = false;
};

}  // namespace quor
