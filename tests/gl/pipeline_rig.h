// Drives one Wexa_Plixet instance directly, the way the SDK's host calls reach it, on the
// shared frame rig (host frame buffer, input texture, GL state check), with the clock and
// beat of a 60 Hz host and the main program's uniforms read back. Also a census of the GL objects that exist
// and a counter of frame buffers made, for the tests of what a frame creates and releases.
#pragma once

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "host/lib/HostFramebuffer.h"
#include "host/lib/Image.h"
#include "plugin/Wexa_Plixet.h"
#include "tests/support/FrameRig.h"
#include "tests/support/GLCensus.h"

namespace pipetest {

using quorhost::Image;

inline Image Flat(int w, int h, std::array<std::uint8_t, 4> rgba) {
  Image image(w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      for (int c = 0; c < 4; ++c) image.pixel(x, y)[c] = rgba[static_cast<size_t>(c)];
    }
  }
  return image;
}

class FxRig {
 public:
  // `recorded` is the viewport the instance is initialised with (it sets the field height and
  // the default `resolution`); the host frame buffer is w x h; the viewport the host sets
  // before each frame is `hostViewW` x `hostViewH` (default: the frame buffer), which may be
  // larger than the frame buffer so that a big output's routes can be taken without
  // shading a big picture. Whether the initialisation finishes the program preparation is
  // quortest::FrameRig::prepareOnInit.
  FxRig(int w, int h, int recordedW = 0, int recordedH = 0, int hostViewW = 0, int hostViewH = 0)
      : FxRig(std::make_unique<Wexa_Plixet>(), w, h, recordedW, recordedH, hostViewW, hostViewH) {}
  // Another effect of the framework in place of the television wall.
  FxRig(std::unique_ptr<quor::FXBase> effect, int w, int h, int recordedW = 0, int recordedH = 0,
        int hostViewW = 0, int hostViewH = 0)
      : fx(std::move(effect)), rig_(*fx, w, h, w, h), recordedW_(recordedW), recordedH_(recordedH) {
    rig_.SetHostViewport(0, 0, hostViewW > 0 ? hostViewW : w, hostViewH > 0 ? hostViewH : h);
    rig_.Host().clear();
    SetInput(Flat(w, h, {200, 120, 40, 255}));
    initResult = rig_.Init(recordedW_, recordedH_);
  }

  // GL initialisation again after Release, as a host re-instantiating the same instance.
  void Reinit() { initResult = rig_.Init(recordedW_, recordedH_); }
  void Release() { rig_.Release(); }
  // What a host that destroys its context without de-instantiating leaves.
  void AbandonGL() { rig_.AbandonGL(); }

  void Set(const char* name, float value) {
    auto param = fx->GetParam(name);
    ASSERT_TRUE(param) << name;
    param->SetValue(value);
  }
  // The wrapper's displacement, relighting and reveal, and the edge stabilisation, off: the
  // output is then the effect's own picture.
  void Quiet() {
    Set("Inertia", 0.f);
    Set("Studio_3D", 0.f);
    Set("Motion_Mode", 0.f);
    Set("Edge_Smooth", 0.f);
  }

  void SetInput(const Image& picture) { rig_.SetInput(picture); }

  // One host frame: time (a 60th of a second a frame), beat, the host's frame buffer and
  // viewport, PROCESS_OPENGL.
  FFResult Frame(float barPhase = 0.f) {
    return FrameWith(barPhase, [this](ProcessOpenGLStruct* process) { return fx->ProcessOpenGL(process); });
  }
  // The same, with `call(process)` making the PROCESS_OPENGL call (to measure just that).
  template <typename Call>
  FFResult FrameWith(float barPhase, Call&& call) {
    fx->SetBeatInfo(120.f, barPhase);
    const FFResult result = rig_.FrameWith(frames_ / 60.0, std::forward<Call>(call));
    ++frames_;
    return result;
  }
  FFResult Process(ProcessOpenGLStruct* process) { return rig_.Process(process); }

  void Resize(int w, int h) {
    const FFGLViewportStruct viewport{0, 0, static_cast<FFGLuint>(w), static_cast<FFGLuint>(h)};
    fx->Resize(&viewport);
  }

  // The rectangle of the frame buffer the host asks the picture in, from the next call on.
  void SetHostViewport(int x, int y, int w, int h) { rig_.SetHostViewport(x, y, w, h); }
  void BindHost() const { rig_.BindHost(); }

  // A uniform of the main program the last frame drew with, as that frame left it.
  std::array<float, 4> MainUniform(const char* name) const {
    std::array<float, 4> value{-1.f, -1.f, -1.f, -1.f};
    const GLuint program = fx->mainPass.FrameProgram().GetGLID();
    const GLint location = glGetUniformLocation(program, name);
    EXPECT_GE(location, 0) << name;
    if (location >= 0) glGetUniformfv(program, location, value.data());
    return value;
  }

  // Whether the last frame's main program read the pre-passed inertia low-pass: a variant
  // built for it reads nothing else, the full program asks its uniform.
  float InertiaPreSeen() const {
    if (quor::MainPass::VariantInertia(fx->mainPass.FrameVariant()) == quor::MainPass::kInertiaPre) return 1.f;
    return MainUniform("fxInertiaPre")[0];
  }

  const quorhost::HostFramebuffer& Host() const { return rig_.Host(); }
  Image Output() const { return rig_.Host().readRGBA8(); }

  std::unique_ptr<quor::FXBase> fx;
  FFResult initResult = ffgl::FF_FAIL;

 private:
  quortest::FrameRig rig_;
  int recordedW_, recordedH_;
  int frames_ = 0;
};

using GLCensus = quortest::GLCensus;

// Counts glGenFramebuffers calls (every render target made is one) while alive, and can
// make them fail as a driver out of memory would, by handing out no name. GLEW reaches the
// function through a pointer that the whole process shares, so swapping it reaches the
// framework's calls too.
class FramebufferGenCounter {
 public:
  FramebufferGenCounter() : saved_(__glewGenFramebuffers) {
    count_ = 0;
    failAfter_ = -1;
    next_ = saved_;
    __glewGenFramebuffers = &Counted;
  }
  ~FramebufferGenCounter() { __glewGenFramebuffers = saved_; }
  FramebufferGenCounter(const FramebufferGenCounter&) = delete;
  FramebufferGenCounter& operator=(const FramebufferGenCounter&) = delete;

  int Made() const { return count_; }
  // After `n` more names every request gets none; -1 lets every request through again.
  void FailAfter(int n) { failAfter_ = n < 0 ? -1 : count_ + n; }

 private:
  static void GLAPIENTRY Counted(GLsizei n, GLuint* names) {
    if (failAfter_ >= 0 && count_ >= failAfter_) {
      for (GLsizei i = 0; i < n; ++i) names[i] = 0;
      return;
    }
    count_ += n;
    next_(n, names);
  }
  PFNGLGENFRAMEBUFFERSPROC saved_;
  static inline int count_ = 0;
  static inline int failAfter_ = -1;
  static inline PFNGLGENFRAMEBUFFERSPROC next_ = nullptr;
};

}  // namespace pipetest
