// Host clocks as hosts run them, through HostTime: whatever the unit, the frame rate, a stall,
// a pause, a loop, a decision taken again or garbage before the first frame, the time the
// effect sees never moves by more than the host's own step and is never negative, and the
// frame interval it gives the physics follows the host's frame rate. A leap is what breaks an
// effect with history or state (it takes it for a seek and starts afresh) and its physics (a
// frame interval out of all proportion); a negative time reads as "no time" to the frame
// interval, which then stays at 1/60 s whatever the host's rate.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "ffgl/HostTime.h"
#include "framework/gl/FrameClock.h"

namespace {

using ffgl::HostTime;
using Unit = HostTime::Unit;

// A host's clock in seconds, built step by step.
class Clock {
 public:
  explicit Clock(double start) : seconds_{start} {}
  // A host that sends one value of garbage before its clock starts at `start`.
  static Clock AfterGarbage(double garbage, double start) {
    Clock clock(garbage);
    clock.seconds_.push_back(start);
    return clock;
  }
  Clock& Run(double fps, int frames) {
    for (int i = 0; i < frames; ++i) seconds_.push_back(seconds_.back() + 1.0 / fps);
    return *this;
  }
  Clock& Step(double seconds) {
    seconds_.push_back(seconds_.back() + seconds);
    return *this;
  }
  Clock& JumpTo(double seconds) {
    seconds_.push_back(seconds);
    return *this;
  }
  std::vector<double> Seconds() const { return seconds_; }

