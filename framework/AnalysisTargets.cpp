// Preparation of the analysis targets, once per frame before any pass.
#include "framework/FXBase.h"
#include "framework/Passes.h"

namespace quor {
namespace {

bool Remake(RenderTarget& target, int width, int height) {
  ReleaseTarget(target);
  return MakeTarget(target, width, height, GL_RGBA16F);
}

}  // namespace

bool PrepareAnalysisTargets(FXBase& fx, int fieldWidth, int fieldHeight) {
  if (fieldWidth == fx.fieldWidth && fieldHeight == fx.fieldHeight && fx.maskTarget.Exists() &&
      fx.maskBlurTarget.Exists()) {
    return true;
  }
  auto fail = [&fx] {
    // Forget the size so that the next frame runs the whole preparation again.
    fx.fieldWidth = 0;
    fx.fieldHeight = 0;
    return false;
  };
  if (!Remake(fx.maskTarget, fieldWidth, fieldHeight)) return fail();
  if (!Remake(fx.maskBlurTarget, fieldWidth, fieldHeight)) return fail();
  if (!Remake(fx.maskFieldPair[0], fieldWidth, fieldHeight)) return fail();
  if (!Remake(fx.maskFieldPair[1], fieldWidth, fieldHeight)) return fail();
  fx.fieldWidth = fieldWidth;
  fx.fieldHeight = fieldHeight;
  fx.maskWarmup = 2;
  if (fx.motionFieldEnabled) {
    for (RenderTarget& member : fx.motionFieldPair) {
      if (!Remake(member, fieldWidth, fieldHeight)) return fail();
      ClearTarget(member);
    }
    fx.motionWarmup = 2;
  }
  for (int i = 0; i < 2; ++i) {
    if (!Remake(fx.physPosPair[i], fieldWidth, fieldHeight)) return fail();
    if (!Remake(fx.physVelPair[i], fieldWidth, fieldHeight)) return fail();
    if (i == 0 && fx.genericInertiaEnabled && !Remake(fx.inertiaTarget, fieldWidth, fieldHeight)) return fail();
    ClearTarget(fx.physPosPair[i]);
    ClearTarget(fx.physVelPair[i]);
  }
  fx.physWarmup = 2;
  fx.physLastTime = -1.0;
  return true;
}

}  // namespace quor
