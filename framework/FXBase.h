// FXBase: the base class of every effect of the framework. It composes the framework's
// parts (each owns its subsystem's programs, targets and counters), appends the framework's
// parameters, assembles the fragment programs and runs the frame pipeline around the
// effect's own shader.
#pragma once

#include <GL/glew.h>

#include <array>
#include <string>

#include "analysis/mask/MaskField.h"
#include "analysis/motion/MotionField.h"
#include "analysis/physics/PhysicsField.h"
#include "debris/DebrisLayer.h"
#include "diagnostics/PerfMonitor.h"
#include "ffgl/QSPlugin.h"
#include "framework/Assembly.h"
#include "framework/InputMips.h"
#include "framework/gl/FrameClock.h"
#include "framework/gl/FrameState.h"
#include "framework/gl/ProgramPreparation.h"
#include "framework/gl/Params.h"
#include "framework/gl/Pass.h"
#include "framework/memory/EffectMemory.h"
#include "framework/output/ScaledOutput.h"

namespace quor {

// The person mask an effect starts with: its Scope and Mask_Source defaults.
enum class MaskPreset : int {
  PersonAlpha = 0,     // Scope "Person", Mask_Source alpha
  PersonLumaKey = 1,   // Scope "Person", Mask_Source "Luma Key"
  FullFrame = 2,       // Scope "Full Frame"
};

// What an effect asks of the framework when it builds itself.
struct EffectOptions {
  bool make3D = false;      // offers "Studio 3D" relighting
  int defaultMaterial = 0;  // the debris material "Auto" stands for (0..9)
  MaskPreset maskPreset = MaskPreset::PersonAlpha;
};

class FXBase : public ffglqs::Effect {
 public:
  FXBase();
  ~FXBase() override;

  // ---- GL hooks ----
  FFResult Init() override;                          // framework GL initialisation
  FFResult Render(ProcessOpenGLStruct* pGL) override;  // the frame pipeline
  void Clean() override;                             // framework GL clean-up
  // The main pass's program, current while these run, is FrameShader().
  virtual void beforeMainDraw() {}
  virtual void afterMainDraw() {}
  virtual void afterAnalysis() {}

  // ---- Optional facilities, valid only before BuildEffect ----
  void EnableHistory(int depth, float scale = 0.5f, float interval = 0.1f);
  void EnablePre(float scale = 0.5f, double maxPixels = 1036800.0, int fixedWidth = 0, int fixedHeight = 0);
  void EnableState(float scale = 1.0f, int iterations = 1);

  // Names the effect's parameter that feeds nothing but vol3D's amount: frames with it at
  // 0.001 or less then draw with a main program that leaves the relief out.
  void SetReliefParam(const char* name) { reliefParam_ = name != nullptr ? name : ""; }

  // Appends the framework parameters and assembles the fragment programs. Called once,
  // last, by the effect's constructor.
  void BuildEffect(const char* fragmentText, const EffectOptions& options);

  // Name of the plug-in for the performance log.
  void SetPluginName(const char* name) { pluginName_ = name; }
  const char* PluginName() const { return pluginName_; }

  const ParamHandles& Handles() const { return handles; }
  const FrameState& LastFrame() const { return frame; }

  // ---- The parts, one per subsystem ----
  MaskField mask;        // edge stabilisation and the mask field
  MotionField motion;    // motion field and reveal
  PhysicsField physics;  // physics field, inertia low-pass, frame interval
  EffectMemory memory;   // history, pre-pass, state
  DebrisLayer debris;
  ScaledOutput output;   // the scaled route's target and blit
  InputMips inputMips;   // the input's levels, for effects that show it smaller than it is

  // ---- The framework's own state ----
  int defaultMaterial = 0;
  diag::PerfMonitor perf;
  float barCount = 0.f;  // the main pass's beat clock
  float lastBarPhase = 0.f;

  // The assembled main program text (before the standard prefix), for tests.
  const std::string& MainSource() const { return GetFragmentShaderCode(); }
  bool Make3D() const { return make3D_; }

  // The main program comes in variants: a feature switched off by its parameter (Studio 3D,
  // the relief, the inertia displacement) can be left out of the program, and the pre-passed
  // inertia read can stand alone. Rasterisers that run both sides of a uniform branch pay
  // for skipped features in full, so each frame draws with the variant that holds only what
  // its settings use. Every variant a parameter can reach is prepared after the first frame;
  // until its variant is ready a frame draws with the full program, which gives the same
  // picture.
  static constexpr int kInertiaOff = 0;   // inertia 0: no displacement
  static constexpr int kInertiaPre = 1;   // the pre-passed low-pass is read
  static constexpr int kInertiaLive = 2;  // the uniforms decide, as in the full program
  static constexpr int kVariantCount = 12;
  static constexpr int kFullVariant = kVariantCount - 1;  // everything live: MainShader()
  static int VariantIndex(bool studioLive, bool reliefLive, int inertia) {
    return (studioLive ? 6 : 0) + (reliefLive ? 3 : 0) + inertia;
  }
  static bool VariantStudioLive(int index) { return index >= 6; }
  static bool VariantReliefLive(int index) { return index % 6 >= 3; }
  static int VariantInertia(int index) { return index % 3; }
  // Whether some setting of the parameters draws with variant `index`.
  bool VariantReachable(int index) const;
  // The variant's full fragment text, as it is compiled.
  std::string VariantText(int index) const;
  // Every program a setting can reach is prepared after the first frame, a program a frame
  // where the driver does not compile in the background (ProgramPreparation). Done: all of
  // them are there (or failed). Finish: all of them now, for hosts and tests that want the
  // instance complete before its next frame.
  bool PreparationDone() const { return preparation_.Done(); }
  void FinishPreparation() { preparation_.Finish(); }
  ffgl::Shader& MainVariant(int index) { return index == kFullVariant ? MainShader() : variants_[index]; }
  // The variant the last frame drew with, and its program.
  int FrameVariant() const { return frameVariant_; }
  ffgl::Shader& FrameShader() { return MainVariant(frameVariant_); }

 protected:
  // Parameter declaration for effects and the framework.
  void AddRange(const char* name, float defaultValue, float min, float max);
  void AddOption(const char* name, std::initializer_list<const char*> labels, unsigned defaultIndex);

  ParamHandles handles;
  FrameState frame;

 private:
  void ResolveHandles();
  // Makes the analysis targets at kFieldWidth x fieldHeight when their size changed.
  bool PrepareAnalysisTargets(int fieldHeight);
  // Bucket "main": picks the route (returns the target drawn into, or nullptr for the
  // host's frame buffer) and draws the effect.
  const RenderTarget* ChooseRoute(FrameState& f);
  void DrawMainPass(FrameState& f);
  // Hands every program a later setting may need to the preparation, most likely first.
  void QueuePreparation();
  void ProgramsForFirstFrame(const FrameState& f);
  int ChooseVariant(const FrameState& f) const;
  // Uploads happen in DrawMainPass, to the variant the frame draws with.
  void SendMainUniforms() override {}

  bool make3D_ = false;
  FrameClock clock_;  // the frame interval the analysis and debris passes share
  ProgramPreparation preparation_;
  bool firstFrameDrawn_ = false;  // since the GL initialisation
  const char* pluginName_ = "";
  std::string effectText_;
  AssemblySwitches switches_;
  std::string reliefParam_;
  bool studioPinnable_ = false;
  const ffglqs::Param* studio3D_ = nullptr;
  const ffglqs::Param* relief_ = nullptr;
  std::array<ffgl::Shader, kVariantCount - 1> variants_;
  int frameVariant_ = kFullVariant;
};

}  // namespace quor
