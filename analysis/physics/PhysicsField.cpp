#include "analysis/physics/PhysicsField.h"

#include <algorithm>

#include "analysis/AnalysisCommon.h"
#include "framework/gl/FieldTargets.h"
#include "framework/gl/Pass.h"
#include "quorfx_analysis_glsl.h"

namespace quor {

namespace {

// Stage 0 writes the spring pair, stage 1 the physics-field pair; both read the same
// previous state and compute the same quantities. Drawing them as one pass into both
// targets at once halves the cost of the most expensive analysis pass (measured on
// llvmpipe at 480 x 270) and gives bit for bit what two passes give: the physics output
// is the same expression of the same program evaluated once.
constexpr GLenum kBothOutputs[2] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1};
constexpr GLenum kFirstOutput = GL_COLOR_ATTACHMENT0;

// The coarse flow runs on a quarter of the field's size on each axis (at least 4 rows).
constexpr int kCoarseStep = 4;
constexpr int kCoarseMinHeight = 4;

// Draws the pass's second output into `second` for the duration of one draw only: every
// target stays a one-texture frame buffer for everyone else.
void DrawBoth(Pass& pass, GLuint second) {
  glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT1, GL_TEXTURE_2D, second, 0);
  glDrawBuffers(2, kBothOutputs);
  pass.Draw();
  glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT1, GL_TEXTURE_2D, 0, 0);
  glDrawBuffers(1, &kFirstOutput);
}

void SetTexel(Pass& pass, const char* name, const RenderTarget& target) {
  pass.Program().Set(name, 1.f / static_cast<float>(target.width), 1.f / static_cast<float>(target.height));
}

}  // namespace

bool PhysicsField::Compile(const std::string& vertex) {
  if (!physProgram.Compile(vertex, glsl::phys_glsl)) return false;
  if (!gradientProgram.Compile(vertex, glsl::phys_gradient_glsl)) return false;
  if (!coarseSignalProgram.Compile(vertex, glsl::phys_coarse_signal_glsl)) return false;
  if (!coarseFlowProgram.Compile(vertex, glsl::phys_coarse_flow_glsl)) return false;
  if (!coarseFillProgram.Compile(vertex, glsl::phys_coarse_fill_glsl)) return false;
  return !genericInertiaEnabled || inertiaProgram.Compile(vertex, glsl::inertia_glsl);
}

void PhysicsField::Release() {
  physProgram.FreeGLResources();
  inertiaProgram.FreeGLResources();
  ReleasePair(physPosPair);
  ReleasePair(physVelPair);
  ReleaseTarget(inertiaTarget);
  gradientProgram.FreeGLResources();
  ReleaseTarget(gradientTarget);
  coarseSignalProgram.FreeGLResources();
  coarseFlowProgram.FreeGLResources();
  coarseFillProgram.FreeGLResources();
  ReleasePair(physCoarsePair);
  ReleasePair(physFlowPair);
  ReleasePair(physFillPair);
  static_cast<PhysicsFieldCounters&>(*this) = PhysicsFieldCounters{};
}

bool PhysicsField::MakeField(int width, int height) {
  for (int i = 0; i < 2; ++i) {
    if (!RemakeFieldTarget(physPosPair[i], width, height)) return false;
    if (!RemakeFieldTarget(physVelPair[i], width, height)) return false;
    if (i == 0 && genericInertiaEnabled && !RemakeFieldTarget(inertiaTarget, width * 2, height * 2)) return false;
    ClearTarget(physPosPair[i]);
    ClearTarget(physVelPair[i]);
  }
  if (!RemakeFieldTarget(gradientTarget, width, height, GL_RGBA32F)) return false;
  const int coarseWidth = width / kCoarseStep;
  const int coarseHeight = std::max(kCoarseMinHeight, (height + kCoarseStep - 1) / kCoarseStep);
  for (RenderTarget& member : physCoarsePair) {
    if (!RemakeFieldTarget(member, coarseWidth, coarseHeight)) return false;
    ClearTarget(member);
  }
  for (RenderTarget& member : physFlowPair) {
    if (!RemakeFieldTarget(member, coarseWidth, coarseHeight)) return false;
  }
  for (RenderTarget& member : physFillPair) {
    if (!RemakeFieldTarget(member, coarseWidth, coarseHeight)) return false;
    ClearTarget(member);
  }
  physWarmup = 2;
  return true;
}

