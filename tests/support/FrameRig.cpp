/*
 * Drives one effect instance through initialisation, frames and release inside the host-call
 * guard, and checks the GL state after each of those calls. BindHost puts the frame buffer and
 * viewport in place before the guard is entered, so the guard and check_ both work from the host's
 * values. host_, viewport_ and check_ must change together, which is why a resize goes through
 * SetHostViewport and ResetCheck. released_ gates the teardown, so destruction after Release or
 * AbandonGL makes no second DeInitGL call.
 */
#include "tests/support/FrameRig.h"

#include "tests/support/PreparedInit.h"

namespace quortest {

FrameRig::FrameRig(quor::FXBase& fx, int hostWidth, int hostHeight, int inputWidth, int inputHeight,
                   quorhost::TargetFormat format)
    : fx_(fx),
      format_(format),
      host_(hostWidth, hostHeight, format),
      input_(inputWidth, inputHeight),
      viewport_{0, 0, hostWidth, hostHeight},
      check_(quorhost::GLStateCheck::For(host_)) {}

FrameRig::~FrameRig() { Release(); }

FFResult FrameRig::Init(int recordedWidth, int recordedHeight) {
  const FFGLViewportStruct recorded{0, 0, static_cast<FFGLuint>(recordedWidth > 0 ? recordedWidth : host_.width()),
                                    static_cast<FFGLuint>(recordedHeight > 0 ? recordedHeight : host_.height())};
  BindHost();
  const FFResult result =
      AsHostCall([&] { return prepareOnInit ? InitPrepared(fx_, &recorded) : fx_.InitGL(&recorded); });
  EXPECT_GL_CLEAN(check_, "InitGL");
  initialised_ = result == ffgl::FF_SUCCESS;
  // Cleared even when InitGL failed, so Release still calls DeInitGL for whatever a partial
  // initialisation left.
  released_ = false;
  return result;
}

void FrameRig::Release() {
  if (released_) return;
  BindHost();
  AsHostCall([&] { fx_.DeInitGL(); });
  EXPECT_GL_CLEAN(check_, "DeInitGL");
  initialised_ = false;
  released_ = true;
}

void FrameRig::AbandonGL() {
  host_.release();
  input_.release();
  initialised_ = false;
  released_ = true;
}

void FrameRig::SetInput(const quorhost::Image& picture) {
  if (input_.handle() == 0 || input_.width() != picture.width || input_.height() != picture.height) {
    input_ = quorhost::InputTexture(picture.width, picture.height);
  }
  input_.upload(picture);
}

void FrameRig::SetHostViewport(int x, int y, int width, int height) {
  viewport_ = {x, y, width, height};
  ResetCheck();
}

void FrameRig::ResizeHost(int width, int height) {
  // check_ still describes the old frame buffer until SetHostViewport rebuilds it.
  host_ = quorhost::HostFramebuffer(width, height, format_);
  SetHostViewport(0, 0, width, height);
}

void FrameRig::BindHost() const {
  host_.bind();
  glViewport(viewport_[0], viewport_[1], viewport_[2], viewport_[3]);
}

void FrameRig::ResetCheck() {
  check_ = quorhost::GLStateCheck(host_.framebuffer(), host_.framebuffer(), viewport_[0], viewport_[1], viewport_[2],
                                  viewport_[3]);
}

}  // namespace quortest
