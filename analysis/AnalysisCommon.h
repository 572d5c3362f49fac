// Small rules shared by the analysis passes: warm-up counters and the frame-rate independent
// smoothing fraction and decay.
#pragma once

#include <algorithm>
#include <cmath>

namespace quor {

namespace analysis {

// A counter of 1 or more keeps its pass cold: the previous member is not valid yet.
inline float WarmFlag(int warmup) { return warmup < 1 ? 1.f : 0.f; }
inline void LowerWarmup(int& warmup) { warmup = std::max(0, warmup - 1); }

// Smallest fraction of a change taken per frame, scaled so that the smoothing per second
// does not depend on the frame rate (0.1 per frame at 60 fps and strength 1).
inline float MinFraction(float strength, float frameInterval) {
  return 1.f - std::pow(0.9f * strength, 60.f * frameInterval);
}

// Trail decay per frame for a decay given per 1/60 s.
inline float DecayPerFrame(float perSixtieth, float frameInterval) {
  const float d = std::clamp(perSixtieth, 0.f, 0.999f);
  return std::pow(d, 60.f * frameInterval);
}

}  // namespace analysis
}  // namespace quor
