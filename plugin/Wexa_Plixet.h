// The television-wall effect: the input picture playing on one old television set, or on
// a wall of up to sixteen, over a black background, mixed with the untouched input.
#pragma once

#include "ffgl/Dispatch.h"
#include "framework/FXBase.h"

class Wexa_Plixet : public quor::FXBase {
 public:
  Wexa_Plixet();
  ~Wexa_Plixet() override;

  // The input's footprint on the smallest screen the settings draw (InputMips).
  float inputReach(const quor::FrameState& frame, int width, int height) const override;

 private:
  const ffglqs::Param* mode_ = nullptr;
  const ffglqs::Param* count_ = nullptr;
};

namespace quor {

// The input texels one pixel spans across the middle of the smallest screen a setting
// draws (the side of a square of the same area): `mode` and `count` as the program reads
// them, a picture of width x height showing an input of inputWidth x inputHeight. 0 where
// no screen is drawn; infinite for values that are not numbers.
float PlixetInputReach(float mode, float count, int width, int height, int inputWidth, int inputHeight);

namespace labels {
inline constexpr const char* kMode[] = {"Single", "Wall"};
}  // namespace labels

// The effect's parameters, and the framework's block after its first eight. A parameter
// added to the effect takes the next index after the last one (after the framework's
// block): a composition a host stored keeps every value where it was.
// clang-format off
inline constexpr EffectParam kPlixetParams[] = {
  {0, OptionParam("Mode",       "Television", labels::kMode, 0)},
  {1, RangeParam ("Count",      "Television", 9.f,  2.f, 16.f)},
  {2, RangeParam ("Bezel",      "Television", 0.5f, 0.f, 1.f)},
  {3, RangeParam ("Scan",       "Television", 0.5f, 0.f, 1.f)},
  {4, RangeParam ("Tint",       "Television", 0.2f, 0.f, 1.f)},
  {5, RangeParam ("Background", "Television", 0.f,  0.f, 1.f)},
  {6, RangeParam ("Volume_3D",  "Television", 0.f,  0.f, 1.f)},
  {7, RangeParam ("Mix",        "Television", 1.f,  0.f, 1.f)},
};
// clang-format on
inline constexpr ParamLayout kPlixetLayout{kPlixetParams, 8};
static_assert(kPlixetLayout.Dense(), "every index once, the framework's block whole");

// The registration record of the plug-in library ("KX27", "Quor Plixet", effect, API 2.1).
const ffgl::PluginRegistration& PlixetRegistration();

}  // namespace quor
