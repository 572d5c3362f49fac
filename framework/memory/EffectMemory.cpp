// The effect memory passes: the history capture, the pre-pass and the state passes, and
// what the main pass receives from them.
#include "framework/memory/EffectMemory.h"

#include <algorithm>

#include "framework/gl/EffectUniforms.h"
#include "framework/gl/Pass.h"
#include "quorfx_gl_glsl.h"

namespace quor {

namespace {

const char* const kEchoSamplers[4] = {"echoTex0", "echoTex1", "echoTex2", "echoTex3"};

void RestoreViewport(const FrameState& f) { glViewport(f.viewport[0], f.viewport[1], f.viewport[2], f.viewport[3]); }

float Inverse(int size) { return 1.f / static_cast<float>(size); }

// The analysis inputs the pre-pass and state programs share with the main program.
void BindFieldInputs(const FrameState& f, Pass& pass) {
  ffgl::Shader& program = pass.Program();
  pass.Texture("inputTexture", unit::kInput, f.frameInput);
  program.Set("maxUV", f.maxU, f.maxV);
  pass.Texture("maskField", unit::kMaskField, f.maskField);
  program.Set("fieldTexel", f.fieldTexelX, f.fieldTexelY);
  // The main pass advances the bar count later in the frame; these passes only read it.
  program.Set("beatClock", f.beatClockBefore);
}

// A motion texture of 0 means the frame has none: its sampler is then left untouched, while the
// physics field is bound regardless.
void BindMotionAndPhysics(const FrameState& f, Pass& pass) {
  if (f.motionField != 0) pass.Texture("motionField", unit::kMotionField, f.motionField);
  pass.Texture("physField", unit::kPhysField, f.physField);
}

}  // namespace

// Stops at the first program that fails. A part that is switched off counts as success and is not
// compiled here; the run methods check IsReady before they draw.
bool EffectMemory::Compile(const std::string& passVertex, const std::string& effectVertex, const std::string& prefix) {
  if (stateEnabled && !stateProgram.Compile(effectVertex, prefix + stateSource)) return false;
  if (preEnabled && !preProgram.Compile(effectVertex, prefix + preSource)) return false;
  return historyDepth <= 0 || echoCaptureProgram.Compile(passVertex, glsl::echo_capture_glsl);
}

void EffectMemory::Release() {
  echoCaptureProgram.FreeGLResources();
  preProgram.FreeGLResources();
  stateProgram.FreeGLResources();
  for (RenderTarget& slot : echoSlots) ReleaseTarget(slot);
  ReleaseTarget(preTarget);
  ReleasePair(statePair);
  // Assigns only the counters base, so the settings survive for a later Compile. Sizes go back to
  // 0 and both time stamps to -1, which makes the next runs build their targets again.
  static_cast<MemoryCounters&>(*this) = MemoryCounters{};
}

int EffectMemory::UsableDepth() const { return std::min(historyDepth, static_cast<int>(echoSlots.size())); }

void EffectMemory::DrawCapture(const ffgl::ScreenQuad& quad, const FrameState& f, const RenderTarget& slot) {
  Pass pass(quad, slot, echoCaptureProgram);
  pass.Texture("inputTexture", unit::kInput, f.frameInput);
  echoCaptureProgram.Set("maxUV", f.maxU, f.maxV);
  pass.Draw();
}

void EffectMemory::RunHistoryCapture(const ffgl::ScreenQuad& quad, const FrameState& f, const ParamHandles& params) {
  const int depth = UsableDepth();
  if (depth <= 0 || !echoCaptureProgram.IsReady()) return;
  const MemorySize size = CappedMemorySize(f.viewport[2], f.viewport[3], historyScale);

  bool reset = false;
  if (size.width != echoWidth || size.height != echoHeight || !echoSlots[0].Exists()) {
    for (RenderTarget& slot : echoSlots) ReleaseTarget(slot);
    bool made = true;
    for (int i = 0; i < depth && made; ++i) made = MakeTarget(echoSlots[i], size.width, size.height, GL_RGBA8);
    // Zero marks a failed build: it blocks the capture below and the echo binding in
    // BindForMainPass, and since a real size is at least 8, the next call tries again.
    echoWidth = made ? size.width : 0;
    echoHeight = made ? size.height : 0;
    reset = true;
  }

  const double t = f.hostTime;
  double elapsed = 0.0;
  if (echoLastCapture < 0.0) {
    reset = true;
  } else {
    elapsed = t - echoLastCapture;
    if (elapsed < 0.0 || elapsed > kHistoryResetGap) reset = true;
  }

  float interval = historyInterval;
  if (const ffglqs::Param* delay = params.delay) {
    const float value = delay->GetValue();
    interval = value > kMinDelay ? value : kMinDelay;
  }

  // The interval is a single-precision setting; comparing in its precision keeps a host
  // that steps time by exact frame periods from missing a capture by a rounding error.
  if (echoWidth > 0 && (reset || static_cast<float>(elapsed) >= interval)) {
    // On a reset every usable slot gets the current picture and the same stamp, so no echo shows
    // an empty texture or a picture from before the jump.
    if (reset) {
      for (int i = 0; i < depth; ++i) {
        DrawCapture(quad, f, echoSlots[i]);
        echoSlotTime[i] = t;
      }
      echoWrite = 0;
    } else {
      // echoWrite names the slot to overwrite next, the one with the oldest picture. With a depth
      // of 3 it runs 0, 1, 2, 0.
      const int slot = std::clamp(echoWrite, 0, depth - 1);
      DrawCapture(quad, f, echoSlots[slot]);
      echoSlotTime[slot] = t;
      echoWrite = (slot + 1) % depth;
    }
    // Stamped with the actual capture time, not the due time, so intervals round up to whole
    // frames: 0.05 s at 30 frames per second captures every second frame, about 0.067 s apart.
    echoLastCapture = t;
    RestoreViewport(f);
  }
}

void EffectMemory::RunPrePass(const ffgl::ScreenQuad& quad, const FrameState& f, const ParamList& params) {
  if (!preProgram.IsReady()) return;
  const MemorySize size = PrePassSize(f.scaledWidth, f.scaledHeight, f.scaledHeightUnclamped, preScale, preMaxPixels,
                                      preFixedWidth, preFixedHeight);
  if (size.width != preWidth || size.height != preHeight || !preTarget.Exists()) {
    ReleaseTarget(preTarget);
    // Fixed-size pre-passes hold per-cell data, which half floats would round.
    const GLenum format = preFixedWidth > 0 ? GL_RGBA32F : GL_RGBA16F;
    if (!MakeTarget(preTarget, size.width, size.height, format)) {
      // With the size at 0 the state and main passes leave preTex out, and the next call tries to
      // make the target again.
      preWidth = preHeight = 0;
      return;
    }
    preWidth = size.width;
    preHeight = size.height;
  }

  ffgl::Shader& program = preProgram;
  {
    Pass pass(quad, preTarget, program);
    SendEffectUniforms(program, f, params);
    // The shader gets the scaled output's size here; the target's own size reaches it as preTexel.
    program.Set("resolution", static_cast<float>(f.scaledWidth), static_cast<float>(f.scaledHeight));
    BindFieldInputs(f, pass);
    program.Set("preTexel", Inverse(preWidth), Inverse(preHeight));
    BindMotionAndPhysics(f, pass);
    pass.Draw();
  }
  RestoreViewport(f);
}

void EffectMemory::RunStatePasses(const ffgl::ScreenQuad& quad, const FrameState& f, const ParamList& params) {
  if (!stateProgram.IsReady()) return;
  const int w = f.viewport[2];
  const int h = f.viewport[3];
  const MemorySize size = CappedMemorySize(w, h, stateScale);

  bool fresh = false;
  if (size.width != stateWidth || size.height != stateHeight || !statePair[0].Exists()) {
    ReleasePair(statePair);
    if (MakeTarget(statePair[0], size.width, size.height, GL_RGBA16F) &&
        MakeTarget(statePair[1], size.width, size.height, GL_RGBA16F)) {
      stateWidth = size.width;
      stateHeight = size.height;
      fresh = true;
    } else {
      ReleasePair(statePair);
      stateWidth = stateHeight = 0;
    }
  }

  bool reset = false;
  stateDt = StateStep(f.hostTime, stateLastTime, fresh, &reset);
  // Stamped before the size check below, so a frame without targets still counts and the next step
  // is measured from it.
  stateLastTime = f.hostTime;
  if (stateWidth <= 0) return;

  if (reset) {
    // Both halves are cleared because a reset leaves stateIndex alone, so either one may be read
    // first.
    ClearTarget(statePair[0]);
    ClearTarget(statePair[1]);
  }

  ffgl::Shader& program = stateProgram;
  // Tests only that a pre-pass target exists, so RunPrePass has to come first in the frame for
  // these passes to read its current picture.
  const bool withPre = preEnabled && preWidth > 0;
  // The targets swap roles because a texture must not be read while it is drawn into. From index
  // 0, two iterations read 0 and write 1, then read 1 and write 0. Each iteration gets the whole
  // stateDt, not a share of it.
  for (int i = 0; i < stateIterations; ++i) {
    const int current = stateIndex != 0 ? 1 : 0;
    const int next = 1 - current;
    {
      Pass pass(quad, statePair[next], program);
      program.SetInt("stateIter", i);
      SendEffectUniforms(program, f, params);
      program.Set("resolution", static_cast<float>(w), static_cast<float>(h));
      BindFieldInputs(f, pass);
      pass.Texture("stateTex", unit::kState, statePair[current].texture);
      program.Set("stateTexel", Inverse(stateWidth), Inverse(stateHeight));
      program.Set("stateDt", stateDt);
      BindMotionAndPhysics(f, pass);
      if (withPre) {
        pass.Texture("preTex", unit::kPre, preTarget.texture);
        program.Set("preTexel", Inverse(preWidth), Inverse(preHeight));
      }
      pass.Draw();
    }
    // Moves on only after the draw, so the next iteration, the next frame and BindForMainPass read
    // the target written last.
    stateIndex = next;
  }
  RestoreViewport(f);
}

void EffectMemory::BindForMainPass(const FrameState& f, Pass& pass) const {
  ffgl::Shader& program = pass.Program();
  const int depth = UsableDepth();
  if (depth > 0 && echoWidth > 0) {
    float age[4];
    for (int i = 0; i < 4; ++i) {
      // All four samplers get a texture even at a smaller depth: with 2 slots, echoTex2 and
      // echoTex3 repeat the older one.
      const int slot = EchoSlotFor(i, echoWrite, depth);
      pass.Texture(kEchoSamplers[i], unit::kEcho0 + static_cast<GLuint>(i), echoSlots[slot].texture);
      // Subtracted in double precision before narrowing, as a large host time held in a float
      // would lose fractions of a second.
      const double a = f.hostTime - echoSlotTime[slot];
      age[i] = a > 0.0 ? static_cast<float>(a) : 0.f;
    }
    program.Set("echoAge", age[0], age[1], age[2], age[3]);
    program.SetInt("echoCount", depth);
  }
  if (stateEnabled && stateWidth > 0) {
    pass.Texture("stateTex", unit::kState, statePair[stateIndex != 0 ? 1 : 0].texture);
    program.Set("stateTexel", Inverse(stateWidth), Inverse(stateHeight));
    program.Set("stateDt", stateDt);
  }
  if (preEnabled && preWidth > 0) {
    pass.Texture("preTex", unit::kPre, preTarget.texture);
    program.Set("preTexel", Inverse(preWidth), Inverse(preHeight));
  }
}

}  // namespace quor
