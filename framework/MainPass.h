// The main pass: the effect's own shader inside the wrapper, drawn once a frame into the
// route's target or the host's frame buffer. It owns the full program and its variants,
// chooses the variant a frame draws with, uploads the effect's uniforms and binds the
// fields the other parts drew.
#pragma once

#include <array>
#include <string>

#include "ffgl/ScreenQuad.h"
#include "ffgl/Shader.h"
#include "framework/Assembly.h"
#include "framework/InputMips.h"
#include "framework/gl/FrameState.h"
#include "framework/gl/Params.h"
#include "framework/gl/ProgramPreparation.h"
#include "framework/gl/RenderTargets.h"
#include "framework/memory/EffectMemory.h"

namespace quor {

// What an effect does around its main draw, with the frame's program current.
class MainDrawHooks {
 public:
  virtual void beforeMainDraw() {}
  virtual void afterMainDraw() {}
  // For an effect that reads the input's levels (InputMips): the most input texels one pixel
  // of a width x height picture spans where the effect reads them, in this frame's settings
  // (the side of a square of the same area). The levels coarser than that footprint asks
  // for are neither made nor read; at a footprint of under 2.8 texels none are, and the
  // input is read as it is. Infinity (the default) makes the whole chain.
  virtual float inputReach(const FrameState& frame, int width, int height) const;

 protected:
  ~MainDrawHooks() = default;
};

// The main program comes in variants: a feature switched off by its parameter (Studio 3D,
// the relief, the inertia displacement) can be left out of the program, and the pre-passed
// inertia read can stand alone. Rasterisers that run both sides of a uniform branch pay for
// skipped features in full, so each frame draws with the variant that holds only what its
// settings use. The first frame's variant is made in it; every other variant a parameter can
// reach is prepared after the first frame, and until its variant is ready a frame draws with
// the full program, which gives the same picture.
class MainPass {
 public:
  static constexpr int kInertiaOff = 0;   // inertia 0: no displacement
  static constexpr int kInertiaPre = 1;   // the pre-passed low-pass is read
  static constexpr int kInertiaLive = 2;  // the uniforms decide, as in the full program
  static constexpr int kVariantCount = 12;
  static constexpr int kFullVariant = kVariantCount - 1;  // everything live
  static constexpr int VariantIndex(bool studioLive, bool reliefLive, int inertia) {
    return (studioLive ? 6 : 0) + (reliefLive ? 3 : 0) + inertia;
  }
  static constexpr bool VariantStudioLive(int index) { return index >= 6; }
  static constexpr bool VariantReliefLive(int index) { return index % 6 >= 3; }
  static constexpr int VariantInertia(int index) { return index % 3; }

  // What the effect chose when it built itself: its text, the wrapper's switches, the
  // completed prefix (standard lines and one uniform per parameter), the vertex stage, the
  // parameters uploaded each frame, and the parameter that feeds nothing but the relief.
  struct Setup {
    std::string effectText;
    AssemblySwitches switches;
    std::string prefix;
    std::string vertex;
    const ParamList* params = nullptr;
    std::string reliefName;
    const ffglqs::Param* relief = nullptr;
  };
  void Configure(Setup setup);

  // At the GL initialisation: the full program, with every location a frame can ask for.
  bool Compile();
  // Every variant a setting can reach, in the order a performer is most likely to need
  // them: the one of the settings at hand (First), those one switch away from it (Near),
  // then the rest; the pipeline puts the other parts' programs between.
  void QueueFirst(ProgramPreparation& preparation, const FrameState& settings, const ParamHandles& params);
  // The variant of a first frame's settings, made now: a first frame draws with it, not
  // with the full program, whose machine code takes about twice as long to make (llvmpipe)
  // and which draws about three times as slowly. The full program is warmed after it.
  void FirstFrameProgram(ProgramPreparation& preparation, const FrameState& frame, const ParamHandles& params);
  void QueueNear(ProgramPreparation& preparation);
  void QueueRest(ProgramPreparation& preparation);
  void Release();

  // Draws the effect into `target` (cleared first) or, without one, the host's frame buffer
  // at its viewport, with the variant of the frame's settings once it is ready.
  void Run(const ffgl::ScreenQuad& quad, const FrameState& frame, const ParamHandles& params,
           const RenderTarget* target, const EffectMemory& memory, ProgramPreparation& preparation,
           MainDrawHooks& hooks);

  // Read-only views.
  const std::string& Source() const { return source_; }  // the assembled text, before the prefix
  const AssemblySwitches& Switches() const { return setup_.switches; }
  std::string VariantText(int index) const;                // as compiled
  bool VariantReachable(int index) const;                  // some setting draws with it
  int ChooseVariant(const FrameState& frame, const ParamHandles& params) const;
  const ffgl::Shader& Program(int index) const { return index == kFullVariant ? full_ : variants_[index]; }
  ffgl::Shader& Program(int index) { return index == kFullVariant ? full_ : variants_[index]; }
  int FrameVariant() const { return frameVariant_; }  // the last frame's
  ffgl::Shader& FrameProgram() { return Program(frameVariant_); }

 private:
  void AddVariant(ProgramPreparation& preparation, int index);

  Setup setup_;
  std::string source_;
  bool studioPinnable_ = false;  // the effect's text does not read Studio_3D itself
  ffgl::Shader full_;
  std::array<ffgl::Shader, kVariantCount - 1> variants_;
  std::array<bool, kVariantCount> queued_{};
  int now_ = kFullVariant;  // the first one queued
  int frameVariant_ = kFullVariant;
  InputMips inputMips_;  // the input's levels, for effects that show it smaller than it is
};

}  // namespace quor
