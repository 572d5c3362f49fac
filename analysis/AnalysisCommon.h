// Small rules shared by the analysis passes: warm-up counters, the frame-rate independent
// smoothing fraction, and ping-pong pairs that start from transparent black.
#pragma once

#include <GL/glew.h>

#include <algorithm>
#include <cmath>

#include "framework/RenderTargets.h"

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

// Makes both members at the given size, cleared: the first passes after a re-make read
// the previous member, and undefined texels would leak into the picture. On failure both
// members are released.
bool MakeClearedPair(TargetPair& pair, int width, int height, GLenum internalFormat);

// Releases the target and makes it again as a half-float analysis target.
bool RemakeFieldTarget(RenderTarget& target, int width, int height);

}  // namespace analysis
}  // namespace quor
