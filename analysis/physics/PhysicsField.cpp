#include "analysis/physics/PhysicsField.h"

#include <algorithm>

#include "analysis/AnalysisCommon.h"
#include "framework/Pass.h"
#include "quorfx_glsl.h"

namespace quor {

namespace {

constexpr double kDefaultInterval = 1.0 / 60.0;
constexpr double kShortestInterval = 1.0 / 240.0;
constexpr double kLongestInterval = 1.0 / 15.0;

// Stage 0 writes the spring pair, stage 1 the physics-field pair; both read the same
// previous state and compute the same quantities. Drawing them as one pass into both
// targets at once halves the cost of the most expensive analysis pass (measured on
// llvmpipe at 480 x 270) and gives bit for bit what two passes give: the physics output
// is the same expression of the same program evaluated once.
constexpr GLenum kBothOutputs[2] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1};
constexpr GLenum kFirstOutput = GL_COLOR_ATTACHMENT0;

}  // namespace

bool PhysicsField::Compile(const std::string& vertex) {
  if (!physProgram.Compile(vertex, glsl::phys_glsl)) return false;
  return !genericInertiaEnabled || inertiaProgram.Compile(vertex, glsl::inertia_glsl);
}

void PhysicsField::Release() {
  physProgram.FreeGLResources();
  inertiaProgram.FreeGLResources();
  ReleasePair(physPosPair);
  ReleasePair(physVelPair);
  ReleaseTarget(inertiaTarget);
  static_cast<PhysicsFieldCounters&>(*this) = PhysicsFieldCounters{};
}

bool PhysicsField::MakeField(int width, int height) {
  for (int i = 0; i < 2; ++i) {
    if (!analysis::RemakeFieldTarget(physPosPair[i], width, height)) return false;
    if (!analysis::RemakeFieldTarget(physVelPair[i], width, height)) return false;
    if (i == 0 && genericInertiaEnabled && !analysis::RemakeFieldTarget(inertiaTarget, width, height)) return false;
    ClearTarget(physPosPair[i]);
    ClearTarget(physVelPair[i]);
  }
  physWarmup = 2;
  physLastTime = -1.0;
  return true;
}

void PhysicsField::UpdateFrameInterval(double t) {
  double dt = kDefaultInterval;
  if (physLastTime >= 0.0 && physLastTime < t) dt = std::clamp(t - physLastTime, kShortestInterval, kLongestInterval);
  physLastTime = t;
  frameDt = static_cast<float>(dt);
}

void PhysicsField::Run(const ffgl::ScreenQuad& quad, const FrameState& frame, GLuint maskField) {
  const int next = 1 - physIndex;
  {
    Pass pass(quad, physVelPair[next], physProgram);
    // The second output goes into the physics-field member for the duration of this draw
    // only: every target stays a one-texture frame buffer for everyone else.
    glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT1, GL_TEXTURE_2D, physPosPair[next].texture, 0);
    glDrawBuffers(2, kBothOutputs);
    pass.Texture("fieldTex", 0, maskField);
    pass.Texture("physTex", 1, physPosPair[physIndex].texture);
    pass.Texture("physVTex", 2, physVelPair[physIndex].texture);
    pass.Program().Set("fieldTexel", frame.fieldTexelX, frame.fieldTexelY);
    pass.Program().Set("dt", frameDt);
    pass.Program().Set("warm", analysis::WarmFlag(physWarmup));
    pass.Program().Set("inertia", frame.inertia);
    pass.Program().Set("stage", 0.f);
    pass.Draw();
    glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT1, GL_TEXTURE_2D, 0, 0);
    glDrawBuffers(1, &kFirstOutput);
  }
  physIndex = next;
  analysis::LowerWarmup(physWarmup);
}

void PhysicsField::RunInertiaLowPass(const ffgl::ScreenQuad& quad, const FrameState& frame) {
  Pass pass(quad, inertiaTarget, inertiaProgram);
  pass.Texture("physTex", 0, Current());
  const float aspYX = static_cast<float>(frame.viewport[3]) / static_cast<float>(std::max(1, frame.viewport[2]));
  pass.Program().Set("aspYX", aspYX);
  pass.Draw();
}

}  // namespace quor
