// The host's set-time value, read as seconds whichever unit the host sends. FFGL leaves
// the unit open: some hosts send seconds, the most used commercial host sends
// milliseconds. The unit shows in the steps between consecutive values, so an instance
// decides it from them and every consumer sees seconds.
#pragma once

namespace ffgl {

class HostTime {
 public:
  enum class Unit { Seconds, Milliseconds };

  // A step of 1 or more can only be milliseconds in a playing host (a host in seconds
  // moves a whole second in one frame only after a pause); a step below 1 is seconds.
  static constexpr double kMillisecondStep = 1.0;
  // Steps larger than this tell nothing: a seek, or garbage sent before the first frame
  // (hosts have been seen to send values such as -6.3e66).
  static constexpr double kLargestTellingStep = 1.0e5;
  // A decision changes only after this many consecutive steps that contradict it, so a
  // pause or one odd step never flips it.
  static constexpr int kStepsToChange = 6;

  // Takes one set-time value and answers the host time in seconds. Until the first step
  // that tells, the value is taken as seconds. A value that is not finite is ignored:
  // the previous time stands.
  double Read(double value);

  double Seconds() const { return seconds_; }
  Unit GetUnit() const { return unit_; }
  // Whether a step has told the unit yet.
  bool Decided() const { return decided_; }

 private:
  double seconds_ = 0.0;
  double previous_ = 0.0;
  bool havePrevious_ = false;
  bool decided_ = false;
  Unit unit_ = Unit::Seconds;
  int contradictions_ = 0;
};

}  // namespace ffgl
