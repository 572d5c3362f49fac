#include "ffgl/HostTime.h"

#include <cmath>

namespace ffgl {
namespace {

double InSeconds(double value, HostTime::Unit unit) {
  return unit == HostTime::Unit::Milliseconds ? value / 1000.0 : value;
}

}  // namespace

double HostTime::Read(double value) {
  if (!std::isfinite(value)) return seconds_;
  if (havePrevious_) {
    const double step = value - previous_;
    // Standing still, going back and leaping far say nothing about the unit.
    if (step > 0.0 && step <= kLargestTellingStep) {
      const Unit told = step >= kMillisecondStep ? Unit::Milliseconds : Unit::Seconds;
      agreeing_ = told == told_ ? agreeing_ + 1 : 1;
      told_ = told;
      Unit reading = unit_;
      if (!guessed_) {
        guessed_ = true;
        reading = told;
      } else if (told != unit_ && agreeing_ >= (decided_ ? kAgreeingSteps : kStepsToChangeGuess)) {
        reading = told;
      }
      if (agreeing_ >= kAgreeingSteps) decided_ = true;
      if (reading != unit_) {
        // This step and the next are read anew; where the time stands does not change.
        offset_ = seconds_ - InSeconds(previous_, reading);
        unit_ = reading;
      }
    }
  }
  previous_ = value;
  havePrevious_ = true;
  seconds_ = InSeconds(value, unit_) + offset_;
  return seconds_;
}

}  // namespace ffgl
