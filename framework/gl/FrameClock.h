// The frame's clocks: the interval between frames, measured once per frame from the host
// time, and the bars counted for the beat clock.
#pragma once

#include <algorithm>

#include "framework/gl/Units.h"

namespace quor {

// The one place the interval's bounds apply; effect memory's state step uses it too.
inline double ClampFrameInterval(double seconds) {
  return std::clamp(seconds, kShortestFrameInterval, kLongestFrameInterval);
}

class FrameClock {
 public:
  // Measures the interval since the last update at host time t: 1/60 s when there is no
  // valid previous time (the first frame, a restart, or time that went back).
  float Update(double t) {
    double dt = kDefaultFrameInterval;
    if (last_ >= 0.0 && last_ < t) dt = ClampFrameInterval(t - last_);
    last_ = t;
    interval_ = static_cast<float>(dt);
    return interval_;
  }
  // The next update has no previous time (the fields were made again), the interval stays.
  void Restart() { last_ = -1.0; }
  float Interval() const { return interval_; }

 private:
  double last_ = -1.0;
  float interval_ = static_cast<float>(kDefaultFrameInterval);
};

// Bars counted from the host's bar phase, for the beat clock: a phase that falls by more
// than half a bar since the last frame starts the next bar.
class BeatCounter {
 public:
  void Advance(float phase) {
    if ((last_ - 0.5f) > phase) count_ += 1.f;
    last_ = phase;
  }
  float Bars() const { return count_; }

 private:
  float count_ = 0.f;
  float last_ = 0.f;
};

}  // namespace quor
