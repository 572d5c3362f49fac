// FXBase: the base class of every effect of the framework. It registers the parameters
// from the tables, composes the framework's parts (each owns its programs, targets and
// counters; the main pass is one of them) and runs them in order on the frame's values.
#pragma once

#include <GL/glew.h>

#include <string>

#include "analysis/mask/MaskField.h"
#include "analysis/motion/MotionField.h"
#include "analysis/physics/PhysicsField.h"
#include "debris/DebrisLayer.h"
#include "diagnostics/PerfMonitor.h"
#include "ffgl/QSPlugin.h"
#include "framework/Assembly.h"
#include "framework/MainPass.h"
#include "framework/gl/FrameClock.h"
#include "framework/gl/FrameState.h"
#include "framework/gl/ProgramPreparation.h"
#include "framework/gl/Params.h"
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
  int defaultMaterial = 0;  // the debris material "Auto" stands for (a row of the material table)
  MaskPreset maskPreset = MaskPreset::PersonAlpha;
  // The effect's parameter table and where the framework's block goes in it; without one
  // the framework's block follows whatever the effect added by hand.
  const EffectParam* params = nullptr;
  unsigned paramCount = 0;
  unsigned frameworkIndex = 0;
  template <std::size_t N>
  void UseParams(const ParamLayout<N>& layout) {
    params = layout.rows;
    paramCount = static_cast<unsigned>(N);
    frameworkIndex = layout.frameworkIndex;
  }
};

class FXBase : public ffglqs::Effect, public MainDrawHooks {
 public:
  FXBase();
  ~FXBase() override;

  // ---- GL hooks ----
  FFResult Init() override;                          // framework GL initialisation
  FFResult Render(ProcessOpenGLStruct* pGL) override;  // the frame pipeline
  void Clean() override;                             // framework GL clean-up
  // The main pass's program, current while the draw hooks run, is mainPass.FrameProgram().
  virtual void afterAnalysis() {}

  // ---- Optional facilities, valid only before BuildEffect ----
  void EnableHistory(int depth, float scale = 0.5f, float interval = 0.1f);
  void EnablePre(float scale = 0.5f, double maxPixels = 1036800.0, int fixedWidth = 0, int fixedHeight = 0);
  void EnableState(float scale = 1.0f, int iterations = 1);

  // Names the effect's parameter that feeds nothing but vol3D's amount: frames with it at
  // 0.001 or less then draw with a main program that leaves the relief out.
  void SetReliefParam(const char* name) { reliefParam_ = name != nullptr ? name : ""; }

  // Registers the parameters (the effect's table and the framework's) and assembles the
  // fragment programs. Called once, last, by the effect's constructor.
  void BuildEffect(const char* fragmentText, const EffectOptions& options);

  // Name of the plug-in for the performance log.
  void SetPluginName(const char* name) { pluginName_ = name; }
  const char* PluginName() const { return pluginName_; }

  const ParamHandles& Handles() const { return handles; }
  const FrameState& LastFrame() const { return frame; }
  bool Make3D() const { return mainPass.Switches().make3D; }

  // Every program a setting can reach is prepared after the first frame, a program a frame
  // where the driver does not compile in the background (ProgramPreparation). Done: all of
  // them are there (or failed). Finish: all of them now, for hosts and tests that want the
  // instance complete before its next frame.
  bool PreparationDone() const { return preparation_.Done(); }
  void FinishPreparation() { preparation_.Finish(Quad()); }

  // ---- The parts, one per subsystem, in the order a frame runs them ----
  MaskField mask;        // edge stabilisation and the mask field
  MotionField motion;    // motion field and reveal
  PhysicsField physics;  // physics field, inertia low-pass
  EffectMemory memory;   // history, pre-pass, state
  MainPass mainPass;     // the effect's own shader in the wrapper
  ScaledOutput output;   // the scaled route's target and blit
  DebrisLayer debris;

  int defaultMaterial = 0;  // the material row "Auto" stands for
  diag::PerfMonitor perf;

 protected:
  // Parameter declaration by hand, before BuildEffect (effects without a table).
  void AddRange(const char* name, float defaultValue, float min, float max);
  void AddOption(const char* name, std::initializer_list<const char*> labels, unsigned defaultIndex);

  ParamHandles handles;
  FrameState frame;

 private:
  void AddSpec(const ParamSpec& spec);
  void RegisterParams(const EffectOptions& options);
  // The frame's values, each set once: the input, sizes, clocks and parameter reads.
  // False when the frame cannot be drawn (no input, no analysis fields).
  bool BeginFrame(const ProcessOpenGLStruct* pGL, FrameState& f);
  // Makes the analysis targets at kFieldWidth x fieldHeight when their size changed.
  bool PrepareAnalysisTargets(int fieldHeight);
  void RunAnalysis(FrameState& f);
  // The route of the frame: the debris layer's scene, the scaled target, or (nullptr) the
  // host's frame buffer. A route whose targets or programs are not there falls back.
  const RenderTarget* ChooseRoute(FrameState& f, bool debrisReady);
  // Hands every program a later setting may need to the preparation, most likely first.
  void QueuePreparation();
  void ProgramsForFirstFrame(const FrameState& f);

  FrameClock clock_;  // the frame interval the analysis and debris passes share
  BeatCounter beat_;  // bars counted for the beat clock
  ProgramPreparation preparation_;
  bool firstFrameDrawn_ = false;  // since the GL initialisation
  const char* pluginName_ = "";
  std::string reliefParam_;
};

}  // namespace quor
