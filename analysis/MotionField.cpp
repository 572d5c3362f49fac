// The motion field (fading motion history at field resolution) and the motion reveal
// (the same idea at the stabilised input's resolution, for the wrapper's reveal step).
#include "analysis/AnalysisCommon.h"
#include "framework/FXBase.h"
#include "framework/Pass.h"
#include "framework/Passes.h"
#include "quorfx_glsl.h"

namespace quor {

namespace {

// The field and the reveal were tuned apart and keep their own fallbacks.
constexpr float kFieldSensFallback = 0.5f;
constexpr float kFieldDecayFallback = 0.9f;
constexpr float kRevealSensFallback = 0.6f;
constexpr float kRevealDecayFallback = 0.92f;

// Compiles the reveal program on first need; a failure is remembered until the GL release.
bool RevealProgramReady(FXBase& fx) {
  if (fx.revealProgram.IsReady()) return true;
  if (fx.revealProgramFailed) return false;
  if (!fx.revealProgram.Compile(PassVertexShader(), glsl::reveal_glsl)) {
    fx.revealProgramFailed = true;
    return false;
  }
  return true;
}

bool RevealPairReady(FXBase& fx) {
  if (fx.revealPair[0].Exists() && fx.revealPair[1].Exists()) return true;
  fx.revealWarmup = 2;
  return analysis::MakeClearedPair(fx.revealPair, fx.stabWidth, fx.stabHeight, GL_RGBA8);
}

}  // namespace

namespace analysis {

void RunRevealPass(FXBase& fx) {
  if (!RevealProgramReady(fx) || !RevealPairReady(fx)) return;

  const ParamHandles& params = fx.Handles();
  const int next = 1 - fx.revealIndex;
  {
    Pass pass(fx.Quad(), fx.revealPair[next], fx.revealProgram);
    pass.Texture("curTex", 0, fx.stabPair[fx.stabIndex].texture);
    pass.Texture("prevTex", 1, fx.stabPair[1 - fx.stabIndex].texture);
    pass.Texture("histTex", 2, fx.revealPair[fx.revealIndex].texture);
    pass.Program().Set("texel", 1.f / static_cast<float>(fx.stabWidth), 1.f / static_cast<float>(fx.stabHeight));
    pass.Program().Set("thr", 0.14f - 0.11f * ParamOr(params.motionSens, kRevealSensFallback));
    pass.Program().Set("decay", DecayPerFrame(ParamOr(params.motionDecay, kRevealDecayFallback), fx.frameDt));
    // The stabilised pair must be warm too: its previous member is what changes are
    // measured against.
    pass.Program().Set("warm", fx.revealWarmup < 1 && fx.stabWarmup < 1 ? 1.f : 0.f);
    pass.Draw();
  }
  fx.revealIndex = next;
  LowerWarmup(fx.revealWarmup);
}

}  // namespace analysis

void RunMotionField(FXBase& fx, FrameState& frame) {
  const ParamHandles& params = fx.Handles();
  const int next = 1 - fx.motionFieldIndex;
  {
    Pass pass(fx.Quad(), fx.motionFieldPair[next], fx.motionProgram);
    pass.Texture("inputTexture", 0, frame.frameInput);
    pass.Texture("prevTex", 1, fx.motionFieldPair[fx.motionFieldIndex].texture);
    pass.Program().Set("maxUV", frame.maxU, frame.maxV);
    pass.Program().Set("fieldTexel", frame.fieldTexelX, frame.fieldTexelY);
    pass.Program().Set("sens", ParamOr(params.motionSens, kFieldSensFallback));
    pass.Program().Set("decay", analysis::DecayPerFrame(ParamOr(params.motionDecay, kFieldDecayFallback), fx.frameDt));
    pass.Program().Set("warm", analysis::WarmFlag(fx.motionWarmup));
    pass.Draw();
  }
  fx.motionFieldIndex = next;
  analysis::LowerWarmup(fx.motionWarmup);
}

}  // namespace quor
