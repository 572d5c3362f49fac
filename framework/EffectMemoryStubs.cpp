// Placeholder effect memory until the real unit lands.
#include "framework/FXBase.h"
#include "framework/Passes.h"

namespace quor {
void RunHistoryCapture(FXBase&, FrameState&) {}
void RunPrePass(FXBase&, FrameState&) {}
void RunStatePasses(FXBase&, FrameState&) {}
void BindMemoryForMainPass(FXBase&, const FrameState&, Pass&) {}
}  // namespace quor
