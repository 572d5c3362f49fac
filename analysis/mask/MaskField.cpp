/*
 * Steadies the input's edges over time and derives the smoothed mask field from it, with an
 * optional relief computed from that field. Compile and MakeField come first; in a frame,
 * RunStabilisation replaces frame.frameInput, RunField reads it, and RunRelief reads the field
 * that RunField has just finished. The stabilised input and the field each live in a pair of
 * targets: a draw reads the current member, writes the other and then flips the index. A warm-up
 * counter for each pair tells the shader when the previous member may be used.
 */
#include "analysis/mask/MaskField.h"

#include <algorithm>

#include "analysis/AnalysisCommon.h"
#include "framework/gl/FieldTargets.h"
#include "framework/gl/Pass.h"
#include "quorfx_analysis_glsl.h"

namespace quor {

namespace {

constexpr float kNoSmoothing = 0.001f;  // Edge_Smooth at or below this switches smoothing off

}  // namespace

// The relief runs from the frame "Studio 3D" is turned on: its uniforms are asked for now, so
// that frame asks GL nothing.
bool MaskField::CompileRelief(const std::string& vertex) {
  // The uniforms can be asked for only once the program has compiled and linked, hence the early
  // return.
  if (!reliefProgram.Compile(vertex, glsl::relief_glsl)) return false;
  reliefProgram.CacheActiveUniforms();
  return true;
}

// Stops at the first program that fails. The relief program is left out when the relief is off, so
// it cannot make the whole part fail.
bool MaskField::Compile(const std::string& vertex) {
  return maskProgram.Compile(vertex, glsl::mask_glsl) && blurProgram.Compile(vertex, glsl::blur_glsl) &&
         stabProgram.Compile(vertex, glsl::stab_glsl) && maskSmoothProgram.Compile(vertex, glsl::mask_smooth_glsl) &&
         (!reliefEnabled || CompileRelief(vertex));
}

void MaskField::Release() {
  maskProgram.FreeGLResources();
  blurProgram.FreeGLResources();
  stabProgram.FreeGLResources();
  maskSmoothProgram.FreeGLResources();
  reliefProgram.FreeGLResources();
  ReleaseTarget(reliefTarget);
  ReleaseTarget(maskTarget);
  ReleaseTarget(maskBlurTarget);
  ReleasePair(stabPair);
  ReleasePair(maskFieldPair);
  // Assigns only the counters' base part, so reliefEnabled survives. The sizes return to 0 and the
  // warm-ups to 2, which gets the targets made again and started cold.
  static_cast<MaskFieldCounters&>(*this) = MaskFieldCounters{};
}

// The field pair and the relief target are not checked here: MakeField records the size only after
// all of them were made, so a matching size vouches for them.
bool MaskField::FieldCurrent(int width, int height) const {
  return width == fieldWidth && height == fieldHeight && maskTarget.Exists() && maskBlurTarget.Exists();
}

bool MaskField::MakeField(int width, int height) {
  // A failure part way can leave some targets at the new size and others at the old one.
  // Forgetting the size keeps FieldCurrent from accepting that mixture.
  if (!RemakeFieldTarget(maskTarget, width, height) || !RemakeFieldTarget(maskBlurTarget, width, height) ||
      !RemakeFieldTarget(maskFieldPair[0], width, height) || !RemakeFieldTarget(maskFieldPair[1], width, height) ||
      (reliefEnabled && !RemakeFieldTarget(reliefTarget, width, height, GL_RGBA32F))) {
    ForgetFieldSize();
    return false;
  }
  fieldWidth = width;
  fieldHeight = height;
  // The remade pair holds no earlier mask, so smoothing starts cold.
  maskWarmup = 2;
  return true;
}

// The stabilised pair at S_w x S_h: the whole input texture, never larger than the scaled
// output when the render scale is reduced.
bool MaskField::EnsureStabilisedPair(const FrameState& frame, StabilisationOutcome& outcome) {
  int width = std::max(1, frame.inputHardwareWidth);
  int height = std::max(1, frame.inputHardwareHeight);
  if (frame.renderScale < 0.999f) {
    width = std::min(width, frame.scaledWidth);
    height = std::min(height, frame.scaledHeight);
  }
  if (width == stabWidth && height == stabHeight && stabPair[stabIndex].Exists()) return true;

  // Set before the targets are made, so a failed attempt is reported too and the reveal still
  // drops its targets of the old size.
  outcome.resized = true;
  stabWarmup = 2;
  if (!MakeClearedPair(stabPair, width, height, GL_RGBA8)) {
    // The zero size will not match the next request, so the next frame tries again.
    stabWidth = 0;
    stabHeight = 0;
    return false;
  }
  stabWidth = width;
  stabHeight = height;
  return true;
}

StabilisationOutcome MaskField::RunStabilisation(const ffgl::ScreenQuad& quad, FrameState& frame) {
  StabilisationOutcome outcome;
  const bool stabilise = frame.personScope && frame.edgeSmooth > kNoSmoothing;
  outcome.runs = stabilise || frame.revealActive;
  if (!outcome.runs) {
    stabActive = false;
    return outcome;
  }
  // Has to be read before stabActive is set below, or a restart would go unnoticed.
  outcome.restarted = !stabActive;
  if (outcome.restarted) stabWarmup = 2;
  stabActive = true;
  // On failure the outcome says that the section runs but has not drawn, and frame.frameInput
  // keeps its earlier texture.
  if (!EnsureStabilisedPair(frame, outcome)) return outcome;

  const int next = 1 - stabIndex;
  {
    Pass pass(quad, stabPair[next], stabProgram);
    pass.Texture("inputTexture", unit::kPassInput0, frame.hostInput);
    pass.Texture("prevTex", unit::kPassInput1, stabPair[stabIndex].texture);
    // At 60 fps an Edge_Smooth of 0.5 gives 1 - 0.45 = 0.55. When only the reveal keeps the
    // section running and Edge_Smooth is 0, the fraction is 1 and the input's whole change is
    // taken.
    pass.Program().Set("amin", analysis::MinFraction(frame.edgeSmooth, frame.smoothDt));
    pass.Program().Set("warm", analysis::WarmFlag(stabWarmup));
    pass.Draw();
  }
  stabIndex = next;
  analysis::LowerWarmup(stabWarmup);
  frame.frameInput = stabPair[stabIndex].texture;
  outcome.drawn = true;
  return outcome;
}

// Valid until the next stabilisation run or release, as it carries bare texture names. After a
// restart it turns warm with the second draw, when both members hold real frames.
StabilisedView MaskField::Stabilised() const {
  return StabilisedView{stabPair[stabIndex].texture, stabPair[1 - stabIndex].texture, stabWidth, stabHeight,
                        stabWarmup < 1};
}

void MaskField::RunField(const ffgl::ScreenQuad& quad, const FrameState& frame) {
  const float height = static_cast<float>(frame.fieldHeight);
  {
    Pass pass(quad, maskTarget, maskProgram);
    pass.Texture("inputTexture", unit::kPassInput0, frame.frameInput);
    pass.Program().Set("maxUV", frame.maxU, frame.maxV);
    pass.Program().Set("fieldTexel", frame.fieldTexelX, frame.fieldTexelY);
    pass.Program().Set("maskMode", frame.maskMode);
    pass.Program().Set("lumaKey", frame.lumaKey);
    pass.Draw();
  }
  {
    // The blur is split in two, first along x in steps of one field texel, then along y, with the
    // second half going back into the mask target.
    Pass pass(quad, maskBlurTarget, blurProgram);
    pass.Texture("src", unit::kPassInput0, maskTarget.texture);
    pass.Program().Set("dir", 1.f / static_cast<float>(kFieldWidth), 0.f);
    pass.Program().Set("passIndex", 0.f);
    pass.Draw();
  }
  {
    Pass pass(quad, maskTarget, blurProgram);
    pass.Texture("src", unit::kPassInput0, maskBlurTarget.texture);
    pass.Program().Set("dir", 0.f, 1.f / height);
    pass.Program().Set("passIndex", 1.f);
    pass.Draw();
  }
  const int next = 1 - maskFieldIndex;
  {
    Pass pass(quad, maskFieldPair[next], maskSmoothProgram);
    pass.Texture("curTex", unit::kPassInput0, maskTarget.texture);
    pass.Texture("prevTex", unit::kPassInput1, maskFieldPair[maskFieldIndex].texture);
    const float amin = frame.edgeSmooth > kNoSmoothing ? analysis::MinFraction(frame.edgeSmooth, frame.smoothDt) : 1.f;
    pass.Program().Set("amin", amin);
    pass.Program().Set("warm", analysis::WarmFlag(maskWarmup));
    pass.Draw();
  }
  // From here Current() gives the new field, which RunRelief depends on.
  maskFieldIndex = next;
  analysis::LowerWarmup(maskWarmup);
}

void MaskField::QueueWarmUps(ProgramPreparation& preparation) {
  if (reliefEnabled) {
    // The formats describe the draw to come: the output has to match the RGBA32F relief target
    // made in MakeField.
    preparation.AddWarmUp(reliefProgram, WarmUp{GL_RGBA32F, {{"maskField", unit::kPassInput0, GL_RGBA16F}}});
  }
}

void MaskField::RunRelief(const ffgl::ScreenQuad& quad, const FrameState& frame) {
  if (!reliefEnabled || !reliefTarget.Exists()) return;
  Pass pass(quad, reliefTarget, reliefProgram);
  pass.Texture("maskField", unit::kPassInput0, Current());
  pass.Program().Set("fieldTexel", frame.fieldTexelX, frame.fieldTexelY);
  pass.Draw();
}

}  // namespace quor
