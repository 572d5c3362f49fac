// Edge stabilisation of the input, the mask field (mask, two blurs, temporal smoothing)
// and the frame interval every analysis pass shares.
#include <algorithm>

#include "analysis/AnalysisCommon.h"
#include "framework/FXBase.h"
#include "framework/Pass.h"
#include "framework/Passes.h"

namespace quor {

namespace analysis {

// Makes both members afresh or none: when one fails the whole pair is released, so no caller is
// left with half a pair. Each member is cleared because the first draw into a new pair already
// binds the other one as its previous frame.
bool MakeClearedPair(TargetPair& pair, int width, int height, GLenum internalFormat) {
  for (RenderTarget& member : pair) {
    ReleaseTarget(member);
    if (!MakeTarget(member, width, height, internalFormat)) {
      ReleasePair(pair);
      return false;
    }
    ClearTarget(member);
  }
  return true;
}

}  // namespace analysis

namespace {

constexpr float kNoSmoothing = 0.001f;  // Edge_Smooth at or below this switches smoothing off
constexpr double kDefaultInterval = 1.0 / 60.0;
constexpr double kShortestInterval = 1.0 / 240.0;
constexpr double kLongestInterval = 1.0 / 15.0;

// Decides whether the section runs this frame and keeps the remembered flags and the
// warm-up counters in step with it.
bool SectionRuns(FXBase& fx, const FrameState& frame) {
  const bool stabilise = frame.personScope && frame.edgeSmooth > kNoSmoothing;
  if (!stabilise && !frame.revealActive) {
    // Clearing both flags makes the next run count as a restart, with both warm-ups back at 2, so
    // frames left from before the pause are not taken as the previous ones.
    fx.stabActive = false;
    fx.revealActive = false;
    return false;
  }
  if (!fx.stabActive) {
    fx.stabWarmup = 2;
    fx.revealWarmup = 2;
  }
  // The reveal can come on while the section is already running. Only its own history is stale
  // then, so the stabilised pair keeps its warm-up.
  if (frame.revealActive && !fx.revealActive) fx.revealWarmup = 2;
  fx.stabActive = true;
  fx.revealActive = frame.revealActive;
  return true;
}

// The stabilised pair at S_w x S_h: the whole input texture, never larger than the scaled
// output when the render scale is reduced.
bool EnsureStabilisedPair(FXBase& fx, const FrameState& frame, int& width, int& height) {
  width = std::max(1, frame.inputHardwareWidth);
  height = std::max(1, frame.inputHardwareHeight);
  // With a scaled output of 960 x 540, a 1920 x 1080 input is stabilised at 960 x 540, while a 640
  // x 360 input keeps its own size.
  if (frame.renderScale < 0.999f) {
    width = std::min(width, frame.scaledWidth);
    height = std::min(height, frame.scaledHeight);
  }
  // Checking one member is enough, as both are made and released together.
  if (width == fx.stabWidth && height == fx.stabHeight && fx.stabPair[fx.stabIndex].Exists()) return true;

  // RunRevealPass checks only that its pair exists, not its size, so releasing it here is what
  // gets it remade to match.
  ReleasePair(fx.revealPair);  // made again, at the new size, when next needed
  fx.stabWarmup = 2;
  fx.revealWarmup = 2;
  if (!analysis::MakeClearedPair(fx.stabPair, width, height, GL_RGBA8)) {
    fx.stabWidth = 0;
    fx.stabHeight = 0;
    return false;
  }
  fx.stabWidth = width;
  fx.stabHeight = height;
  return true;
}

}  // namespace

void RunStabilisationSection(FXBase& fx, FrameState& frame) {
  if (!SectionRuns(fx, frame)) return;
  int width = 0;
  int height = 0;
  if (!EnsureStabilisedPair(fx, frame, width, height)) return;

  // Draws into the member that is not being read, because sampling the texture being drawn into is
  // undefined in GL. A failed return above leaves frame.frameInput as it was.
  const int next = 1 - fx.stabIndex;
  {
    Pass pass(fx.Quad(), fx.stabPair[next], fx.stabProgram);
    pass.Texture("inputTexture", 0, frame.hostInput);
    pass.Texture("prevTex", 1, fx.stabPair[fx.stabIndex].texture);
    pass.Program().Set("amin", analysis::MinFraction(frame.edgeSmooth, fx.frameDt));
    pass.Program().Set("warm", analysis::WarmFlag(fx.stabWarmup));
    pass.Draw();
  }
  // The index must flip before the reveal runs, which takes stabIndex as the current frame and the
  // other member as the previous one. From a warm-up of 2, the first two draws get warm 0 and the
  // third gets 1.
  fx.stabIndex = next;
  analysis::LowerWarmup(fx.stabWarmup);
  frame.frameInput = fx.stabPair[fx.stabIndex].texture;

  if (frame.revealActive) analysis::RunRevealPass(fx);
}

void RunMaskField(FXBase& fx, FrameState& frame) {
  const float fieldHeight = static_cast<float>(frame.fieldHeight);
  {
    Pass pass(fx.Quad(), fx.maskTarget, fx.maskProgram);
    pass.Texture("inputTexture", 0, frame.frameInput);
    pass.Program().Set("maxUV", frame.maxU, frame.maxV);
    pass.Program().Set("fieldTexel", frame.fieldTexelX, frame.fieldTexelY);
    pass.Program().Set("maskMode", frame.maskMode);
    pass.Program().Set("lumaKey", frame.lumaKey);
    pass.Draw();
  }
  {
    Pass pass(fx.Quad(), fx.maskBlurTarget, fx.blurProgram);
    pass.Texture("src", 0, fx.maskTarget.texture);
    pass.Program().Set("dir", 1.f / static_cast<float>(kFieldWidth), 0.f);
    pass.Program().Set("passIndex", 0.f);
    pass.Draw();
  }
  {
    // The vertical blur writes back into the mask target, so two targets serve all three steps.
    Pass pass(fx.Quad(), fx.maskTarget, fx.blurProgram);
    pass.Texture("src", 0, fx.maskBlurTarget.texture);
    pass.Program().Set("dir", 0.f, 1.f / fieldHeight);
    pass.Program().Set("passIndex", 1.f);
    pass.Draw();
  }
  const int next = 1 - fx.maskFieldIndex;
  {
    Pass pass(fx.Quad(), fx.maskFieldPair[next], fx.maskSmoothProgram);
    pass.Texture("curTex", 0, fx.maskTarget.texture);
    pass.Texture("prevTex", 1, fx.maskFieldPair[fx.maskFieldIndex].texture);
    // A fraction of 1 takes the whole change at once, which is how smoothing is switched off
    // without skipping the draw that fills the pair.
    const float amin = frame.edgeSmooth > kNoSmoothing ? analysis::MinFraction(frame.edgeSmooth, fx.frameDt) : 1.f;
    pass.Program().Set("amin", amin);
    pass.Program().Set("warm", analysis::WarmFlag(fx.maskWarmup));
    pass.Draw();
  }
  fx.maskFieldIndex = next;
  analysis::LowerWarmup(fx.maskWarmup);
}

void UpdateFrameInterval(FXBase& fx, FrameState& frame) {
  const double t = frame.hostTime;
  double dt = kDefaultInterval;
  // A negative last time means there is no earlier frame. That case, a repeated time and a clock
  // that jumps back all give 1/60 s. A pause of 0.5 s is cut to 1/15 s, so smoothing and physics
  // never see a huge step.
  if (fx.physLastTime >= 0.0 && fx.physLastTime < t) {
    dt = std::clamp(t - fx.physLastTime, kShortestInterval, kLongestInterval);
  }
  fx.physLastTime = t;
  fx.frameDt = static_cast<float>(dt);
}

}  // namespace quor
