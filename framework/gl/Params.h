// The parameters as tables: one constexpr row per parameter (name, group, kind, range or
// labels, default), from which registration, groups, the handles, the frame's fallbacks and
// the tests' expectations are all read. The framework's own rows are here; an effect keeps
// its rows in a table of its own (EffectParam) with the index each one has for hosts.
//
// Indices are what hosts store a composition by, so they never move. The list is the
// effect's first rows, then the framework's block (its first kFxBlockRows rows), then every
// parameter added since, appended after the last index in the order it was added: a row of
// the effect's at the end of its table, a row the framework adds at the end of kFxParams and,
// in each effect's table, as FxRow(next index, its id). A row is never inserted in the middle
// or taken out; its group files it beside its kin in a host's panel, whatever its index.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

#include "ffgl/QSPlugin.h"

namespace quor {

enum class ParamKind : unsigned char { Range, Option };

struct ParamSpec {
  const char* name = "";
  const char* group = "";
  ParamKind kind = ParamKind::Range;
  float min = 0.f, max = 1.f;  // an option runs from 0 to its last label
  // What a new instance starts with, and what a reader takes when the effect has no such
  // parameter.
  float def = 0.f;
  const char* const* labels = nullptr;
  unsigned labelCount = 0;
};

constexpr ParamSpec RangeParam(const char* name, const char* group, float def, float min, float max) {
  return ParamSpec{name, group, ParamKind::Range, min, max, def, nullptr, 0};
}
template <std::size_t N>
constexpr ParamSpec OptionParam(const char* name, const char* group, const char* const (&labels)[N], unsigned def) {
  return ParamSpec{name, group, ParamKind::Option, 0.f, static_cast<float>(N - 1), static_cast<float>(def), labels, N};
}

// An effect's row: the index hosts know it by.
struct EffectParam {
  unsigned index;
  ParamSpec spec;
};

// The framework's parameters, in the order of its block.
enum class Fx : int {
  MotionMode,
  Motion,
  MotionSens,
  MotionDecay,
  Studio3D,  // only for effects that offer Studio 3D
  Debris,
  Collide,
  Ground,
  Material,  // its labels are the material table's (None, Auto, then one per row)
  EdgeSmooth,
  Inertia,
  Scope,  // the default follows the effect's mask preset
  MaskSource,
  LumaKey,
  RenderScale,
  Count
};
constexpr int kFxParamCount = static_cast<int>(Fx::Count);

namespace labels {
inline constexpr const char* kMotionMode[] = {"No Motion", "Motion"};
inline constexpr const char* kScope[] = {"Full Frame", "Person"};
inline constexpr const char* kMaskSource[] = {"Alpha (QuorAlpha)", "Luma Key"};
inline constexpr const char* kRenderScale[] = {"Auto", "Full", "75%", "50%"};
inline constexpr const char* kMaterialHead[] = {"None", "Auto"};  // the rows' labels follow
}  // namespace labels

// clang-format off
inline constexpr std::array<ParamSpec, kFxParamCount> kFxParams{{
  OptionParam("Motion_Mode",  "Motion", labels::kMotionMode, 0),
  RangeParam ("Motion",       "Motion", 1.f,   0.f, 1.f),
  RangeParam ("Motion_Sens",  "Motion", 0.6f,  0.f, 1.f),
  RangeParam ("Motion_Decay", "Motion", 0.92f, 0.f, 0.99f),
  RangeParam ("Studio_3D",    "Look",   0.f,   0.f, 1.f),
  RangeParam ("Debris",       "Debris", 0.35f, 0.f, 1.f),
  RangeParam ("Collide",      "Debris", 1.f,   0.f, 1.f),
  RangeParam ("Ground",       "Debris", 1.f,   0.f, 1.f),
  OptionParam("Material",     "Debris", labels::kMaterialHead, 0),
  RangeParam ("Edge_Smooth",  "Mask",   0.8f,  0.f, 1.f),
  RangeParam ("Inertia",      "Look",   1.f,   0.f, 2.f),
  OptionParam("Scope",        "Mask",   labels::kScope, 1),
  OptionParam("Mask_Source",  "Mask",   labels::kMaskSource, 0),
  RangeParam ("Luma_Key",     "Mask",   0.12f, 0.f, 1.f),
  OptionParam("Render_Scale", "Output", labels::kRenderScale, 0),
}};
// clang-format on

// The framework's block: the rows every effect took when the framework first shipped.
constexpr int kFxBlockRows = 15;
static_assert(kFxBlockRows <= kFxParamCount, "the block is the start of the table");

constexpr const ParamSpec& FxParam(Fx id) { return kFxParams[static_cast<std::size_t>(id)]; }
constexpr float FxDefault(Fx id) { return FxParam(id).def; }

// The framework's row of that name, or Fx::Count.
constexpr Fx FindFxParam(std::string_view name) {
  for (int i = 0; i < kFxParamCount; ++i)
    if (name == kFxParams[static_cast<std::size_t>(i)].name) return static_cast<Fx>(i);
  return Fx::Count;
}

// A framework row added after the block, placed at `index` by the effect's table.
constexpr EffectParam FxRow(unsigned index, Fx id) { return EffectParam{index, FxParam(id)}; }

// A plug-in's whole list: the effect's rows at their indices and the framework's block, all
// of it, from `frameworkIndex` on.
template <std::size_t N>
struct ParamLayout {
  const EffectParam (&rows)[N];
  unsigned frameworkIndex;

