// The values of one frame, computed once at the start of the render step and handed to
// every pass, so that no pass re-reads parameters or re-derives sizes.
#pragma once

#include <GL/glew.h>

#include "framework/gl/Params.h"
#include "framework/gl/Units.h"

namespace quor {

enum class OutputRoute { Direct, Scaled, Debris };

struct FrameState {
  // The host's input texture.
  GLuint hostInput = 0;
  int inputWidth = 0, inputHeight = 0;
  int inputHardwareWidth = 0, inputHardwareHeight = 0;
  float maxU = 1.f, maxV = 1.f;
  // The texture every pass after the stabilisation reads as the input.
  GLuint frameInput = 0;

  // The GL viewport the host draws into this frame, and the size it declared at
  // instantiation or its last resize (the fields and the effect's "resolution" follow that
  // one). Hosts keep the two alike; the frame is drawn where the viewport says.
  GLint viewport[4] = {0, 0, 0, 0};
  unsigned hostWidth = 0, hostHeight = 0;

  // Analysis field size (480 x fieldHeight) and texel.
  int fieldHeight = kMinTargetSide;
  float fieldTexelX = 1.f / kFieldWidth, fieldTexelY = 1.f / kMinTargetSide;

  // Render scale and scaled output size.
  float renderScale = 1.f;
  int scaledWidth = kMinTargetSide, scaledHeight = kMinTargetSide;
  float scaledHeightUnclamped = 0.f;  // height before the minimum of 16
  bool inertiaPreWanted = false;

  double hostTime = 0.0;
  // Seconds since the last frame (FrameClock), for the physics, debris and everything after.
  float frameDt = static_cast<float>(kDefaultFrameInterval);
  // The interval the mask and motion passes smooth with: the previous frame's, which is what
  // they were tuned against (they ran before the frame's own was measured).
  float smoothDt = static_cast<float>(kDefaultFrameInterval);
  // The effect's clock and the host's beat, as its programs get them ("time", "deltaTime",
  // "frame", "bpm", "phase").
  float time = 0.f, deltaTime = 0.f;
  int frameCount = 0;
  float bpm = 120.f;
  float barPhase = 0.f;
  // Bars counted plus the phase: effect memory reads the count the frame started with, the
  // main pass the count after this frame's bar line.
  float beatClockBefore = 0.f, beatClock = 0.f;

  // Parameters with their fallbacks applied where one reader uses them.
  float maskMode = 0.f;  // 0 alpha, 1 luma key, 2 everything (Scope "Full Frame")
  bool personScope = true;  // Scope >= 0.5 or missing
  float lumaKey = FxDefault(Fx::LumaKey);
  float edgeSmooth = FxDefault(Fx::EdgeSmooth);
  bool revealActive = false;
  bool debrisWanted = false;  // a material and an amount above 0.001
  float inertia = FxDefault(Fx::Inertia);

  // The analysis fields' current textures, set as each field is drawn, for the passes
  // after them (motionField is 0 when the effect has no motion field).
  GLuint maskField = 0, motionField = 0, physField = 0;
  // The main pass's other inputs: the relief of the mask field, the reveal and the inertia
  // low-pass (0 where the effect has none).
  GLuint reliefField = 0, revealField = 0, inertiaField = 0;

  OutputRoute route = OutputRoute::Direct;
};

}  // namespace quor
