#include "ffgl/HostTime.h"

#include <algorithm>
#include <cmath>

namespace ffgl {
namespace {

double InSeconds(double value, HostTime::Unit unit) {
  return unit == HostTime::Unit::Milliseconds ? value / 1000.0 : value;
}

}  // namespace

double HostTime::Read(double value) {
  if (!std::isfinite(value)) return seconds_;
  // Garbage before the first frame must not become the start: every later time is read from
  // it, and a start of -5000 in a host of milliseconds kept the time negative for an hour.
  if (!havePrevious_ && value < 0.0) return seconds_;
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
  if (seconds_ < 0.0) {
    // A jump back after the unit was decided again can take the carried offset below zero,
    // where the frame interval and effect memory read "no time". A jump back is a seek to
    // them anyway: the time starts again from the value (or from 0).
    offset_ = std::max(0.0, -InSeconds(value, unit_));
    seconds_ = InSeconds(value, unit_) + offset_;
  }
  return seconds_;
}

}  // namespace ffgl
