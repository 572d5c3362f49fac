// Effect memory: the history capture, the pre-pass and the state passes (buckets "hist",
// "pre" and "state"), and what the main pass receives from them.
#include "framework/EffectMemory.h"

#include <algorithm>
#include <cmath>

#include "framework/FXBase.h"
#include "framework/Pass.h"
#include "framework/Passes.h"

namespace quor {

// ---------------------------------------------------------------------------------------
// Size and slot rules
// ---------------------------------------------------------------------------------------

namespace {

// Shrinks w x h by one common factor until it fits the budget (floored, at least 8).
void FitBudget(int& width, int& height, double budget) {
  const double ratio = static_cast<double>(width) * static_cast<double>(height) / budget;
  if (ratio <= 1.0) return;
  const double g = 1.0 / std::sqrt(ratio);
  width = std::max(kMemoryMinSide, static_cast<int>(std::floor(width * g)));
  height = std::max(kMemoryMinSide, static_cast<int>(std::floor(height * g)));
}

}  // namespace

MemorySize CappedMemorySize(int baseWidth, int baseHeight, float scale) {
  MemorySize size;
  size.width = std::max(kMemoryMinSide, RoundHalfAway(static_cast<float>(baseWidth) * scale));
  size.height = std::max(kMemoryMinSide, RoundHalfAway(static_cast<float>(baseHeight) * scale));
  FitBudget(size.width, size.height, kMemoryPixelCap);
  return size;
}

MemorySize PrePassSize(int scaledWidth, int scaledHeight, float unclampedHeight, float scale, double maxPixels,
                       int fixedWidth, int fixedHeight) {
  if (fixedWidth > 0) return MemorySize{fixedWidth, fixedHeight};
  const float hs = static_cast<float>(scaledHeight);
  float f = scale;
  float ph = hs * f;
  if (unclampedHeight > kPreMinLines) {
    if (ph < kPreMinLines) {
      f = kPreMinLines / hs;
      ph = hs * f;
    }
  } else if (hs > ph) {
    // Small outputs are cheap enough to pre-draw at full size.
    f = 1.f;
    ph = hs;
  }
  MemorySize size;
  size.width = std::max(kMemoryMinSide, RoundHalfAway(f * static_cast<float>(scaledWidth)));
  size.height = std::max(kMemoryMinSide, RoundHalfAway(ph));
  FitBudget(size.width, size.height, std::max(kPreMinBudget, maxPixels));
  return size;
}

int EchoSlotFor(int i, int writePosition, int depth) {
  if (depth <= 0) return 0;
  const int back = writePosition - 1 - std::min(i, depth - 1);
  return (back % depth + depth) % depth;
}

float StateStep(double t, double previous, bool fresh, bool* reset) {
  const bool stale = fresh || previous < 0.0 || t < previous || t - previous > kStateResetGap;
  if (reset != nullptr) *reset = stale;
  if (stale) return kStateDefaultDt;
  return static_cast<float>(std::clamp(t - previous, static_cast<double>(kStateMinDt), static_cast<double>(kStateMaxDt)));
}

// ---------------------------------------------------------------------------------------
// Passes
// ---------------------------------------------------------------------------------------

namespace {

const char* const kEchoSamplers[4] = {"echoTex0", "echoTex1", "echoTex2", "echoTex3"};

void RestoreViewport(const FrameState& f) { glViewport(f.viewport[0], f.viewport[1], f.viewport[2], f.viewport[3]); }

int UsableDepth(const FXBase& fx) { return std::min(fx.historyDepth, static_cast<int>(fx.echoSlots.size())); }

float Inverse(int size) { return 1.f / static_cast<float>(size); }

// The analysis inputs the pre-pass and state programs share with the main program.
void BindFieldInputs(FXBase& fx, const FrameState& f, Pass& pass) {
  ffgl::Shader& program = pass.Program();
  pass.Texture("inputTexture", unit::kInput, f.frameInput);
  program.Set("maxUV", f.maxU, f.maxV);
  pass.Texture("maskField", unit::kMaskField, fx.maskFieldPair[fx.maskFieldIndex].texture);
  program.Set("fieldTexel", f.fieldTexelX, f.fieldTexelY);
  // The main pass advances the bar count later in the frame; these passes only read it.
  program.Set("beatClock", fx.barCount + f.barPhase);
}

void BindMotionAndPhysics(FXBase& fx, Pass& pass) {
  if (fx.motionFieldEnabled) pass.Texture("motionField", unit::kMotionField, fx.motionFieldPair[fx.motionFieldIndex].texture);
  pass.Texture("physField", unit::kPhysField, fx.physPosPair[fx.physIndex].texture);
}

void DrawCapture(FXBase& fx, const FrameState& f, const RenderTarget& slot) {
  Pass pass(fx.Quad(), slot, fx.echoCaptureProgram);
  pass.Texture("inputTexture", unit::kInput, f.frameInput);
  fx.echoCaptureProgram.Set("maxUV", f.maxU, f.maxV);
  pass.Draw();
}

}  // namespace

void RunHistoryCapture(FXBase& fx, FrameState& f) {
  const int depth = UsableDepth(fx);
  if (depth <= 0 || !fx.echoCaptureProgram.IsReady()) return;
  const MemorySize size = CappedMemorySize(f.viewport[2], f.viewport[3], fx.historyScale);

  bool reset = false;
  if (size.width != fx.echoWidth || size.height != fx.echoHeight || !fx.echoSlots[0].Exists()) {
    for (RenderTarget& slot : fx.echoSlots) ReleaseTarget(slot);
    bool made = true;
    for (int i = 0; i < depth && made; ++i) made = MakeTarget(fx.echoSlots[i], size.width, size.height, GL_RGBA8);
    fx.echoWidth = made ? size.width : 0;
    fx.echoHeight = made ? size.height : 0;
    reset = true;
  }

  const double t = f.hostTime;
  double elapsed = 0.0;
  if (fx.echoLastCapture < 0.0) {
    reset = true;
  } else {
    elapsed = t - fx.echoLastCapture;
    if (elapsed < 0.0 || elapsed > kHistoryResetGap) reset = true;
  }

  float interval = fx.historyInterval;
  if (const ffglqs::Param* delay = fx.Handles().delay) {
    const float value = delay->GetValue();
    interval = value > kMinDelay ? value : kMinDelay;
  }

  // The interval is a single-precision setting; comparing in its precision keeps a host
  // that steps time by exact frame periods from missing a capture by a rounding error.
  if (fx.echoWidth > 0 && (reset || static_cast<float>(elapsed) >= interval)) {
    if (reset) {
      for (int i = 0; i < depth; ++i) {
        DrawCapture(fx, f, fx.echoSlots[i]);
        fx.echoSlotTime[i] = t;
      }
      fx.echoWrite = 0;
    } else {
      const int slot = std::clamp(fx.echoWrite, 0, depth - 1);
      DrawCapture(fx, f, fx.echoSlots[slot]);
      fx.echoSlotTime[slot] = t;
      fx.echoWrite = (slot + 1) % depth;
    }
    fx.echoLastCapture = t;
    RestoreViewport(f);
  }
}

void RunPrePass(FXBase& fx, FrameState& f) {
  if (!fx.preProgram.IsReady()) return;
  const MemorySize size = PrePassSize(f.scaledWidth, f.scaledHeight, f.scaledHeightUnclamped, fx.preScale,
                                      fx.preMaxPixels, fx.preFixedWidth, fx.preFixedHeight);
  if (size.width != fx.preWidth || size.height != fx.preHeight || !fx.preTarget.Exists()) {
    ReleaseTarget(fx.preTarget);
    // Fixed-size pre-passes hold per-cell data, which half floats would round.
    const GLenum format = fx.preFixedWidth > 0 ? GL_RGBA32F : GL_RGBA16F;
    if (!MakeTarget(fx.preTarget, size.width, size.height, format)) {
      fx.preWidth = fx.preHeight = 0;
      return;
    }
    fx.preWidth = size.width;
    fx.preHeight = size.height;
  }

  ffgl::Shader& program = fx.preProgram;
  {
    Pass pass(fx.Quad(), fx.preTarget, program);
    fx.SendDefaultUniforms(program);
    fx.SendParams(program);
    program.Set("resolution", static_cast<float>(f.scaledWidth), static_cast<float>(f.scaledHeight));
    BindFieldInputs(fx, f, pass);
    program.Set("preTexel", Inverse(fx.preWidth), Inverse(fx.preHeight));
    BindMotionAndPhysics(fx, pass);
    pass.Draw();
  }
  RestoreViewport(f);
}

void RunStatePasses(FXBase& fx, FrameState& f) {
  if (!fx.stateProgram.IsReady()) return;
  const int w = f.viewport[2];
  const int h = f.viewport[3];
  const MemorySize size = CappedMemorySize(w, h, fx.stateScale);

  bool fresh = false;
  if (size.width != fx.stateWidth || size.height != fx.stateHeight || !fx.statePair[0].Exists()) {
    ReleasePair(fx.statePair);
    if (MakeTarget(fx.statePair[0], size.width, size.height, GL_RGBA16F) &&
        MakeTarget(fx.statePair[1], size.width, size.height, GL_RGBA16F)) {
      fx.stateWidth = size.width;
      fx.stateHeight = size.height;
      fresh = true;
    } else {
      ReleasePair(fx.statePair);
      fx.stateWidth = fx.stateHeight = 0;
    }
  }

  bool reset = false;
  fx.stateDt = StateStep(f.hostTime, fx.stateLastTime, fresh, &reset);
  fx.stateLastTime = f.hostTime;
  if (fx.stateWidth <= 0) return;

  if (reset) {
    ClearTarget(fx.statePair[0]);
    ClearTarget(fx.statePair[1]);
  }

  ffgl::Shader& program = fx.stateProgram;
  const bool withPre = fx.preEnabled && fx.preWidth > 0;
  for (int i = 0; i < fx.stateIterations; ++i) {
    const int current = fx.stateIndex != 0 ? 1 : 0;
    const int next = 1 - current;
    {
      Pass pass(fx.Quad(), fx.statePair[next], program);
      program.SetInt("stateIter", i);
      fx.SendDefaultUniforms(program);
      fx.SendParams(program);
      program.Set("resolution", static_cast<float>(w), static_cast<float>(h));
      BindFieldInputs(fx, f, pass);
      pass.Texture("stateTex", unit::kState, fx.statePair[current].texture);
      program.Set("stateTexel", Inverse(fx.stateWidth), Inverse(fx.stateHeight));
      program.Set("stateDt", fx.stateDt);
      BindMotionAndPhysics(fx, pass);
      if (withPre) {
        pass.Texture("preTex", unit::kPre, fx.preTarget.texture);
        program.Set("preTexel", Inverse(fx.preWidth), Inverse(fx.preHeight));
      }
      pass.Draw();
    }
    fx.stateIndex = next;
  }
  RestoreViewport(f);
}

void BindMemoryForMainPass(FXBase& fx, const FrameState& f, Pass& pass) {
  ffgl::Shader& program = pass.Program();
  const int depth = UsableDepth(fx);
  if (depth > 0 && fx.echoWidth > 0) {
    float age[4];
    for (int i = 0; i < 4; ++i) {
      const int slot = EchoSlotFor(i, fx.echoWrite, depth);
      pass.Texture(kEchoSamplers[i], unit::kEcho0 + static_cast<GLuint>(i), fx.echoSlots[slot].texture);
      const double a = f.hostTime - fx.echoSlotTime[slot];
      age[i] = a > 0.0 ? static_cast<float>(a) : 0.f;
    }
    program.Set("echoAge", age[0], age[1], age[2], age[3]);
    program.SetInt("echoCount", depth);
  }
  if (fx.stateEnabled && fx.stateWidth > 0) {
    pass.Texture("stateTex", unit::kState, fx.statePair[fx.stateIndex != 0 ? 1 : 0].texture);
    program.Set("stateTexel", Inverse(fx.stateWidth), Inverse(fx.stateHeight));
    program.Set("stateDt", fx.stateDt);
  }
  if (fx.preEnabled && fx.preWidth > 0) {
    pass.Texture("preTex", unit::kPre, fx.preTarget.texture);
    program.Set("preTexel", Inverse(fx.preWidth), Inverse(fx.preHeight));
  }
}

}  // namespace quor
