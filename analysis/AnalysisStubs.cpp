// Placeholder analysis passes until the real units land.
#include "framework/FXBase.h"
#include "framework/Passes.h"

namespace quor {
void RunStabilisationSection(FXBase&, FrameState&) {}
void RunMaskField(FXBase&, FrameState&) {}
void RunMotionField(FXBase&, FrameState&) {}
void UpdateFrameInterval(FXBase&, FrameState&) {}
void RunPhysics(FXBase&, FrameState&) {}
void RunInertiaLowPass(FXBase&, FrameState&) {}
}  // namespace quor
