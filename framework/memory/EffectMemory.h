// The effect memory part: history slots, the pre-pass target and the state pair (buckets
// "hist", "pre" and "state"), and what the main pass receives from them. The size and slot
// rules are plain functions so they can be checked without a GL context.
#pragma once

#include <GL/glew.h>

#include <array>
#include <string>
#include <utility>

#include "framework/gl/FrameState.h"
#include "framework/gl/Params.h"
#include "framework/gl/RenderTargets.h"

namespace quor {

class Pass;

struct MemorySize {
  int width = 0;
  int height = 0;
};

constexpr int kMemoryMinSide = 8;
constexpr double kMemoryPixelCap = 2073600.0;  // 1920 x 1080: history and state never hold more per target
constexpr double kPreMinBudget = 4096.0;       // a pre-pass budget below this would leave nothing to draw
constexpr float kPreMinLines = 720.f;          // tall outputs keep at least this many pre-pass lines
constexpr double kHistoryResetGap = 1.5;       // seconds of host time after which the history is stale
constexpr float kMinDelay = 0.02f;             // a "Delay" parameter never captures faster than this
constexpr double kStateResetGap = 1.0;         // seconds of host time after which the state is stale
constexpr float kStateDefaultDt = 1.f / 60.f;
constexpr float kStateMinDt = 1.f / 240.f;
constexpr float kStateMaxDt = 1.f / 15.f;

// History and state targets: the base size times `scale`, at least 8 on each side, brought
// down to about 1920 x 1080 pixels when larger.
MemorySize CappedMemorySize(int baseWidth, int baseHeight, float scale);

// The pre-pass target for a scaled output of scaledWidth x scaledHeight (unclampedHeight
// is the scaled height before its minimum of 16). A fixed width above 0 wins outright.
MemorySize PrePassSize(int scaledWidth, int scaledHeight, float unclampedHeight, float scale, double maxPixels,
                       int fixedWidth, int fixedHeight);

// The slot shown as echoTex<i>: newest first, the oldest slot repeated past the depth.
int EchoSlotFor(int i, int writePosition, int depth);

// The state time step for host time t after the previous stamp; a reset (first frame,
// a jump back or a gap of more than a second) answers the default step.
float StateStep(double t, double previous, bool fresh, bool* reset);

// What the effect asked for at construction; Release keeps it.
struct MemorySettings {
  int historyDepth = 0;
  float historyScale = 0.5f;
  float historyInterval = 0.1f;
  bool preEnabled = false;
  float preScale = 0.5f;
  double preMaxPixels = 1036800.0;
  int preFixedWidth = 0, preFixedHeight = 0;
  std::string preSource;
  bool stateEnabled = false;
  float stateScale = 1.0f;
  int stateIterations = 1;
  std::string stateSource;
};

// Everything of the part that is not a GL object or a setting; Release resets it in one
// assignment.
struct MemoryCounters {
  int echoWrite = 0;
  int echoWidth = 0, echoHeight = 0;
  double echoLastCapture = -1.0;
  std::array<double, 4> echoSlotTime{};
  int preWidth = 0, preHeight = 0;
  int stateIndex = 0;
  int stateWidth = 0, stateHeight = 0;
  double stateLastTime = -1.0;
  float stateDt = 1.f / 60.f;
};

class EffectMemory : private MemorySettings, private MemoryCounters {
 public:
  // The settings, made at construction (FXBase::EnableHistory, EnablePre, EnableState and
  // the assembly of the effect's texts); Release keeps them.
  void EnableHistory(int depth, float scale, float interval) {
    historyDepth = depth;
    historyScale = scale;
    historyInterval = interval;
  }
  void EnablePre(float scale, double maxPixels, int fixedWidth, int fixedHeight) {
    preEnabled = true;
    preScale = scale;
    preMaxPixels = maxPixels;
    preFixedWidth = fixedWidth;
    preFixedHeight = fixedHeight;
  }
  void EnableState(float scale, int iterations) {
    stateEnabled = true;
    stateScale = scale;
    stateIterations = iterations;
  }
  void SetPreSource(std::string text) { preSource = std::move(text); }
  void SetStateSource(std::string text) { stateSource = std::move(text); }

  // The capture program with the pass vertex stage; the pre and state programs from the
  // effect's own text after `prefix` (the completed standard lines) with its vertex stage.
  bool Compile(const std::string& passVertex, const std::string& effectVertex, const std::string& prefix);
  void Release();

  // The passes read the analysis fields and the beat clock the frame started with from the
  // frame. The pre and state passes get the effect's own uniforms, `params` among them.
  void RunHistoryCapture(const ffgl::ScreenQuad& quad, const FrameState& frame, const ParamHandles& params);
  void RunPrePass(const ffgl::ScreenQuad& quad, const FrameState& frame, const ParamList& params);
  void RunStatePasses(const ffgl::ScreenQuad& quad, const FrameState& frame, const ParamList& params);
  // Binds echo, state and pre textures for the main pass (only what exists).
  void BindForMainPass(const FrameState& frame, Pass& pass) const;

  // Read-only views of the part's state.
  const MemorySettings& Settings() const { return *this; }
  const MemoryCounters& Counters() const { return *this; }
  const std::array<RenderTarget, 4>& EchoSlots() const { return echoSlots; }
  const RenderTarget& PreTarget() const { return preTarget; }
  const TargetPair& StatePair() const { return statePair; }
  std::array<const ffgl::Shader*, 3> Programs() const { return {&echoCaptureProgram, &preProgram, &stateProgram}; }

 private:
  int UsableDepth() const;
  void DrawCapture(const ffgl::ScreenQuad& quad, const FrameState& frame, const RenderTarget& slot);

  std::array<RenderTarget, 4> echoSlots;
  ffgl::Shader echoCaptureProgram, preProgram, stateProgram;
  RenderTarget preTarget;
  TargetPair statePair;
};

}  // namespace quor
