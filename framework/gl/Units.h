// Named numbers of the framework: sizes, limits, texture units and the frame interval's
// bounds. The GLSL gets the ones it must agree on as #define lines made from these
// (GlslLimits), never as numbers of its own.
#pragma once

#include <GL/glew.h>

#include <string>

namespace quor {

constexpr int kFieldWidth = 480;          // analysis fields are 480 texels wide at every output size
constexpr int kMinTargetSide = 16;        // scaled output and field height never go below this
constexpr int kMaxFieldHeight = 4096;     // a viewport of absurd aspect still gets fields a GPU can hold
// The inertia low-pass as its own pass draws a target of twice the field's size each way
// (read between its texels it stays within a pixel of the disc taken at the pixel, where the
// field's own size moved twice as many of a wall's cabinet edges), nine reads a texel, and
// saves the main pass eight reads per pixel: it runs once the picture has this many times the
// field's texels (1280 x 720 and up at 16:9), and smaller pictures take the disc themselves.
constexpr double kInertiaPreFieldMultiple = 6.0;
constexpr double kAutoScalePixels = 8294400.0;   // "Auto" keeps the main pass at 3840 x 2160 pixels
constexpr int kDebrisPieces = 96;         // one texel each in the debris state textures
constexpr int kDebrisTilePixels = 16;     // the debris drawing lists its pieces per tile of this many pixels
constexpr int kDebrisAtlasColumns = 12;   // the debris atlas holds the pieces' pictures in rows of 12 cells
constexpr int kDebrisAtlasRows = kDebrisPieces / kDebrisAtlasColumns;
static_assert(kDebrisAtlasRows * kDebrisAtlasColumns == kDebrisPieces, "one atlas cell per piece, rows full");

// The frame interval every time-based pass shares: 1/60 s when there is no valid previous
// time, otherwise the measured interval held between these bounds.
constexpr double kDefaultFrameInterval = 1.0 / 60.0;
constexpr double kShortestFrameInterval = 1.0 / 240.0;
constexpr double kLongestFrameInterval = 1.0 / 15.0;

// Texture units of the main pass (and the pre and state passes).
namespace unit {
constexpr GLuint kInput = 0;
constexpr GLuint kMaskField = 1;
constexpr GLuint kInputMips = 2;  // the input's mip chain (InputMips), for effects that read it
constexpr GLuint kMotionField = 3;
constexpr GLuint kPre = 4;
constexpr GLuint kPhysField = 5;
constexpr GLuint kReveal = 6;
constexpr GLuint kState = 8;
constexpr GLuint kEcho0 = 9;  // echoTex0..3 on 9..12
constexpr GLuint kRelief = 14;
constexpr GLuint kInertiaField = 15;
// A pass of a part binds its own inputs from unit 0 up, in the order its program declares
// them; the main pass's units above are bound again by every main pass.
constexpr GLuint kPassInput0 = 0;
constexpr GLuint kPassInput1 = 1;
constexpr GLuint kPassInput2 = 2;
constexpr GLuint kPassInput3 = 3;
// Texture units stay bound after a pass: no sampler of the main pass and no memory unit
// uses 7 or 13, so a texture an analysis pass leaves there is never read by mistake.
constexpr GLuint kAnalysisSpare = 7;
constexpr GLuint kAnalysisSpare2 = 13;
}  // namespace unit

// The #define lines of the limits above that GLSL texts share with the C++ code.
std::string GlslLimits();

// `text` with `lines` inserted just below its #version line.
std::string InsertBelowVersion(const char* text, const std::string& lines);

}  // namespace quor
