// FXBase: the base class of every effect of the framework. It carries all framework state
// of an instance, appends the framework's parameters, assembles the fragment programs and
// runs the frame pipeline around the effect's own shader.
#pragma once

#include <GL/glew.h>

#include <array>
#include <memory>
#include <string>

#include "diagnostics/PerfMonitor.h"
#include "ffgl/QSPlugin.h"
#include "framework/FrameState.h"
#include "framework/RenderTargets.h"

namespace quor {

// Parameters the framework's CPU code reads every frame, resolved by name once after the
// list is complete. A null handle means "no such parameter": readers use their fallback.
struct ParamHandles {
  const ffglqs::Param* maskSource = nullptr;
  const ffglqs::Param* scope = nullptr;
  const ffglqs::Param* lumaKey = nullptr;
  const ffglqs::Param* edgeSmooth = nullptr;
  const ffglqs::Param* motionMode = nullptr;
  const ffglqs::Param* motion = nullptr;
  const ffglqs::Param* motionSens = nullptr;
  const ffglqs::Param* motionDecay = nullptr;
  const ffglqs::Param* inertia = nullptr;
  const ffglqs::Param* debris = nullptr;
  const ffglqs::Param* material = nullptr;
  const ffglqs::Param* collide = nullptr;
  const ffglqs::Param* ground = nullptr;
  const ffglqs::Param* renderScale = nullptr;
  const ffglqs::Param* delay = nullptr;
};

inline float ParamOr(const ffglqs::Param* param, float fallback) {
  return param != nullptr ? param->GetValue() : fallback;
}

// Rounds to the nearest integer, halves away from zero.
inline int RoundHalfAway(double x) { return static_cast<int>(x < 0.0 ? -static_cast<long long>(-x + 0.5) : static_cast<long long>(x + 0.5)); }

class FXBase : public ffglqs::Effect {
 public:
  FXBase();
  ~FXBase() override;

  // ---- GL hooks ----
  FFResult Init() override;                          // framework GL initialisation
  FFResult Render(ProcessOpenGLStruct* pGL) override;  // the frame pipeline
  void Clean() override;                             // framework GL clean-up
  virtual void beforeMainDraw() {}
  virtual void afterMainDraw() {}
  virtual void afterAnalysis() {}

  // ---- Optional facilities, valid only before BuildEffect ----
  void EnableHistory(int depth, float scale = 0.5f, float interval = 0.1f);
  void EnablePre(float scale = 0.5f, double maxPixels = 1036800.0, int fixedWidth = 0, int fixedHeight = 0);
  void EnableState(float scale = 1.0f, int iterations = 1);

  // Appends the framework parameters and assembles the fragment programs. Called once,
  // last, by the effect's constructor.
  void BuildEffect(const char* fragmentText, int make3D, int defaultMaterialArg, int maskPreset);

  // Name of the plug-in for the performance log.
  void SetPluginName(const char* name) { pluginName_ = name; }
  const char* PluginName() const { return pluginName_; }

  const ParamHandles& Handles() const { return handles; }
  const FrameState& LastFrame() const { return frame; }

  // ---- Members (framework state of the instance) ----
  int defaultMaterial = 0;
  bool motionFieldEnabled = false;
  bool stateEnabled = false;
  bool stabActive = false;
  bool revealActive = false;
  ffgl::Shader blitProgram;
  SharedTargetHandle scaledTarget;
  int scaledWidth = 0, scaledHeight = 0;
  diag::PerfMonitor perf;
  int historyDepth = 0;
  float historyScale = 0.5f;
  float historyInterval = 0.1f;
  std::array<RenderTarget, 4> echoSlots;
  ffgl::Shader echoCaptureProgram;
  int echoWrite = 0;
  int echoWidth = 0, echoHeight = 0;
  double echoLastCapture = -1.0;
  std::array<double, 4> echoSlotTime{};
  bool preEnabled = false;
  float preScale = 0.5f;
  double preMaxPixels = 1036800.0;
  int preFixedWidth = 0, preFixedHeight = 0;
  std::string preSource;
  ffgl::Shader preProgram;
  RenderTarget preTarget;
  int preWidth = 0, preHeight = 0;
  float stateScale = 1.0f;
  int stateIterations = 1;
  std::string stateSource;
  ffgl::Shader stateProgram;
  TargetPair statePair;
  int stateIndex = 0;
  int stateWidth = 0, stateHeight = 0;
  double stateLastTime = -1.0;
  float stateDt = 1.f / 60.f;
  bool motionRevealEnabled = false;
  ffgl::Shader motionProgram;
  TargetPair motionFieldPair;
  int motionFieldIndex = 0, motionWarmup = 0;
  ffgl::Shader physProgram;
  TargetPair physPosPair;
  RenderTarget inertiaTarget;
  ffgl::Shader inertiaProgram;
  bool genericInertiaEnabled = false;
  TargetPair physVelPair;
  int physIndex = 0, physWarmup = 0;
  double physLastTime = -1.0;
  bool revealProgramFailed = false, blitProgramFailed = false;
  ffgl::Shader debrisSimProgram, debrisDrawProgram, debrisAtlasProgram;
  SharedTargetHandle debrisSceneTarget;
  std::array<TargetPair, 4> debrisParticlePairs;  // one pair per simulation stage
  TargetPair debrisAtlasPair;
  float ptime = 0.f;
  int debrisIndex = 0;
  int debrisWidth = 0, debrisHeight = 0;
  float frameDt = 1.f / 60.f;
  int debrisFrame = 0;
  bool debrisProgramsFailed = false;
  ffgl::Shader stabProgram, maskSmoothProgram;
  TargetPair stabPair, maskFieldPair;
  int stabIndex = 0, maskFieldIndex = 0;
  int stabWidth = 0, stabHeight = 0;
  int stabWarmup = 2, maskWarmup = 2;
  ffgl::Shader revealProgram;
  TargetPair revealPair;
  int revealIndex = 0, revealWarmup = 2;
  ffgl::Shader maskProgram, blurProgram;
  RenderTarget maskTarget, maskBlurTarget;
  float barCount = 0.f;
  float lastBarPhase = 0.f;
  int fieldWidth = 0, fieldHeight = 0;

  // 1x1 transparent black texture bound where a sampler must read 0 but its texture has
  // never been made (the reveal field before the first reveal pass).
  GLuint blackTexture = 0;

  // The assembled main program text (before the standard prefix), for tests.
  const std::string& MainSource() const { return GetFragmentShaderCode(); }
  bool Make3D() const { return make3D_ != 0; }

 protected:
  // Parameter declaration for effects and the framework.
  void AddRange(const char* name, float defaultValue, float min, float max);
  void AddOption(const char* name, std::initializer_list<const char*> labels, unsigned defaultIndex);

  ParamHandles handles;
  FrameState frame;

 private:
  void ResolveHandles();
  // Bucket "main": picks the route (returns the target drawn into, or nullptr for the
  // host's frame buffer) and draws the effect.
  const RenderTarget* ChooseRoute(FrameState& f);
  void DrawMainPass(FrameState& f);

  int make3D_ = 0;
  const char* pluginName_ = "";
};

// The framework's programs and the pass vertex stage text.
const char* PassVertexShader();

}  // namespace quor
