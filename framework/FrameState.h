// The values of one frame, computed once at the start of the render step and handed to
// every pass, so that no pass re-reads parameters or re-derives sizes.
#pragma once

#include <GL/glew.h>

namespace quor {

// Named numbers shared by the passes.
constexpr int kFieldWidth = 480;          // analysis fields are 480 texels wide at every output size
constexpr int kMinTargetSide = 16;        // scaled output and field height never go below this
constexpr int kMaxFieldHeight = 4096;     // a viewport of absurd aspect still gets fields a GPU can hold
constexpr double kInertiaPrePixels = 4000000.0;  // above this the inertia low-pass runs as a pass
constexpr double kAutoScalePixels = 8294400.0;   // "Auto" keeps the main pass at 3840 x 2160 pixels
constexpr int kDebrisPieces = 96;

// Texture units of the main pass (and the pre and state passes).
namespace unit {
constexpr GLuint kInput = 0;
constexpr GLuint kMaskField = 1;
constexpr GLuint kMotionField = 3;
constexpr GLuint kPre = 4;
constexpr GLuint kPhysField = 5;
constexpr GLuint kReveal = 6;
constexpr GLuint kState = 8;
constexpr GLuint kEcho0 = 9;  // echoTex0..3 on 9..12
constexpr GLuint kInertiaField = 15;
}  // namespace unit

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
