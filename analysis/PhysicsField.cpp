// The physics field (body velocity and the inertial spring) and the inertia low-pass.
#include <algorithm>

#include "analysis/AnalysisCommon.h"
#include "framework/FXBase.h"
#include "framework/Pass.h"
#include "framework/Passes.h"

namespace quor {

namespace {

enum Stage { kSpringStage = 0, kFieldStage = 1 };

void DrawPhysicsStage(FXBase& fx, const FrameState& frame, Stage stage) {
  const int next = 1 - fx.physIndex;
  RenderTarget& target = stage == kSpringStage ? fx.physVelPair[next] : fx.physPosPair[next];
  Pass pass(fx.Quad(), target, fx.physProgram);
  // Both stages read the previous state: neither may see what the other just wrote.
  pass.Texture("fieldTex", 0, fx.maskFieldPair[fx.maskFieldIndex].texture);
  pass.Texture("physTex", 1, fx.physPosPair[fx.physIndex].texture);
  pass.Texture("physVTex", 2, fx.physVelPair[fx.physIndex].texture);
  pass.Program().Set("fieldTexel", frame.fieldTexelX, frame.fieldTexelY);
  pass.Program().Set("dt", fx.frameDt);
  pass.Program().Set("warm", analysis::WarmFlag(fx.physWarmup));
  pass.Program().Set("inertia", frame.inertia);
  pass.Program().Set("stage", static_cast<float>(stage));
  pass.Draw();
}

void DrawBothStages(FXBase& fx, const FrameState& frame) {
  const int next = 1 - fx.physIndex;
  Pass pass(fx.Quad(), fx.physVelPair[next], fx.physProgram);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT1, GL_TEXTURE_2D, fx.physPosPair[next].texture, 0);
  const GLenum both[2] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1};
  glDrawBuffers(2, both);
  pass.Texture("fieldTex", 0, fx.maskFieldPair[fx.maskFieldIndex].texture);
  pass.Texture("physTex", 1, fx.physPosPair[fx.physIndex].texture);
  pass.Texture("physVTex", 2, fx.physVelPair[fx.physIndex].texture);
  pass.Program().Set("fieldTexel", frame.fieldTexelX, frame.fieldTexelY);
  pass.Program().Set("dt", fx.frameDt);
  pass.Program().Set("warm", analysis::WarmFlag(fx.physWarmup));
  pass.Program().Set("inertia", frame.inertia);
  pass.Program().Set("stage", 0.f);
  pass.Draw();
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT1, GL_TEXTURE_2D, 0, 0);
  const GLenum one = GL_COLOR_ATTACHMENT0;
  glDrawBuffers(1, &one);
}

}  // namespace

namespace analysis {
bool gPhysicsMrt = false;
}

void RunPhysics(FXBase& fx, FrameState& frame) {
  if (analysis::gPhysicsMrt) {
    DrawBothStages(fx, frame);
  } else {
    DrawPhysicsStage(fx, frame, kSpringStage);
    DrawPhysicsStage(fx, frame, kFieldStage);
  }
  fx.physIndex = 1 - fx.physIndex;
  analysis::LowerWarmup(fx.physWarmup);
}

void RunInertiaLowPass(FXBase& fx, FrameState& frame) {
  Pass pass(fx.Quad(), fx.inertiaTarget, fx.inertiaProgram);
  pass.Texture("physTex", 0, fx.physPosPair[fx.physIndex].texture);
  pass.Program().Set("aspYX", static_cast<float>(frame.viewport[3]) / static_cast<float>(std::max(1, frame.viewport[2])));
  pass.Draw();
}

}  // namespace quor