  constexpr unsigned Count() const { return static_cast<unsigned>(N) + kFxBlockRows; }
  // The index hosts know `name` by, or -1.
  constexpr int IndexOf(std::string_view name) const {
    for (const EffectParam& row : rows)
      if (name == row.spec.name) return static_cast<int>(row.index);
    const int id = static_cast<int>(FindFxParam(name));
    return id < kFxBlockRows ? static_cast<int>(frameworkIndex) + id : -1;
  }
  // Every index from 0 to Count() - 1 taken once: the effect's rows in index order, those
  // before the framework's block below it and the rest after it; no row of the block again.
  constexpr bool Dense() const {
    unsigned expected = 0;
    for (const EffectParam& row : rows) {
      if (expected == frameworkIndex) expected += kFxBlockRows;
      if (row.index != expected++ || static_cast<int>(FindFxParam(row.spec.name)) < kFxBlockRows) return false;
    }
    return frameworkIndex <= N;
  }
};
template <std::size_t N>
ParamLayout(const EffectParam (&)[N], unsigned) -> ParamLayout<N>;

// A plug-in's parameters in host order.
using ParamList = std::vector<std::shared_ptr<ffglqs::Param>>;

inline float ParamOr(const ffglqs::Param* param, float fallback) {
  return param != nullptr ? param->GetValue() : fallback;
}

// The framework's parameters as its CPU code reads them every frame, resolved by name once
// after the list is complete. A parameter the effect does not have reads as its default.
class ParamHandles {
 public:
  const ffglqs::Param* Get(Fx id) const { return handles_[static_cast<std::size_t>(id)]; }
  float Value(Fx id) const { return ParamOr(Get(id), FxDefault(id)); }
  void Resolve(Fx id, const ffglqs::Param* param) { handles_[static_cast<std::size_t>(id)] = param; }

  // An effect's own "Delay", which effect memory's history reads when there is one.
  const ffglqs::Param* delay = nullptr;

 private:
  std::array<const ffglqs::Param*, kFxParamCount> handles_{};
};

// Rounds to the nearest integer, halves away from zero.
inline int RoundHalfAway(double x) { return static_cast<int>(x < 0.0 ? -static_cast<long long>(-x + 0.5) : static_cast<long long>(x + 0.5)); }

}  // namespace quor
