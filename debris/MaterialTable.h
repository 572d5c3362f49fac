// The ten debris material presets and the choice of a row from the `Material` option.
#pragma once

#include <array>
#include <iterator>
#include <string>
#include <string_view>

#include "framework/gl/Params.h"

namespace quor {

// The shapes the drawing pass knows: rows may share one. The GLSL gets each as a #define
// (FX_SHAPE_CHUNK and so on, DebrisShapeDefines) and draws nothing for a number it has no
// branch for.
enum class DebrisShape : int { Chunk, Polygon, Leaf, Droplet, Cloud, Glint, Streak, Grain, Pixel, Count };
constexpr int kDebrisShapes = static_cast<int>(DebrisShape::Count);
inline constexpr std::array<const char*, kDebrisShapes> kDebrisShapeNames{
    "CHUNK", "POLYGON", "LEAF", "DROPLET", "CLOUD", "GLINT", "STREAK", "GRAIN", "PIXEL"};

// One material: its label in the `Material` option, the simulation values (gravity, drag,
// inheritance, kick, spin, life, size range, birth rate, drip, turbulence, size shift,
// restitution, friction, collision) and the drawing values (flutter, stretch, expansion,
// twinkle, additive glow, quantise, shape).
struct MaterialPreset {
  const char* name;
  float mG, mTau, mInherit, mPop, mSpin, mFlutA, mFlutW, mStretch, mExpand, mTwinkle, mAdditive, mLife, mSizeMin,
      mSizeMax, mSpawn, mDrip, mQuant, mTurb;
  DebrisShape mShape;
  float mSizeBy, mRest, mFric, mCollide;
};

// clang-format off
inline constexpr MaterialPreset kMaterialPresets[] = {
  //  name          mG    mTau  mInh mPop  mSpin mFlA  mFlW mStr  mExp mTw  mAdd mLife mSzMin mSzMax mSpawn mDrip mQ  mTurb mShape                mSizeBy mRest mFric mColl
  {"Fragment",    0.03f, 0.3f, 2.0f, 0.13f, 3.5f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.8f, 0.012f, 0.034f, 1.0f, 0.0f, 0.0f, 0.0f, DebrisShape::Chunk,     0.3f, 0.25f, 0.4f,  1.0f},
  {"Solid",       4.9f, 2.5f, 1.2f, 0.35f, 6.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 2.2f, 0.012f, 0.03f,  1.0f, 0.0f, 0.0f, 0.0f, DebrisShape::Polygon,   1.0f, 0.45f, 0.3f,  1.0f},
  {"Leaf Paper",  4.9f, 0.09f,1.4f, 0.2f,  1.5f, 0.28f,5.0f, 0.0f, 0.0f, 0.0f, 0.0f, 3.0f, 0.016f, 0.032f, 1.0f, 0.0f, 0.0f, 0.0f, DebrisShape::Leaf,      0.5f, 0.1f,  0.6f,  1.0f},
  {"Water",       4.9f, 1.5f, 1.3f, 0.45f, 0.0f, 0.0f, 0.0f, 0.12f,0.0f, 0.0f, 0.0f, 1.4f, 0.004f, 0.012f, 2.2f, 1.0f, 0.0f, 0.0f, DebrisShape::Droplet,  -1.0f, 0.05f, 0.25f, 1.0f},
  {"Viscous",     4.9f, 0.9f, 0.9f, 0.15f, 0.0f, 0.0f, 0.0f, 0.25f,0.0f, 0.0f, 0.0f, 1.6f, 0.008f, 0.022f, 1.0f, 1.0f, 0.0f, 0.0f, DebrisShape::Droplet,  -0.5f, 0.0f,  0.9f,  1.0f},
  {"Gas Fire",   -0.9f, 0.45f,0.8f, 0.1f,  0.8f, 0.0f, 0.0f, 0.0f, 2.2f, 0.0f, 0.5f, 2.0f, 0.02f,  0.045f, 1.2f, 0.0f, 0.0f, 0.25f, DebrisShape::Cloud,     1.0f, 0.0f,  0.05f, 1.0f},
  {"Light",       0.0f, 0.35f,0.7f, 0.08f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f, 0.006f, 0.016f, 1.6f, 0.0f, 0.0f, 0.05f, DebrisShape::Glint,     0.0f, 0.0f,  0.0f,  0.0f},
  {"Sparks",      2.2f, 0.7f, 1.6f, 0.3f,  0.0f, 0.0f, 0.0f, 0.35f,0.0f, 0.3f, 1.0f, 0.9f, 0.004f, 0.01f,  2.0f, 0.0f, 0.0f, 0.0f, DebrisShape::Streak,   -0.3f, 0.5f,  0.2f,  1.0f},
  {"Sand Dust",   4.9f, 0.22f,1.1f, 0.15f, 0.0f, 0.0f, 0.0f, 0.05f,0.0f, 0.0f, 0.0f, 1.6f, 0.003f, 0.007f, 3.0f, 0.0f, 0.0f, 0.02f, DebrisShape::Grain,     0.0f, 0.2f,  0.5f,  1.0f},
  {"Digital",     3.0f, 0.6f, 1.0f, 0.12f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.2f, 0.008f, 0.02f,  1.2f, 0.0f, 1.0f, 0.0f, DebrisShape::Pixel,     0.5f, 0.3f,  0.3f,  1.0f},
};
// clang-format on
constexpr int kMaterialRows = static_cast<int>(std::size(kMaterialPresets));

// The labels of the `Material` option: "None", "Auto", then each row's name.
inline constexpr std::array<const char*, kMaterialRows + 2> kMaterialOptionLabels = [] {
  std::array<const char*, kMaterialRows + 2> out{labels::kMaterialHead[0], labels::kMaterialHead[1]};
  for (int i = 0; i < kMaterialRows; ++i) out[static_cast<std::size_t>(i) + 2] = kMaterialPresets[static_cast<std::size_t>(i)].name;
  return out;
}();

// The option value of a label ("None" 0, "Auto" 1, "Fragment" 2...), or -1.
constexpr int MaterialOptionOf(std::string_view label) {
  for (std::size_t i = 0; i < kMaterialOptionLabels.size(); ++i)
    if (label == kMaterialOptionLabels[i]) return static_cast<int>(i);
  return -1;
}

// The framework's `Material` row with those labels.
constexpr ParamSpec MaterialParam() {
  ParamSpec row = FxParam(Fx::Material);
  row.labels = kMaterialOptionLabels.data();
  row.labelCount = kMaterialOptionLabels.size();
  row.max = static_cast<float>(kMaterialOptionLabels.size() - 1);
  return row;
}

// The material's uniforms, by the names the GLSL declares them with, for the simulation
// program or for the drawing and tile programs (collide and ground are the simulation's).
// Any program object with Set(name, float) and SetInt(name, int) will do.
enum class DebrisStage { Simulation, Drawing };
template <class Program>
void SetMaterialUniforms(Program& program, DebrisStage stage, const MaterialPreset& row, float collide = 1.f,
                         float ground = 1.f) {
  program.Set("mLife", row.mLife);
  if (stage == DebrisStage::Simulation) {
    program.Set("mG", row.mG);
    program.Set("mTau", row.mTau);
    program.Set("mInherit", row.mInherit);
    program.Set("mPop", row.mPop);
    program.Set("mSpin", row.mSpin);
    program.Set("mSizeMin", row.mSizeMin);
    program.Set("mSizeMax", row.mSizeMax);
    program.Set("mSpawn", row.mSpawn);
    program.Set("mDrip", row.mDrip);
    program.Set("mTurb", row.mTurb);
    program.Set("mSizeBy", row.mSizeBy);
    program.Set("mRest", row.mRest);
    program.Set("mFric", row.mFric);
    program.Set("mCollide", collide * row.mCollide);
    program.Set("mFloor", ground);
  } else {
    program.Set("mStretch", row.mStretch);
    program.Set("mExpand", row.mExpand);
    program.Set("mTwinkle", row.mTwinkle);
    program.Set("mAdditive", row.mAdditive);
    program.Set("mQuant", row.mQuant);
    program.Set("mFlutA", row.mFlutA);
    program.Set("mFlutW", row.mFlutW);
    program.SetInt("mShape", static_cast<int>(row.mShape));
  }
}

// `Material` is an option: 0 "None" (the layer is off), 1 "Auto" (the effect's own
// default row), then one option per row. Returns the row, clamped to the table; callers
// test for "None" first.
int MaterialRow(float materialValue, int defaultMaterial);

// The option index rounded as the host's slider may leave it between two entries.
int MaterialOption(float materialValue);

// The #define lines that name the shapes for the drawing's GLSL.
std::string DebrisShapeDefines();

}  // namespace quor
