/*
 * Turns viewport sizes into target sizes, with no state or GL calls: RenderScale picks a factor,
 * falling back to AutoRenderScale, and ScaledSize applies a factor to both sides.
 */
#include "framework/gl/RenderScale.h"

#include <algorithm>
#include <cmath>

#include "framework/gl/FrameState.h"
#include "framework/gl/Params.h"

namespace quor {

int FieldHeight(unsigned viewportWidth, unsigned viewportHeight) {
  const double w = std::max(1.0, static_cast<double>(viewportWidth));
  const double h = std::max(1.0, static_cast<double>(viewportHeight));
  // Capped before rounding, so a very tall, narrow viewport cannot overflow the int.
  const double height = std::min(static_cast<double>(kMaxFieldHeight), static_cast<double>(kFieldWidth) * h / w);
  return std::max(kMinTargetSide, RoundHalfAway(height));
}

float AutoRenderScale(int width, int height) {
  const double pixels = static_cast<double>(width) * static_cast<double>(height);
  if (pixels <= 1.0) return 1.f;
  // Square root because the factor shrinks both sides: four times the pixel budget gives 0.5.
  const double c = std::sqrt(kAutoScalePixels / pixels);
  // Outputs up to about 1.18 times the budget (1 / 0.92²) stay at full size.
  return static_cast<float>(c < 0.92 ? c : 1.0);
}

float RenderScale(const ffglqs::Param* renderScale, int width, int height) {
  const int option = renderScale != nullptr ? RoundHalfAway(renderScale->GetValue()) : 0;
  switch (option) {
    case 1:
      return 1.f;
    case 2:
      return 0.75f;
    case 3:
      return 0.5f;
    default:
      return AutoRenderScale(width, height);
  }
}

void ScaledSize(int width, int height, float scale, int& scaledWidth, int& scaledHeight, float& unclampedHeight) {
  const float sw = static_cast<float>(width) * scale;
  const float sh = static_cast<float>(height) * scale;
  scaledWidth = std::max(kMinTargetSide, RoundHalfAway(sw));
  scaledHeight = std::max(kMinTargetSide, RoundHalfAway(sh));
  // Height 20 at scale 0.5 gives 10 here, but 16 in scaledHeight.
  unclampedHeight = static_cast<float>(RoundHalfAway(sh));
}

}  // namespace quor
