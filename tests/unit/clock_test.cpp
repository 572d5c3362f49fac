// The plug-in's clock. "FX_DEMO_CLOCK" is decided once per process, so ctest runs this
// binary twice: the host-clock cases need it set, the wall-clock cases need it unset.
#include <gtest/gtest.h>

#include "plugin/Wexa_Plixet.h"

namespace {

TEST(DemoClock, FollowsHostTimeModulo4096WithClampedDelta) {
  if (!ffglqs::DemoClockEnabled()) GTEST_SKIP() << "runs with FX_DEMO_CLOCK set";
  Wexa_Plixet plugin;
  plugin.UpdateClock();  // a host that never sends time: time and delta stay 0
  EXPECT_EQ(plugin.GetTime(), 0.f);
  EXPECT_EQ(plugin.GetDeltaTime(), 0.f);
  EXPECT_EQ(plugin.GetFrame(), 1);

  struct Step {
    double host;
    float time, delta;
  };
  const Step steps[] = {
      {4096.0 + 4.5, 4.5f, 0.25f},  // wrapped; a jump forward is clamped to a quarter second
      {4096.0 + 4.6, 4.6f, 0.1f},
      {10.0, 10.f, 0.25f},
      {2.0, 2.f, 0.f},    // a jump back gives 0
      {5.0, 5.f, 0.25f},  // forward by 3 s gives 0.25
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.host);
    plugin.SetTime(s.host);
    plugin.UpdateClock();
    EXPECT_FLOAT_EQ(plugin.GetTime(), s.time);
    EXPECT_NEAR(plugin.GetDeltaTime(), s.delta, 1e-5f);
  }
  EXPECT_EQ(plugin.GetFrame(), 6);
}

TEST(WallClock, StartsNearZeroAndRunsWhileTheHostPauses) {
  if (ffglqs::DemoClockEnabled()) GTEST_SKIP() << "runs with FX_DEMO_CLOCK unset";
  Wexa_Plixet plugin;
  plugin.SetTime(1000.0);
  plugin.UpdateClock();
  EXPECT_GE(plugin.GetTime(), 0.f);
  EXPECT_LT(plugin.GetTime(), 5.f);
  EXPECT_EQ(plugin.GetFrame(), 1);
  const float first = plugin.GetTime();
  for (int i = 0; i < 2000000 && plugin.GetTime() == first; ++i) plugin.UpdateClock();
  EXPECT_GT(plugin.GetTime(), first);  // host time did not move, the clock did
  EXPECT_GT(plugin.GetDeltaTime(), 0.f);
}

}  // namespace
