// The physics field part: body velocity and the inertial spring at field resolution, and
// the inertia low-pass drawn as a pass on big outputs.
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

// Everything of the part that is not a GL object or a setting; Release resets it in one
// assignment.
struct PhysicsFieldCounters {
  int physIndex = 0, physWarmup = 0;
};

class PhysicsField : private PhysicsFieldCounters {
 public:
  // Setting made at construction, kept by Release: effects that do not move with the body
  // themselves get the framework's inertia.
  void SetGenericInertia(bool enabled) { genericInertiaEnabled = enabled; }
  bool GenericInertia() const { return genericInertiaEnabled; }

  bool Compile(const std::string& vertex);
  // The inertia low-pass's warm-up: its program is made with the others, and first drawn
  // when the picture grows past the size that runs it as a pass.
  void QueueWarmUps(ProgramPreparation& preparation);
  void Release();

  bool MakeField(int width, int height);

  // The coarse flow, then stages 0 and 1, from the frame's mask field.
  void Run(const ffgl::ScreenQuad& quad, const FrameState& frame);
  // The inertia low-pass, when the frame wants it as a pass.
  void RunInertiaLowPass(const ffgl::ScreenQuad& quad, const FrameState& frame);

  GLuint Current() const { return FieldTarget().texture; }

  // Read-only views of the part's state.
  const PhysicsFieldCounters& Counters() const { return *this; }
  const RenderTarget& FieldTarget() const { return physPosPair[physIndex]; }  // the current field
  const TargetPair& PosPair() const { return physPosPair; }
  const TargetPair& VelPair() const { return physVelPair; }
  const TargetPair& CoarsePair() const { return physCoarsePair; }
  const TargetPair& FlowPair() const { return physFlowPair; }
  const TargetPair& FillPair() const { return physFillPair; }
  const RenderTarget& InertiaTarget() const { return inertiaTarget; }
  const RenderTarget& GradientTarget() const { return gradientTarget; }
  std::array<const ffgl::Shader*, 6> Programs() const {
    return {&physProgram, &inertiaProgram, &gradientProgram, &coarseSignalProgram, &coarseFlowProgram,
            &coarseFillProgram};
  }

 private:
  bool genericInertiaEnabled = false;
  ffgl::Shader physProgram, inertiaProgram;
  TargetPair physPosPair, physVelPair;
  RenderTarget inertiaTarget;
  // The fine window's signal and gradient, once per field texel (full float: the window
  // differences them again in time).
  ffgl::Shader gradientProgram;
  RenderTarget gradientTarget;
  // The coarse flow that places the fine window, at a quarter of the field on each axis:
  // the coarse signal (a pair that shares physIndex, so last frame's stays), each coarse
  // window's structure tensor and tensor times flow, and the flow joined over a disc (a pair
  // that shares physIndex: the spring is driven by how that body-scale flow changes).
  ffgl::Shader coarseSignalProgram, coarseFlowProgram, coarseFillProgram;
  TargetPair physCoarsePair;
  TargetPair physFlowPair;  // [0] structure tensor, [1] tensor times flow
  TargetPair physFillPair;
};

}  // namespace quor
