// The framework's parameters as its CPU code reads them: handles resolved by name once,
// and the small rules every reader applies.
#pragma once

#include "ffgl/QSPlugin.h"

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

}  // namespace quor
