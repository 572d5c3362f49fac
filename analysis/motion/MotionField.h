// The motion field part: the fading motion history at field resolution, and the motion
// reveal (the same idea at the stabilised input's resolution, for the wrapper's reveal
// step), with the black texture the wrapper reads before the first reveal pass.
#pragma once

#include <GL/glew.h>

#include <array>
#include <string>

#include "analysis/mask/MaskField.h"
#include "ffgl/ScreenQuad.h"
#include "ffgl/Shader.h"
#include "framework/gl/FrameState.h"
#include "framework/gl/Params.h"
#include "framework/gl/ProgramPreparation.h"
#include "framework/gl/RenderTargets.h"

namespace quor {

// Everything of the part that is not a GL object or a setting; Release resets it in one
// assignment.
struct MotionFieldCounters {
  int motionFieldIndex = 0, motionWarmup = 0;
  int revealIndex = 0, revealWarmup = 2;
  bool revealActive = false;  // the reveal ran last frame
  bool revealProgramFailed = false;  // not compiled again until the GL release
  bool revealProgramsAwaited = false;  // the program preparation brings them
};

class MotionField : private MotionFieldCounters {
 public:
  // Settings made at construction, kept by Release: the effect lets the framework add the
  // motion parameters, and with them the field and the reveal.
  void Enable() { motionFieldEnabled = motionRevealEnabled = true; }
  bool FieldEnabled() const { return motionFieldEnabled; }
  bool RevealEnabled() const { return motionRevealEnabled; }

  // The field program and, for the reveal, the black texture.
  bool Compile(const std::string& vertex);
  void Release();

  bool MakeField(int width, int height);
  // Hands the reveal's programs to the instance's preparation instead of compiling them in
  // the frame the reveal is switched on.
  void QueuePrograms(ProgramPreparation& preparation, const std::string& vertex);
  // The reveal is wanted before its programs are ready: they go first.
  void HurryPrograms(ProgramPreparation& preparation) const;
  // Wanted from the first frame on: made now.
  void ProgramsNow(ProgramPreparation& preparation) const;

  // Keeps the reveal's flags and warm-up in step with the stabilisation section, which the
  // reveal follows; then, when the section drew and the reveal is wanted, runs it.
  // The reveal is wanted when frame.revealActive says so.
  void RunReveal(const ffgl::ScreenQuad& quad, const FrameState& frame, const StabilisationOutcome& section,
                 const StabilisedView& stabilised, const ParamHandles& params);
  // Bucket "fields": only when motionFieldEnabled.
  void RunField(const ffgl::ScreenQuad& quad, const FrameState& frame, const ParamHandles& params);

  GLuint Current() const { return FieldTarget().texture; }
  // The reveal field the wrapper reads: black until the first reveal pass.
  GLuint RevealTexture() const;

  // Read-only views of the part's state.
  const MotionFieldCounters& Counters() const { return *this; }
  const RenderTarget& FieldTarget() const { return motionFieldPair[motionFieldIndex]; }  // the current field
  const TargetPair& FieldPair() const { return motionFieldPair; }
  const TargetPair& RevealPair() const { return revealPair; }
  GLuint BlackTexture() const { return blackTexture; }
  std::array<const ffgl::Shader*, 3> Programs() const { return {&motionProgram, &revealProgram, &revealRowsProgram}; }

 private:
  bool RevealReady(const StabilisedView& stabilised);
  void ReleaseRevealTargets();

  bool motionFieldEnabled = false;
  bool motionRevealEnabled = false;
  ffgl::Shader motionProgram, revealProgram;
  TargetPair motionFieldPair, revealPair;
  // The reveal's first step: changed pixels counted along each row, at the stabilised size.
  ffgl::Shader revealRowsProgram;
  RenderTarget revealRows;
  GLuint blackTexture = 0;  // 1x1 transparent black
};

}  // namespace quor
