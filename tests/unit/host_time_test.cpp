// The host's set-time values read as seconds, in either unit a host may send.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "ffgl/HostTime.h"
#include "plugin/Wexa_Plixet.h"

namespace {

using ffgl::HostTime;
using Unit = HostTime::Unit;

struct Case {
  const char* host;
  std::vector<double> sent;
  std::vector<double> seconds;  // what every consumer sees after each value
  Unit unit;                    // the decision after the last value
};

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

const Case kCases[] = {
    {"seconds at 60 fps", {57.9452, 57.9619, 57.9786}, {57.9452, 57.9619, 57.9786}, Unit::Seconds},
    // Values logged from the main commercial host on consecutive frames. The first cannot
    // tell and is read as seconds; the steps after it are read as milliseconds from there.
    {"the main host's milliseconds",
     {57945.2, 58008.0, 58101.1, 58192.7},
     {57945.2, 57945.2628, 57945.3559, 57945.4475},
     Unit::Milliseconds},
    {"garbage before the first frame, then milliseconds",
     {-6.3e66, 57945.2, 58008.0},
     {0.0, 57945.2, 57945.2628},
     Unit::Milliseconds},
    {"garbage before the first frame, then seconds", {-6.3e66, 10.0, 10.0167}, {0.0, 10.0, 10.0167}, Unit::Seconds},
    // A pause (the same value again), a jump back and one odd sub-millisecond step.
    {"milliseconds through a pause, a jump back and one odd step",
     {1000.0, 1016.7, 1016.7, 1016.7, 1016.7, 500.0, 516.7, 517.2, 533.9},
     {1000.0, 1000.0167, 1000.0167, 1000.0167, 1000.0167, 999.5, 999.5167, 999.5172, 999.5339},
     Unit::Milliseconds},
    {"seconds resuming after a pause with a whole-second step",
     {5.0, 5.0167, 5.0167, 8.0, 8.0167},
     {5.0, 5.0167, 5.0167, 8.0, 8.0167},
     Unit::Seconds},
    // A host in seconds whose first step is a seek of 2 s: read as milliseconds, and from the
    // second seconds step on as seconds again.
    {"a first step that is a seek",
     {5.0, 7.0, 7.01, 7.02, 7.03, 7.04, 7.05, 7.06, 7.07},
     {5.0, 5.002, 5.00201, 5.01201, 5.02201, 5.03201, 5.04201, 5.05201, 5.06201},
     Unit::Seconds},
    {"values that are not numbers leave the time standing",
     {10.0, kNaN, kInf, -kInf, 10.0167},
     {10.0, 10.0, 10.0, 10.0, 10.0167},
     Unit::Seconds},
};

TEST(HostTimeTest, ReadsEitherUnitAsSeconds) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.host);
    ASSERT_EQ(c.sent.size(), c.seconds.size());
    HostTime time;
    EXPECT_EQ(time.Seconds(), 0.0);  // a host that processes before any set-time
    for (size_t i = 0; i < c.sent.size(); ++i) {
      const double got = time.Read(c.sent[i]);
      EXPECT_EQ(got, time.Seconds());
      EXPECT_NEAR(got, c.seconds[i], std::abs(c.seconds[i]) * 1e-12) << "value " << i << " (" << c.sent[i] << ")";
    }
    EXPECT_EQ(time.GetUnit(), c.unit);
  }
}

TEST(HostTimeTest, EachInstanceDecidesForItself) {
  Wexa_Plixet seconds, milliseconds;
  double secondsStart = 0.0, millisecondsStart = 0.0;
  for (int frame = 0; frame < 3; ++frame) {
    seconds.SetTime(20.0 + frame / 60.0);
    milliseconds.SetTime((20.0 + frame / 60.0) * 1000.0);
    if (frame == 0) {
      secondsStart = seconds.GetHostTime();
      millisecondsStart = milliseconds.GetHostTime();
    }
  }
  EXPECT_EQ(seconds.GetHostTimeUnit(), Unit::Seconds);
  EXPECT_EQ(milliseconds.GetHostTimeUnit(), Unit::Milliseconds);
  // Both move by the host's two frames; where each stands is its own first value, read as seconds.
  EXPECT_NEAR(seconds.GetHostTime() - secondsStart, 2.0 / 60.0, 1e-9);
  EXPECT_NEAR(milliseconds.GetHostTime() - millisecondsStart, 2.0 / 60.0, 1e-9);
}

TEST(DemoClock, FollowsHostTimeSentInMilliseconds) {
  if (!ffglqs::DemoClockEnabled()) GTEST_SKIP() << "runs with FX_DEMO_CLOCK set";
  Wexa_Plixet plugin;
  const double sent[] = {4096.0 * 1000.0 + 4500.0, 4096.0 * 1000.0 + 4516.0, 4096.0 * 1000.0 + 4532.0};
  float first = 0.f;
  for (double ms : sent) {
    plugin.SetTime(ms);
    plugin.UpdateClock();
    if (ms == sent[0]) first = plugin.GetTime();
  }
  // The first value cannot tell its unit and sets where the clock stands; the steps after it
  // move the clock by their milliseconds.
  EXPECT_NEAR(plugin.GetTime() - first, 0.032f, 1e-4f);
  EXPECT_NEAR(plugin.GetDeltaTime(), 0.016f, 1e-4f);
}

}  // namespace
