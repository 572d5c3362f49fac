// Host clocks as hosts run them, through HostTime: whatever the unit, the frame rate, a stall,
// a pause, a loop or a decision taken again, the time the effect sees never moves by more than
// the host's own step. A leap is what breaks an effect with history or state (it takes it for
// a seek and starts afresh) and its physics (a frame interval out of all proportion).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "ffgl/HostTime.h"

namespace {

using ffgl::HostTime;
using Unit = HostTime::Unit;

// A host's clock in seconds, built step by step.
class Clock {
 public:
  explicit Clock(double start) : seconds_{start} {}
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
};

TEST(HostTimeTraces, TheEffectsTimeNeverMovesByMoreThanTheHostsStep) {
  for (const Trace& trace : kTraces) {
    SCOPED_TRACE(trace.host);
    const double perSecond = trace.sends == Unit::Milliseconds ? 1000.0 : 1.0;
    HostTime time;
    std::vector<double> seen;
    for (double t : trace.clock) seen.push_back(time.Read(t * perSecond));

    int leaps = 0;
    for (std::size_t i = 1; i < seen.size(); ++i) {
      const double hostStep = std::abs(trace.clock[i] - trace.clock[i - 1]);
      const double effectStep = std::abs(seen[i] - seen[i - 1]);
      // The allowance covers rounding of values up to an hour of milliseconds, nothing more.
      if (effectStep > hostStep + 1e-9 && ++leaps <= 3) {
        ADD_FAILURE() << "frame " << i << ": the host stepped " << hostStep << " s, the effect's time "
                      << seen[i] - seen[i - 1] << " s (from " << seen[i - 1] << " to " << seen[i] << ")";
      }
    }
    EXPECT_EQ(leaps, 0) << "frames where the effect's time leapt";
    EXPECT_TRUE(time.Decided());
    EXPECT_EQ(time.GetUnit(), trace.readAtEnd);
    const std::size_t last = seen.size() - 1;
    EXPECT_NEAR(seen[last] - seen[last - 1], trace.rateAtEnd * (trace.clock[last] - trace.clock[last - 1]), 1e-9)
        << "the effect's time per host step at the end";
  }
}

}  // namespace
