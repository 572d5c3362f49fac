// One framework instance driven the way a host drives it, on the shared test context: a host
// frame buffer, an input texture, the host's viewport, GL initialisation and release, and the
// GL state check after every call that touches GL. The instance belongs to the caller; the
// rigs of the GL tests are built on this one and keep only what is their own (their effect,
// their clock, what they read back).
#pragma once

#include <GL/glew.h>

#include <array>
#include <string>
#include <utility>

#include "ffgl/FFGL.h"
#include "framework/FXBase.h"
#include "host/lib/GLStateCheck.h"
#include "host/lib/HostFramebuffer.h"
#include "host/lib/Image.h"
#include "host/lib/InputTexture.h"
#include "tests/support/GLStateAssert.h"

namespace quortest {

class FrameRig {
 public:
  // Whether the instances initialised from now on finish their program preparation at
  // initialisation (tests of a feature, see PreparedInit.h), or leave it to their frames as
  // a host's instance does.
  static inline bool prepareOnInit = true;

  // A hostWidth x hostHeight frame buffer (the host's viewport covers it) and an input
  // texture for pictures of inputWidth x inputHeight. Nothing is initialised yet.
  FrameRig(quor::FXBase& fx, int hostWidth, int hostHeight, int inputWidth, int inputHeight,
           quorhost::TargetFormat format = quorhost::TargetFormat::RGBA8);
  // Releases the instance's GL objects unless that was done (or abandoned) already.
  ~FrameRig();
  FrameRig(const FrameRig&) = delete;
  FrameRig& operator=(const FrameRig&) = delete;

  // GL initialisation with a recorded viewport of recordedWidth x recordedHeight (0: the
  // frame buffer's size), the host's frame buffer bound; again after Release, as a host
  // instantiating the same instance again.
  FFResult Init(int recordedWidth = 0, int recordedHeight = 0);
  void Release();
  // What a host that destroys its context without de-instantiating leaves: the rig's own
  // objects go, the instance keeps whatever it holds and is never released.
  void AbandonGL();

  // The picture the next frames get (a new texture when its size differs).
  void SetInput(const quorhost::Image& picture);
  // The rectangle of the frame buffer the host asks the picture in, from the next call on;
  // it may be larger than the frame buffer (only the part inside is drawn).
  void SetHostViewport(int x, int y, int width, int height);
  // A new host frame buffer of width x height (the same format); the host's viewport covers it.
  void ResizeHost(int width, int height);
  void BindHost() const;

  // One host frame at host time `time`: the host's frame buffer and viewport, then
  // PROCESS_OPENGL with the input texture.
  FFResult Frame(double time) {
    return FrameWith(time, [this](ProcessOpenGLStruct* process) { return fx_.ProcessOpenGL(process); });
  }
  // The same, with `call(process)` making the PROCESS_OPENGL call (to measure just that).
  template <typename Call>
  FFResult FrameWith(double time, Call&& call) {
    fx_.SetTime(time);
    FFGLTextureStruct texture = input_.ffgl();
    FFGLTextureStruct* inputs[1] = {&texture};
    ProcessOpenGLStruct process{1, inputs, host_.framebuffer()};
    return HostCall(process, std::forward<Call>(call), "ProcessOpenGL at t=" + std::to_string(time));
  }
  // PROCESS_OPENGL with the caller's own structure, the host's frame buffer bound.
  FFResult Process(ProcessOpenGLStruct* process) {
    return HostCall(*process, [this](ProcessOpenGLStruct* p) { return fx_.ProcessOpenGL(p); }, "ProcessOpenGL");
  }

  const quorhost::HostFramebuffer& Host() const { return host_; }
  const quorhost::InputTexture& Input() const { return input_; }
  bool Initialised() const { return initialised_; }

 private:
  template <typename Call>
  FFResult HostCall(ProcessOpenGLStruct& process, Call&& call, const std::string& what) {
    BindHost();
    const FFResult result = AsHostCall([&] { return call(&process); });
    EXPECT_GL_CLEAN(check_, what);
    return result;
  }
  void ResetCheck();

  quor::FXBase& fx_;
  quorhost::TargetFormat format_;
  quorhost::HostFramebuffer host_;
  quorhost::InputTexture input_;
  std::array<int, 4> viewport_;  // the host's: x, y, width, height
  quorhost::GLStateCheck check_;
  bool initialised_ = false;  // GL initialisation succeeded and nothing released it since
  bool released_ = true;      // nothing for the instance to release
};

}  // namespace quortest
