// The physics field (body velocity and the inertial spring) and the inertia low-pass.
#include <algorithm>

#include "analysis/AnalysisCommon.h"
#include "framework/FXBase.h"
#include "framework/Pass.h"
#include "framework/Passes.h"

namespace quor {

namespace {

// Stage 0 writes the spring pair, stage 1 the physics-field pair; both read the same
// previous state and compute the same quantities. Drawing them as one pass into both
// targets at once halves the cost of the most expensive analysis pass (measured on
// llvmpipe at 480 x 270) and gives bit for bit what two passes give: the physics output
// is the same expression of the same program evaluated once.
constexpr GLenum kBothOutputs[2] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1};
constexpr GLenum kFirstOutput = GL_COLOR_ATTACHMENT0;

}  // namespace

void RunPhysics(FXBase& fx, FrameState& frame) {
  const int next = 1 - fx.physIndex;
  {
    Pass pass(fx.Quad(), fx.physVelPair[next], fx.physProgram);
    // The second output goes into the physics-field member for the duration of this draw
    // only: every target stays a one-texture frame buffer for everyone else.
    glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT1, GL_TEXTURE_2D, fx.physPosPair[next].texture, 0);
    glDrawBuffers(2, kBothOutputs);
    pass.Texture("fieldTex", 0, fx.maskFieldPair[fx.maskFieldIndex].texture);
    pass.Texture("physTex", 1, fx.physPosPair[fx.physIndex].texture);
    pass.Texture("physVTex", 2, fx.physVelPair[fx.physIndex].texture);
    pass.Program().Set("fieldTexel", frame.fieldTexelX, frame.fieldTexelY);
    pass.Program().Set("dt", fx.frameDt);
    pass.Program().Set("warm", analysis::WarmFlag(fx.physWarmup));
    pass.Program().Set("inertia", frame.inertia);
    pass.Program().Set("stage", 0.f);
    pass.Draw();
    glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT1, GL_TEXTURE_2D, 0, 0);
    glDrawBuffers(1, &kFirstOutput);
  }
  fx.physIndex = next;
  analysis::LowerWarmup(fx.physWarmup);
}

void RunInertiaLowPass(FXBase& fx, FrameState& frame) {
  Pass pass(fx.Quad(), fx.inertiaTarget, fx.inertiaProgram);
  pass.Texture("physTex", 0, fx.physPosPair[fx.physIndex].texture);
  const float aspYX = static_cast<float>(frame.viewport[3]) / static_cast<float>(std::max(1, frame.viewport[2]));
  pass.Program().Set("aspYX", aspYX);
  pass.Draw();
}

}  // namespace quor
