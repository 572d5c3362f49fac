// The size and slot rules of the effect memory.
#include <algorithm>
#include <cmath>

#include "framework/memory/EffectMemory.h"

namespace quor {

namespace {

// Shrinks w x h by one common factor until it fits the budget (floored, at least 8).
void FitBudget(int& width, int& height, double budget) {
  const double ratio = static_cast<double>(width) * static_cast<double>(height) / budget;
  if (ratio <= 1.0) return;
  const double g = 1.0 / std::sqrt(ratio);
  width = std::max(kMemoryMinSide, static_cast<int>(std::floor(width * g)));
  height = std::max(kMemoryMinSide, static_cast<int>(std::floor(height * g)));
}

}  // namespace

MemorySize CappedMemorySize(int baseWidth, int baseHeight, float scale) {
  MemorySize size;
  size.width = std::max(kMemoryMinSide, RoundHalfAway(static_cast<float>(baseWidth) * scale));
  size.height = std::max(kMemoryMinSide, RoundHalfAway(static_cast<float>(baseHeight) * scale));
  FitBudget(size.width, size.height, kMemoryPixelCap);
  return size;
}

MemorySize PrePassSize(int scaledWidth, int scaledHeight, float unclampedHeight, float scale, double maxPixels,
                       int fixedWidth, int fixedHeight) {
  if (fixedWidth > 0) return MemorySize{fixedWidth, fixedHeight};
  const float hs = static_cast<float>(scaledHeight);
  float f = scale;
  float ph = hs * f;
  if (unclampedHeight > kPreMinLines) {
    if (ph < kPreMinLines) {
      f = kPreMinLines / hs;
      ph = hs * f;
    }
  } else if (hs > ph) {
    // Small outputs are cheap enough to pre-draw at full size.
    f = 1.f;
    ph = hs;
  }
  MemorySize size;
  size.width = std::max(kMemoryMinSide, RoundHalfAway(f * static_cast<float>(scaledWidth)));
  size.height = std::max(kMemoryMinSide, RoundHalfAway(ph));
  FitBudget(size.width, size.height, std::max(kPreMinBudget, maxPixels));
  return size;
}

int EchoSlotFor(int i, int writePosition, int depth) {
  if (depth <= 0) return 0;
  const int back = writePosition - 1 - std::min(i, depth - 1);
  return (back % depth + depth) % depth;
}

float StateStep(double t, double previous, bool fresh, bool* reset) {
  const bool stale = fresh || previous < 0.0 || t < previous || t - previous > kStateResetGap;
  if (reset != nullptr) *reset = stale;
  if (stale) return kStateDefaultDt;
  return static_cast<float>(std::clamp(t - previous, static_cast<double>(kStateMinDt), static_cast<double>(kStateMaxDt)));
}

}  // namespace quor
