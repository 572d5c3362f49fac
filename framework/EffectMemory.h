// Effect memory: history slots, the pre-pass target and the state pair. The size and slot
// rules are plain functions so they can be checked without a GL context.
#pragma once

namespace quor {

struct MemorySize {
  int width = 0;
  int height = 0;
};

constexpr int kMemoryMinSide = 8;
constexpr double kMemoryPixelCap = 2073600.0;  // 1920 x 1080: history and state never hold more per target
constexpr double kPreMinBudget = 4096.0;       // a pre-pass budget below this would leave nothing to draw
constexpr float kPreMinLines = 720.f;          // tall outputs keep at least this many pre-pass lines
constexpr double kHistoryResetGap = 1.5;       // seconds of host time after which the history is stale
constexpr float kMinDelay = 0.02f;             // a "Delay" parameter never captures faster than this
constexpr double kStateResetGap = 1.0;         // seconds of host time after which the state is stale
constexpr float kStateDefaultDt = 1.f / 60.f;
constexpr float kStateMinDt = 1.f / 240.f;
constexpr float kStateMaxDt = 1.f / 15.f;

// History and state targets: the base size times `scale`, at least 8 on each side, brought
// down to about 1920 x 1080 pixels when larger.
MemorySize CappedMemorySize(int baseWidth, int baseHeight, float scale);

// The pre-pass target for a scaled output of scaledWidth x scaledHeight (unclampedHeight
// is the scaled height before its minimum of 16). A fixed width above 0 wins outright.
MemorySize PrePassSize(int scaledWidth, int scaledHeight, float unclampedHeight, float scale, double maxPixels,
                       int fixedWidth, int fixedHeight);

// The slot shown as echoTex<i>: newest first, the oldest slot repeated past the depth.
int EchoSlotFor(int i, int writePosition, int depth);

// The state time step for host time t after the previous stamp; a reset (first frame,
// a jump back or a gap of more than a second) answers the default step.
float StateStep(double t, double previous, bool fresh, bool* reset);

}  // namespace quor
