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
    // tell and is read as seconds; consumers take the next as a jump back (a fresh start).
    {"the main host's milliseconds",
     {57945.2, 58008.0, 58101.1, 58192.7},
     {57945.2, 58.008, 58.1011, 58.1927},
     Unit::Milliseconds},
    {"garbage before the first frame, then milliseconds",
     {-6.3e66, 57945.2, 58008.0},
     {-6.3e66, 57945.2, 58.008},
     Unit::Milliseconds},
    {"garbage before the first frame, then seconds", {-6.3e66, 10.0, 10.0167}, {-6.3e66, 10.0, 10.0167}, Unit::Seconds},
    // A pause (the same value again), a jump back and one odd sub-millisecond step.
    {"milliseconds through a pause, a jump back and one odd step",
     {1000.0, 1016.7, 1016.7, 1016.7, 1016.7, 500.0, 516.7, 517.2, 533.9},
     {1000.0, 1.0167, 1.0167, 1.0167, 1.0167, 0.5, 0.5167, 0.5172, 0.5339},
     Unit::Milliseconds},
    {"seconds resuming after a pause with a whole-second step",
     {5.0, 5.0167, 5.0167, 8.0, 8.0167},
     {5.0, 5.0167, 5.0167, 8.0, 8.0167},
     Unit::Seconds},
    // A host in seconds whose first step is a seek of 2 s: taken for milliseconds until
    // six frames in a row say otherwise.
    {"a wrong first decision mended",
     {5.0, 7.0, 7.01, 7.02, 7.03, 7.04, 7.05, 7.06, 7.07},
     {5.0, 0.007, 0.00701, 0.00702, 0.00703, 0.00704, 0.00705, 7.06, 7.07},
     Unit::Seconds},
    {"values that are not numbers leave the time standing",
     {10.0, kNaN, kInf, -kInf, 10.0167},
     {10.0, 10.0, 10.0, 10.0, 10.0167},
     Unit::Seconds},
};

TEST(HostTime, ReadsEitherUnitAsSeconds) {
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

TEST(HostTime, EachInstanceDecidesForItself) {
  Wexa_Plixet seconds, milliseconds;
  for (int frame = 0; frame < 3; ++frame) {
    seconds.SetTime(20.0 + frame / 60.0);
    milliseconds.SetTime((20.0 + frame / 60.0) * 1000.0);
  }
  EXPECT_EQ(seconds.GetHostTimeUnit(), Unit::Seconds);
  EXPECT_EQ(milliseconds.GetHostTimeUnit(), Unit::Milliseconds);
  EXPECT_NEAR(seconds.GetHostTime(), milliseconds.GetHostTime(), 1e-12);
}

TEST(DemoClock, FollowsHostTimeSentInMilliseconds) {
  if (!ffglqs::DemoClockEnabled()) GTEST_SKIP() << "runs with FX_DEMO_CLOCK set";
  Wexa_Plixet plugin;
  const double sent[] = {4096.0 * 1000.0 + 4500.0, 4096.0 * 1000.0 + 4516.0, 4096.0 * 1000.0 + 4532.0};
  for (double ms : sent) {
    plugin.SetTime(ms);
    plugin.UpdateClock();
  }
  EXPECT_FLOAT_EQ(plugin.GetTime(), 4.532f);
  EXPECT_NEAR(plugin.GetDeltaTime(), 0.016f, 1e-4f);
}

}  // namespace
