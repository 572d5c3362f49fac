// Drives one Wexa_Plixet instance directly, the way the SDK's host calls reach it, on the
// shared test context: a host frame buffer, an input texture, the clock and beat, and the GL
// state check after every call that touches GL. Also a census of the GL objects that exist
// and a counter of frame buffers made, for the tests of what a frame creates and releases.
#pragma once

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "host/lib/HostFramebuffer.h"
#include "host/lib/Image.h"
#include "host/lib/InputTexture.h"
#include "plugin/Wexa_Plixet.h"
#include "tests/support/GLCensus.h"
#include "tests/support/PreparedInit.h"
#include "tests/support/GLStateAssert.h"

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
  // Whether the rigs made from now on finish their program preparation at initialisation
  // (tests of a feature), or leave it to the frames as a host's instance does.
  static inline bool prepareOnInit = true;

  // `recorded` is the viewport the instance is initialised with (it sets the field height and
  // the default `resolution`); the host frame buffer is w x h; the viewport the host sets
  // before each frame is `hostViewW` x `hostViewH` (default: the frame buffer), which may be
  // larger than the frame buffer so that a big output's routes can be taken without
  // shading a big picture.
  FxRig(int w, int h, int recordedW = 0, int recordedH = 0, int hostViewW = 0, int hostViewH = 0)
      : FxRig(std::make_unique<Wexa_Plixet>(), w, h, recordedW, recordedH, hostViewW, hostViewH) {}
  // Another effect of the framework in place of the television wall.
  FxRig(std::unique_ptr<quor::FXBase> effect, int w, int h, int recordedW = 0, int recordedH = 0,
        int hostViewW = 0, int hostViewH = 0)
      : fx(std::move(effect)),
        host_(w, h),
        view_{hostViewW > 0 ? hostViewW : w, hostViewH > 0 ? hostViewH : h},
        check_(0, 0, 0, 0, 0, 0) {
    host_.clear();
    check_ = quorhost::GLStateCheck(host_.framebuffer(), host_.framebuffer(), 0, 0, view_[0], view_[1]);
    SetInput(Flat(w, h, {200, 120, 40, 255}));
    BindHost();
    recorded_ = FFGLViewportStruct{0, 0, static_cast<FFGLuint>(recordedW > 0 ? recordedW : w),
                                   static_cast<FFGLuint>(recordedH > 0 ? recordedH : h)};
    initResult = quortest::AsHostCall(
        [&] { return prepareOnInit ? quortest::InitPrepared(*fx, &recorded_) : fx->InitGL(&recorded_); });
    EXPECT_GL_CLEAN(check_, "InitGL");
  }

  // GL initialisation again after Release, as a host re-instantiating the same instance.
  void Reinit() {
    BindHost();
    initResult = quortest::AsHostCall(
        [&] { return prepareOnInit ? quortest::InitPrepared(*fx, &recorded_) : fx->InitGL(&recorded_); });
    EXPECT_GL_CLEAN(check_, "InitGL");
    released_ = false;
  }

  ~FxRig() { Release(); }

  void Release() {
    if (!fx || released_) return;
    BindHost();
    quortest::AsHostCall([&] { fx->DeInitGL(); });
    EXPECT_GL_CLEAN(check_, "DeInitGL");
    released_ = true;
  }

  // What a host that destroys its context without de-instantiating leaves: the rig's own
  // objects go, the instance keeps whatever it holds and is never released.
  void AbandonGL() {
    host_.release();
    input_.release();
    released_ = true;
  }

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

  void SetInput(const Image& picture) {
    if (input_.handle() == 0 || input_.width() != picture.width || input_.height() != picture.height) {
      input_ = quorhost::InputTexture(picture.width, picture.height);
    }
    input_.upload(picture);
    texture_ = input_.ffgl();
  }

  // One host frame: time, beat, the host's frame buffer and viewport, PROCESS_OPENGL.
  FFResult Frame(float barPhase = 0.f) {
    return FrameWith(barPhase, [this](ProcessOpenGLStruct* process) { return fx->ProcessOpenGL(process); });
  }
  // The same, with `call(process)` making the PROCESS_OPENGL call (to measure just that).
  template <typename Call>
  FFResult FrameWith(float barPhase, Call&& call) {
    fx->SetTime(frames_ / 60.0);
    fx->SetBeatInfo(120.f, barPhase);
    BindHost();
    FFGLTextureStruct* inputs[1] = {&texture_};
    ProcessOpenGLStruct process{1, inputs, host_.framebuffer()};
    const FFResult result = quortest::AsHostCall([&] { return call(&process); });
    EXPECT_GL_CLEAN(check_, "ProcessOpenGL");
    ++frames_;
    return result;
  }
  FFResult Process(ProcessOpenGLStruct* process) {
    BindHost();
    const FFResult result = quortest::AsHostCall([&] { return fx->ProcessOpenGL(process); });
    EXPECT_GL_CLEAN(check_, "ProcessOpenGL");
    return result;
  }

  void Resize(int w, int h) {
    const FFGLViewportStruct viewport{0, 0, static_cast<FFGLuint>(w), static_cast<FFGLuint>(h)};
    fx->Resize(&viewport);
  }

  // The rectangle of the frame buffer the host asks the picture in, from the next call on.
  void SetHostViewport(int x, int y, int w, int h) {
    origin_ = {x, y};
    view_ = {w, h};
    check_ = quorhost::GLStateCheck(host_.framebuffer(), host_.framebuffer(), x, y, w, h);
  }

  void BindHost() const {
    host_.bind();
    glViewport(origin_[0], origin_[1], view_[0], view_[1]);
  }

  // A uniform of the main program the last frame drew with, as that frame left it.
  std::array<float, 4> MainUniform(const char* name) const {
    std::array<float, 4> value{-1.f, -1.f, -1.f, -1.f};
    const GLuint program = fx->FrameShader().GetGLID();
    const GLint location = glGetUniformLocation(program, name);
    EXPECT_GE(location, 0) << name;
    if (location >= 0) glGetUniformfv(program, location, value.data());
    return value;
  }

  // Whether the last frame's main program read the pre-passed inertia low-pass: a variant
  // built for it reads nothing else, the full program asks its uniform.
  float InertiaPreSeen() const {
    if (quor::FXBase::VariantInertia(fx->FrameVariant()) == quor::FXBase::kInertiaPre) return 1.f;
    return MainUniform("fxInertiaPre")[0];
  }

  const quorhost::HostFramebuffer& Host() const { return host_; }
  Image Output() const { return host_.readRGBA8(); }

  std::unique_ptr<quor::FXBase> fx;
  FFResult initResult = ffgl::FF_FAIL;

 private:
  quorhost::HostFramebuffer host_;
  quorhost::InputTexture input_;
  FFGLTextureStruct texture_{};
  std::array<int, 2> view_;
  std::array<int, 2> origin_{0, 0};
  FFGLViewportStruct recorded_{};
  quorhost::GLStateCheck check_;
  int frames_ = 0;
  bool released_ = false;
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