void PhysicsField::Run(const ffgl::ScreenQuad& quad, const FrameState& frame) {
  const int next = 1 - physIndex;
  const float warm = analysis::WarmFlag(physWarmup);
  {
    Pass pass(quad, physCoarsePair[next], coarseSignalProgram);
    pass.Texture("fieldTex", unit::kPassInput0, frame.maskField);
    pass.Program().Set("fieldTexel", frame.fieldTexelX, frame.fieldTexelY);
    pass.Draw();
  }
  {
    Pass pass(quad, physFlowPair[0], coarseFlowProgram);
    pass.Texture("coarseTex", unit::kPassInput0, physCoarsePair[next].texture);
    pass.Texture("coarsePrevTex", unit::kPassInput1, physCoarsePair[physIndex].texture);
    SetTexel(pass, "coarseTexel", physCoarsePair[next]);
    pass.Program().Set("warm", warm);
    DrawBoth(pass, physFlowPair[1].texture);
  }
  {
    Pass pass(quad, physFillPair[next], coarseFillProgram);
    pass.Texture("tensorTex", unit::kPassInput0, physFlowPair[0].texture);
    pass.Texture("momentTex", unit::kPassInput1, physFlowPair[1].texture);
    SetTexel(pass, "coarseTexel", physFillPair[next]);
    pass.Program().Set("dt", frame.frameDt);
    pass.Draw();
  }
  {
    Pass pass(quad, gradientTarget, gradientProgram);
    pass.Texture("fieldTex", unit::kPassInput0, frame.maskField);
    pass.Program().Set("fieldTexel", frame.fieldTexelX, frame.fieldTexelY);
    pass.Draw();
  }
  {
    Pass pass(quad, physVelPair[next], physProgram);
    pass.Texture("fieldTex", unit::kPassInput0, frame.maskField);
    pass.Texture("physTex", unit::kPassInput1, physPosPair[physIndex].texture);
    pass.Texture("physVTex", unit::kPassInput2, physVelPair[physIndex].texture);
    pass.Texture("flowTex", unit::kPassInput3, physFillPair[next].texture);
    pass.Texture("flowPrevTex", unit::kAnalysisSpare, physFillPair[physIndex].texture);
    pass.Texture("gradTex", unit::kAnalysisSpare2, gradientTarget.texture);
    pass.Program().Set("fieldTexel", frame.fieldTexelX, frame.fieldTexelY);
    pass.Program().Set("dt", frame.frameDt);
    pass.Program().Set("warm", warm);
    pass.Program().Set("inertia", frame.inertia);
    pass.Program().Set("stage", 0.f);
    DrawBoth(pass, physPosPair[next].texture);
  }
  physIndex = next;
  analysis::LowerWarmup(physWarmup);
}

void PhysicsField::QueueWarmUps(ProgramPreparation& preparation) {
  if (genericInertiaEnabled) {
    preparation.AddWarmUp(inertiaProgram, WarmUp{GL_RGBA16F, {{"physTex", unit::kPassInput0, GL_RGBA16F}}});
  }
}

void PhysicsField::RunInertiaLowPass(const ffgl::ScreenQuad& quad, const FrameState& frame) {
  Pass pass(quad, inertiaTarget, inertiaProgram);
  pass.Texture("physTex", unit::kPassInput0, Current());
  const float aspYX = static_cast<float>(frame.viewport[3]) / static_cast<float>(std::max(1, frame.viewport[2]));
  pass.Program().Set("aspYX", aspYX);
  pass.Draw();
}

}  // namespace quor
