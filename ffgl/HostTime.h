// The host's set-time value, read as seconds whichever unit the host sends. FFGL leaves
// the unit open: some hosts send seconds, the most used commercial host sends
// milliseconds. The unit shows in the steps between consecutive values, so an instance
// decides it from them and every consumer sees seconds.
//
// The time a consumer sees moves by the host's step read in the unit of the moment, so it is
// continuous whatever is decided: a change of decision changes how the next steps are read,
// never where the time stands (the difference is carried as an offset). The first value
// cannot tell its unit and is taken as seconds; a host in milliseconds therefore sees its
// time offset by a constant, which no consumer notices (they use differences, or the time
// modulo a period). The time is never negative: consumers read a negative time as none.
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
  // The unit is decided, and a decision changed, only after this many telling steps in a row
  // that agree, so that a pause or one odd step never decides it alone.
  static constexpr int kAgreeingSteps = 6;
  // Before the decision the reading is a guess: the first telling step sets it, and this many
  // agreeing steps that say otherwise change it. A seconds host whose first step is a stall
  // runs slow for this many frames, no more.
  static constexpr int kStepsToChangeGuess = 2;

  // Takes one set-time value and answers the host time in seconds. The first value is taken
  // as seconds; every later one moves the time by its step read in the unit of the moment.
  // Steps that tell nothing (standing still, going back, leaping far) are read in the unit of
  // the moment too. A value that is not finite is ignored: the previous time stands; so is a
  // negative value before the first one taken (hosts send garbage before their first frame).
  // A step back that would take the time below zero starts it again from the value.
  double Read(double value);

  double Seconds() const { return seconds_; }
  // How steps are read now: the decision, or before it the guess.
  Unit GetUnit() const { return unit_; }
  // Whether agreeing steps have decided the unit yet.
  bool Decided() const { return decided_; }

 private:
  double seconds_ = 0.0;
  double previous_ = 0.0;
  double offset_ = 0.0;  // seconds_ = previous_ read in unit_, plus offset_
  bool havePrevious_ = false;
  bool decided_ = false;
  Unit unit_ = Unit::Seconds;
  bool guessed_ = false;       // a step has told something
  Unit told_ = Unit::Seconds;  // what the last telling step said
  int agreeing_ = 0;           // telling steps in a row that said told_
};

}  // namespace ffgl
