// The physics field part: body velocity and the inertial spring at field resolution, the
// inertia low-pass drawn as a pass on big outputs, and the frame interval every analysis
// pass shares.
#pragma once

#include <GL/glew.h>

#include <string>

#include "ffgl/ScreenQuad.h"
#include "ffgl/Shader.h"
#include "framework/FrameState.h"
#include "framework/RenderTargets.h"

namespace quor {

// Everything of the part that is not a GL object or a setting; Release resets it in one
// assignment.
struct PhysicsFieldCounters {
  int physIndex = 0, physWarmup = 0;
  double physLastTime = -1.0;  // host time of the last interval update
  float frameDt = 1.f / 60.f;  // the frame interval, clamped to 1/240 .. 1/15 s
};

class PhysicsField : public PhysicsFieldCounters {
 public:
  // Setting made at construction, kept by Release: effects that do not move with the body
  // themselves get the framework's inertia.
  bool genericInertiaEnabled = false;

  bool Compile(const std::string& vertex);
  void Release();

  bool MakeField(int width, int height);

  // Measures the interval since the last frame at host time t into frameDt.
  void UpdateFrameInterval(double t);
  // The coarse flow, then stages 0 and 1, from the mask field's current texture.
  void Run(const ffgl::ScreenQuad& quad, const FrameState& frame, GLuint maskField);
  // The inertia low-pass, when the frame wants it as a pass.
  void RunInertiaLowPass(const ffgl::ScreenQuad& quad, const FrameState& frame);

  GLuint Current() const { return physPosPair[physIndex].texture; }

  ffgl::Shader physProgram, inertiaProgram;
  TargetPair physPosPair, physVelPair;
  RenderTarget inertiaTarget;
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
