// The mask field part: the edge stabilisation of the input (the stabilised pair every
// later pass reads as the input) and the person mask field (mask, two blurs, temporal
// smoothing) at 480 x fieldHeight.
#pragma once

#include <GL/glew.h>

#include <array>
#include <string>

#include "ffgl/ScreenQuad.h"
#include "ffgl/Shader.h"
#include "framework/gl/FrameState.h"
#include "framework/gl/ProgramPreparation.h"
#include "framework/gl/RenderTargets.h"

namespace quor {

// Everything of the part that is not a GL object; Release resets it in one assignment.
struct MaskFieldCounters {
  int maskFieldIndex = 0, maskWarmup = 2;
  int fieldWidth = 0, fieldHeight = 0;  // size the field targets were made at (0: to be made)
  int stabIndex = 0, stabWarmup = 2;
  int stabWidth = 0, stabHeight = 0;
  bool stabActive = false;  // the stabilisation section ran last frame
};

// What the stabilisation section did this frame, for the motion reveal that follows it.
struct StabilisationOutcome {
  bool runs = false;       // the section runs this frame
  bool restarted = false;  // ... and did not run the frame before
  bool resized = false;    // the stabilised pair was made again
  bool drawn = false;      // frame.frameInput is now the stabilised texture
};

// The stabilised pair as the reveal pass reads it.
struct StabilisedView {
  GLuint current = 0, previous = 0;
  int width = 0, height = 0;
  bool warm = false;  // the previous member holds a real frame
};

class MaskField : private MaskFieldCounters {
 public:
  // Setting made at construction, kept by Release: the field also gives the "Studio 3D"
  // relief, once per texel.
  void EnableRelief() { reliefEnabled = true; }

  bool Compile(const std::string& vertex);
  // The relief's warm-up: its program is made with the others, and drawn first when Studio 3D
  // is switched on.
  void QueueWarmUps(ProgramPreparation& preparation);
  // Frees every GL object and returns the part to its just-constructed state.
  void Release();

  // The field targets at width x height: true when they are there (made again only when
  // the size changed). On failure the size is forgotten so the next frame tries again.
  bool FieldCurrent(int width, int height) const;
  bool MakeField(int width, int height);
  void ForgetFieldSize() { fieldWidth = fieldHeight = 0; }

  // Bucket "stab": on success frame.frameInput becomes the stabilised texture. It smooths
  // with frame.smoothDt.
  StabilisationOutcome RunStabilisation(const ffgl::ScreenQuad& quad, FrameState& frame);
  // Bucket "fields", first pass group: mask, two blurs and smoothing of frame.frameInput.
  void RunField(const ffgl::ScreenQuad& quad, const FrameState& frame);
  // The relief of the current field (after RunField), when enabled.
  void RunRelief(const ffgl::ScreenQuad& quad, const FrameState& frame);

  GLuint Current() const { return FieldTarget().texture; }
  StabilisedView Stabilised() const;

  // Read-only views of the part's state.
  const MaskFieldCounters& Counters() const { return *this; }
  const RenderTarget& FieldTarget() const { return maskFieldPair[maskFieldIndex]; }  // the current field
  const TargetPair& FieldPair() const { return maskFieldPair; }
  const RenderTarget& MaskTarget() const { return maskTarget; }  // the mask before its blurs and smoothing
  const RenderTarget& BlurTarget() const { return maskBlurTarget; }
  const TargetPair& StabPair() const { return stabPair; }
  const RenderTarget& ReliefTarget() const { return reliefTarget; }
  std::array<const ffgl::Shader*, 5> Programs() const {
    return {&maskProgram, &blurProgram, &stabProgram, &maskSmoothProgram, &reliefProgram};
  }

 private:
  bool EnsureStabilisedPair(const FrameState& frame, StabilisationOutcome& outcome);
  bool CompileRelief(const std::string& vertex);

  bool reliefEnabled = false;
  ffgl::Shader maskProgram, blurProgram, stabProgram, maskSmoothProgram, reliefProgram;
  RenderTarget maskTarget, maskBlurTarget;
  RenderTarget reliefTarget;  // full float: slopes per uv reach hundreds
  TargetPair stabPair, maskFieldPair;
};

}  // namespace quor
