// Placeholder debris layer until the real unit lands.
#include "framework/FXBase.h"
#include "framework/Passes.h"

namespace quor {
bool PrepareDebris(FXBase&, FrameState&) { return false; }
void RunDebris(FXBase&, FrameState&) {}
void ReleaseDebrisPrograms(FXBase&) {}
}  // namespace quor
