// Scoped GL bindings. Each binds on construction and, on destruction, puts back the state
// a host expects: the saved frame-buffer bindings, no program, no texture, unit 0 active.
#pragma once

#include <GL/glew.h>

namespace ffgl {

// Binds fbo to both draw and read; restores the draw and read bindings seen at construction.
class ScopedFBOBinding {
 public:
  explicit ScopedFBOBinding(GLuint fbo);
  ~ScopedFBOBinding();
  ScopedFBOBinding(const ScopedFBOBinding&) = delete;
  ScopedFBOBinding& operator=(const ScopedFBOBinding&) = delete;

 private:
  GLint savedDraw_ = 0;
  GLint savedRead_ = 0;
};

class ScopedShaderBinding {
 public:
  explicit ScopedShaderBinding(GLuint program) { glUseProgram(program); }
  ~ScopedShaderBinding() { glUseProgram(0); }
  ScopedShaderBinding(const ScopedShaderBinding&) = delete;
  ScopedShaderBinding& operator=(const ScopedShaderBinding&) = delete;
};

// Makes a texture unit active; unit 0 is active again afterwards.
class ScopedSamplerActivation {
 public:
  explicit ScopedSamplerActivation(GLuint unit) { glActiveTexture(GL_TEXTURE0 + unit); }
  ~ScopedSamplerActivation() { glActiveTexture(GL_TEXTURE0); }
  ScopedSamplerActivation(const ScopedSamplerActivation&) = delete;
  ScopedSamplerActivation& operator=(const ScopedSamplerActivation&) = delete;
};

class Scoped2DTextureBinding {
 public:
  explicit Scoped2DTextureBinding(GLuint texture) { glBindTexture(GL_TEXTURE_2D, texture); }
  ~Scoped2DTextureBinding() { glBindTexture(GL_TEXTURE_2D, 0); }
  Scoped2DTextureBinding(const Scoped2DTextureBinding&) = delete;
  Scoped2DTextureBinding& operator=(const Scoped2DTextureBinding&) = delete;
};

// Saves the viewport and puts it back.
class ScopedViewport {
 public:
  ScopedViewport() { glGetIntegerv(GL_VIEWPORT, saved_); }
  ~ScopedViewport() { glViewport(saved_[0], saved_[1], saved_[2], saved_[3]); }
  ScopedViewport(const ScopedViewport&) = delete;
  ScopedViewport& operator=(const ScopedViewport&) = delete;

 private:
  GLint saved_[4] = {0, 0, 0, 0};
};

// Wraps every host call that touches GL: whatever happens inside, the host gets back its
// frame-buffer bindings and viewport, program 0, unit 0 active, no texture on the units
// we use, no vertex array or buffer bound, and no GL error of ours pending.
class HostStateGuard {
 public:
  HostStateGuard();
  ~HostStateGuard();
  HostStateGuard(const HostStateGuard&) = delete;
  HostStateGuard& operator=(const HostStateGuard&) = delete;

 private:
  GLint draw_ = 0;
  GLint read_ = 0;
  GLint viewport_[4] = {0, 0, 0, 0};
};

// Texture units the framework binds (0..15): the guard unbinds them all.
constexpr GLuint kTextureUnitsUsed = 16;

}  // namespace ffgl
