// The frame interval: seconds between frames, measured once per frame from the host time.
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

}  // namespace quor
