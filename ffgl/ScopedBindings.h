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

// Texture units the framework binds (0..15).
constexpr GLuint kTextureUnitsUsed = 16;
// Draw buffers the framework writes: the physics pass writes two at once.
constexpr GLuint kDrawBuffersUsed = 2;

// Wraps every host call that may touch GL. FFGL asks hosts for GL's default state, but hosts
// leave blending, scissor boxes, culling, sampler objects and their own bindings behind. On
// entry the guard reads what the host has of the state our passes depend on or change, and
// sets what they need: no blending and all colour channels written on each draw buffer we
// write; no scissor, culling, depth or stencil test, rasteriser discard or logic op; filled
// polygons; no sampler object and unit 0 active; no pixel-unpack buffer and tight client
// uploads. On exit it gives back exactly what the host had, bindings included, and swallows
// GL errors of ours. Blending and the colour mask are per draw buffer: each buffer gets back
// its own, so a host's pattern across buffers survives.
// Only cheap enable and binding queries: nothing that waits for the GPU.
//
// Left as the host has them: sRGB writes (none of our targets is sRGB-encoded, so the flag
// only acts on the host's own output, which is the host's call), the blend functions and
// equations, scissor box, cull mode, depth and stencil functions and masks (nothing of ours
// reads them while their test is off), and the pack state (we read no pixels).
class HostStateGuard {
 public:
  HostStateGuard();
  ~HostStateGuard();
  HostStateGuard(const HostStateGuard&) = delete;
  HostStateGuard& operator=(const HostStateGuard&) = delete;

 private:
  unsigned capabilitiesOn_ = 0;  // bit per entry of the guard's list of capabilities we need off
  unsigned blendOn_ = 0;         // bit per draw buffer
  GLint draw_ = 0;
  GLint read_ = 0;
  GLint viewport_[4] = {0, 0, 0, 0};
  GLint program_ = 0;
  GLint vertexArray_ = 0;
  GLint arrayBuffer_ = 0;
  GLint unpackBuffer_ = 0;
  GLint unpack_[4] = {0, 0, 0, 0};  // alignment, row length, skipped pixels, skipped rows
  GLint activeUnit_ = GL_TEXTURE0;
  GLint polygonMode_ = GL_FILL;
  GLboolean colorMask_[kDrawBuffersUsed][4] = {};
  GLint textures_[kTextureUnitsUsed] = {};
  GLint samplers_[kTextureUnitsUsed] = {};
};

}  // namespace ffgl
