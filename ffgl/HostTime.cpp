#include "ffgl/HostTime.h"

#include <cmath>

namespace ffgl {

double HostTime::Read(double value) {
  if (!std::isfinite(value)) return seconds_;
  if (havePrevious_) {
    const double step = value - previous_;
    // Standing still, going back and leaping far say nothing about the unit.
    if (step > 0.0 && step <= kLargestTellingStep) {
      const Unit told = step >= kMillisecondStep ? Unit::Milliseconds : Unit::Seconds;
      if (!decided_) {
        decided_ = true;
        unit_ = told;
      } else if (told == unit_) {
        contradictions_ = 0;
      } else if (++contradictions_ >= kStepsToChange) {
        unit_ = told;
        contradictions_ = 0;
      }
    }
  }
  previous_ = value;
  havePrevious_ = true;
  seconds_ = unit_ == Unit::Milliseconds ? value / 1000.0 : value;
  return seconds_;
}

}  // namespace ffgl
