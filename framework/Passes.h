// The passes the frame pipeline runs, grouped by the unit that owns them. Each receives
// the instance and the frame's values; each restores the frame-buffer bindings it changed
// and leaves the viewport for the pipeline to restore after its group.
#pragma once

namespace quor {

class FXBase;
struct FrameState;
class Pass;

// ---- analysis fields ----
// Bucket "stab": decides whether the edge stabilisation runs, runs it (and the motion
// reveal when active); on success frame.frameInput becomes the stabilised texture.
void RunStabilisationSection(FXBase& fx, FrameState& frame);
// Bucket "fields", in order.
void RunMaskField(FXBase& fx, FrameState& frame);      // mask, two blurs, smoothing
void RunMotionField(FXBase& fx, FrameState& frame);    // only when motionFieldEnabled
void UpdateFrameInterval(FXBase& fx, FrameState& frame);
void RunPhysics(FXBase& fx, FrameState& frame);        // stages 0 and 1
void RunInertiaLowPass(FXBase& fx, FrameState& frame); // when the pre-pass is wanted

// ---- render targets ----
// Makes the analysis targets at 480 x fieldHeight when their size changed.
bool PrepareAnalysisTargets(FXBase& fx, int fieldWidth, int fieldHeight);

// ---- effect memory ----
void RunHistoryCapture(FXBase& fx, FrameState& frame);
void RunPrePass(FXBase& fx, FrameState& frame);
void RunStatePasses(FXBase& fx, FrameState& frame);
// Binds echo, state and pre textures for the main pass (only what exists).
void BindMemoryForMainPass(FXBase& fx, const FrameState& frame, Pass& pass);

// ---- debris ----
// Readiness before the main pass: programs, scene target at the scaled size, particles.
bool PrepareDebris(FXBase& fx, FrameState& frame);
// After the main pass: simulation, atlas and the drawing pass into the host frame buffer.
void RunDebris(FXBase& fx, FrameState& frame);
// Part of the GL release step.
void ReleaseDebrisPrograms(FXBase& fx);

}  // namespace quor