 private:
  std::vector<double> seconds_;
};

struct Trace {
  const char* host;
  Unit sends;
  std::vector<double> clock;  // seconds, one value a frame
  Unit readAtEnd;
  // The effect's time per second of the host's once decided: 1, except for a host whose steps
  // look like the other unit's.
  double rateAtEnd;
  // The first value is garbage: the step out of it is a seek, and the leap allowed.
  bool garbageFirst = false;
};

const Trace kTraces[] = {
    {"seconds at 60 fps", Unit::Seconds, Clock(57.9452).Run(60, 120).Seconds(), Unit::Seconds, 1.0},
    {"milliseconds at 60 fps", Unit::Milliseconds, Clock(57.9452).Run(60, 120).Seconds(), Unit::Milliseconds, 1.0},
    {"seconds at 30 fps", Unit::Seconds, Clock(0.0).Run(30, 60).Seconds(), Unit::Seconds, 1.0},
    {"milliseconds at 30 fps, an hour into the show", Unit::Milliseconds, Clock(3600.0).Run(30, 60).Seconds(),
     Unit::Milliseconds, 1.0},
    // A whole second a frame in seconds is a millisecond a frame at 1000 fps: no step tells
    // them apart, and the smaller reading wins. The time runs slow; it never leaps.
    {"seconds at 1 fps", Unit::Seconds, Clock(10.0).Run(1, 20).Seconds(), Unit::Milliseconds, 0.001},
    {"milliseconds at 1 fps", Unit::Milliseconds, Clock(10.0).Run(1, 20).Seconds(), Unit::Milliseconds, 1.0},
    {"seconds, the first step a stall of 2.5 s", Unit::Seconds, Clock(5.0).Step(2.5).Run(60, 60).Seconds(),
     Unit::Seconds, 1.0},
    {"milliseconds, the first step a stall of 2.5 s", Unit::Milliseconds, Clock(5.0).Step(2.5).Run(60, 60).Seconds(),
     Unit::Milliseconds, 1.0},
    {"seconds, a pause of five minutes", Unit::Seconds, Clock(20.0).Run(60, 30).Step(300.0).Run(60, 30).Seconds(),
     Unit::Seconds, 1.0},
    {"milliseconds, a pause of five minutes", Unit::Milliseconds,
     Clock(20.0).Run(60, 30).Step(300.0).Run(60, 30).Seconds(), Unit::Milliseconds, 1.0},
    {"seconds, a loop point jumping back", Unit::Seconds, Clock(10.0).Run(60, 60).JumpTo(2.0).Run(60, 60).Seconds(),
     Unit::Seconds, 1.0},
    {"milliseconds, a loop point jumping back", Unit::Milliseconds,
     Clock(10.0).Run(60, 60).JumpTo(2.0).Run(60, 60).Seconds(), Unit::Milliseconds, 1.0},
    // A host loading its first clips: seven stalls of 1.5 s decide milliseconds, then the show
    // runs at 60 fps and decides seconds again.
    {"seconds, the unit decided again mid-run", Unit::Seconds, Clock(100.0).Run(1 / 1.5, 7).Run(60, 60).Seconds(),
     Unit::Seconds, 1.0},
    // ... and then a loop back near the start: the offset carried through the two decisions
    // would take the time below zero.
    {"seconds, the unit decided again, then a loop back to 2 s", Unit::Seconds,
     Clock(100.0).Run(1 / 1.5, 7).Run(60, 60).JumpTo(2.0).Run(30, 60).Seconds(), Unit::Seconds, 1.0},
    // Garbage before the first frame costs that frame, no more.
    {"milliseconds, -5000 before the first frame", Unit::Milliseconds,
     Clock::AfterGarbage(-5.0, 1.0).Run(30, 60).Seconds(), Unit::Milliseconds, 1.0, true},
    {"seconds, -5 before the first frame", Unit::Seconds, Clock::AfterGarbage(-5.0, 0.0).Run(30, 60).Seconds(),
     Unit::Seconds, 1.0, true},
    {"milliseconds, -6.3e66 before the first frame", Unit::Milliseconds,
     Clock::AfterGarbage(-6.3e63, 1.0).Run(30, 60).Seconds(), Unit::Milliseconds, 1.0, true},
    {"milliseconds, 1e300 before the first frame", Unit::Milliseconds,
     Clock::AfterGarbage(1e297, 1.0).Run(30, 60).Seconds(), Unit::Milliseconds, 1.0, true},
    {"seconds, not a number before the first frame", Unit::Seconds,
     Clock::AfterGarbage(std::nan(""), 3.0).Run(30, 60).Seconds(), Unit::Seconds, 1.0, true},
};

// Frames a bad first value may cost: the garbage frame itself and the one that finds the unit.
constexpr std::size_t kFramesGarbageMayCost = 2;
// Frames at the end of every trace that run at one steady rate.
constexpr std::size_t kSteadyFramesAtEnd = 10;

TEST(HostTimeTraces, TheEffectsTimeNeverMovesByMoreThanTheHostsStep) {
  for (const Trace& trace : kTraces) {
    SCOPED_TRACE(trace.host);
    const double perSecond = trace.sends == Unit::Milliseconds ? 1000.0 : 1.0;
    HostTime time;
    quor::FrameClock clock;
    std::vector<double> seen;
    std::vector<double> intervals;
    for (double t : trace.clock) {
      seen.push_back(time.Read(t * perSecond));
      intervals.push_back(clock.Update(seen.back()));
    }

    int leaps = 0;
    for (std::size_t i = trace.garbageFirst ? 2 : 1; i < seen.size(); ++i) {
      const double hostStep = std::abs(trace.clock[i] - trace.clock[i - 1]);
      const double effectStep = std::abs(seen[i] - seen[i - 1]);
      // The allowance covers rounding of values up to an hour of milliseconds, nothing more.
      if (effectStep > hostStep + 1e-9 && ++leaps <= 3) {
        ADD_FAILURE() << "frame " << i << ": the host stepped " << hostStep << " s, the effect's time "
                      << seen[i] - seen[i - 1] << " s (from " << seen[i - 1] << " to " << seen[i] << ")";
      }
    }
    EXPECT_EQ(leaps, 0) << "frames where the effect's time leapt";
    for (std::size_t i = kFramesGarbageMayCost; i < seen.size(); ++i) {
      if (seen[i] < 0.0) {
        ADD_FAILURE() << "frame " << i << ": the effect's time is " << seen[i] << " s";
        break;
      }
    }
    for (std::size_t i = seen.size() - kSteadyFramesAtEnd; i < seen.size(); ++i) {
      const double hostStep = trace.clock[i] - trace.clock[i - 1];
      EXPECT_NEAR(intervals[i], quor::ClampFrameInterval(trace.rateAtEnd * hostStep), 1e-6)
          << "frame " << i << ": the frame interval the physics gets";
    }
    EXPECT_TRUE(time.Decided());
    EXPECT_EQ(time.GetUnit(), trace.readAtEnd);
    const std::size_t last = seen.size() - 1;
    EXPECT_NEAR(seen[last] - seen[last - 1], trace.rateAtEnd * (trace.clock[last] - trace.clock[last - 1]), 1e-9)
        << "the effect's time per host step at the end";
  }
}

}  // namespace
