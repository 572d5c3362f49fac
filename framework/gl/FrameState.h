// The values of one frame, computed once at the start of the render step and handed to
// every pass, so that no pass re-reads parameters or re-derives sizes.
#pragma once

#include <GL/glew.h>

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

  // Host viewport read this frame.
  GLint viewport[4] = {0, 0, 0, 0};

  // Analysis field size (480 x fieldHeight) and texel.
  int fieldHeight = kMinTargetSide;
  float fieldTexelX = 1.f / kFieldWidth, fieldTexelY = 1.f / kMinTargetSide;

  // Render scale and scaled output size.
  float renderScale = 1.f;
  int scaledWidth = kMinTargetSide, scaledHeight = kMinTargetSide;
  float scaledHeightUnclamped = 0.f;  // height before the minimum of 16
  bool inertiaPreWanted = false;

  double hostTime = 0.0;
  // Seconds since the last frame (FrameClock): the previous frame's interval until the
  // fields bucket measures this one, so the passes before it smooth with that.
  float frameDt = static_cast<float>(kDefaultFrameInterval);
  float barPhase = 0.f;

  // Parameters with their fallbacks applied where one reader uses them.
  float maskMode = 0.f;  // 0 alpha, 1 luma key, 2 everything (Scope "Full Frame")
  bool personScope = true;  // Scope >= 0.5 or missing
  float lumaKey = 0.12f;
  float edgeSmooth = 0.8f;
  bool revealActive = false;
  float inertia = 1.f;

  // The analysis fields' current textures, set as each field is drawn, for the passes
  // after them (motionField is 0 when the effect has no motion field).
  GLuint maskField = 0, motionField = 0, physField = 0;

  OutputRoute route = OutputRoute::Direct;
};

}  // namespace quor
