// Target sizes of the history slots, the pre-pass and the state pair, and the state time
// step, without GL.
#include <gtest/gtest.h>

#include "framework/memory/EffectMemory.h"

namespace {

using quor::MemorySize;

TEST(MemorySizeTest, HistoryAndStateKeepTheScaleUnderTheCap) {
  struct Case {
    int w, h;
    float scale;
    int expectW, expectH;
  };
  const Case cases[] = {
      {1920, 1080, 0.5f, 960, 540},    // history default
      {3840, 2160, 1.0f, 1920, 1080},  // four times the cap: halved on each side
      {2560, 1440, 1.0f, 1920, 1080},  // state at 1440p
      {1920, 1080, 1.0f, 1920, 1080},  // exactly the cap stays
      {10, 6, 0.5f, 8, 8},             // never below 8 on a side
      {3, 3, 0.5f, 8, 8},              // 1.5 rounds away from zero, then the minimum
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " at " << c.scale);
    const MemorySize s = quor::CappedMemorySize(c.w, c.h, c.scale);
    EXPECT_EQ(s.width, c.expectW);
    EXPECT_EQ(s.height, c.expectH);
  }
}

TEST(MemorySizeTest, PrePassFollowsTheScaledOutputWithItsFloorAndBudget) {
  struct Case {
    int w, h;       // scaled output
    int expectW, expectH;
  };
  const Case cases[] = {
      {1920, 1080, 1280, 720},  // half would be 540 lines: raised to 720
      {1282, 721, 1280, 720},   // one line above 720 already takes the floor, not the full size
      {1280, 720, 1280, 720},   // 720 lines or fewer: full size
      {640, 360, 640, 360},
      {3840, 2160, 1357, 763},  // 1920 x 1080 is twice the budget
      {1080, 1920, 540, 960},   // portrait: half is already above 720 lines
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    const MemorySize s = quor::PrePassSize(c.w, c.h, static_cast<float>(c.h), 0.5f, 1036800.0, 0, 0);
    EXPECT_EQ(s.width, c.expectW);
    EXPECT_EQ(s.height, c.expectH);
  }
}

TEST(MemorySizeTest, PrePassEdgeRules) {
  // A budget below 4096 pixels is taken as 4096.
  MemorySize s = quor::PrePassSize(640, 360, 360.f, 0.5f, 100.0, 0, 0);
  EXPECT_EQ(s.width, 85);  // 640 x 360 shrunk by sqrt(230400 / 4096) = 7.5, floored
  EXPECT_EQ(s.height, 48);

  // A fixed size wins over every rule.
  s = quor::PrePassSize(3840, 2160, 2160.f, 0.5f, 1036800.0, 64, 36);
  EXPECT_EQ(s.width, 64);
  EXPECT_EQ(s.height, 36);
}

TEST(StateStep, ResetsOnStaleTimeAndClampsTheStep) {
  struct Case {
    const char* what;
    double t, previous;
    bool fresh;
    bool expectReset;
    float expectDt;
  };
  const Case cases[] = {
      {"first frame", 0.0, -1.0, false, true, 1.f / 60.f},
      {"fresh pair", 5.0, 4.99, true, true, 1.f / 60.f},
      {"gap above 1 s", 2.5, 1.4, false, true, 1.f / 60.f},
      {"jump back", 1.0, 2.0, false, true, 1.f / 60.f},
      {"gap of exactly 1 s", 2.0, 1.0, false, false, 1.f / 15.f},
      {"gap of 0.5 s", 1.5, 1.0, false, false, 1.f / 15.f},
      {"gap of 1/1000 s", 1.001, 1.0, false, false, 1.f / 240.f},
      {"ordinary 1/30 s", 1.0 + 1.0 / 30.0, 1.0, false, false, 1.f / 30.f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bool reset = !c.expectReset;
    EXPECT_FLOAT_EQ(quor::StateStep(c.t, c.previous, c.fresh, &reset), c.expectDt);
    EXPECT_EQ(reset, c.expectReset);
  }
}

}  // namespace
