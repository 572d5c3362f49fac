#include "framework/output/ScaledOutput.h"

#include "framework/gl/Pass.h"
#include "quorfx_gl_glsl.h"

namespace quor {

void ScaledOutput::Release() {
  blitProgram.FreeGLResources();
  scaledTarget.Release();
  static_cast<ScaledOutputCounters&>(*this) = ScaledOutputCounters{};
}

void ScaledOutput::QueuePrograms(ProgramPreparation& preparation) {
  preparation.Add(blitProgram, PassVertexShader(), glsl::blit_glsl, &blitProgramFailed, false,
                  WarmUp{GL_RGBA8, {{"src", unit::kPassInput0, GL_RGBA8}}});
  blitProgramAwaited = true;
}

const RenderTarget* ScaledOutput::Acquire(const FrameState& frame) {
  if (CompileOnFirstNeed(blitProgram, blitProgramFailed, glsl::blit_glsl, blitProgramAwaited) &&
      scaledTarget.Acquire(frame.scaledWidth, frame.scaledHeight)) {
    scaledWidth = frame.scaledWidth;
    scaledHeight = frame.scaledHeight;
    return scaledTarget.Target();
  }
  scaledWidth = 0;
  scaledHeight = 0;
  return nullptr;
}

void ScaledOutput::Blit(const ffgl::ScreenQuad& quad, const FrameState& frame) {
  Pass blit(quad, frame.viewport, blitProgram);
  blit.Texture("src", unit::kPassInput0, scaledTarget.Target()->texture);
  blit.Draw();
}

}  // namespace quor
