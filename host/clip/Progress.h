// Progress of a long render on the standard error stream: one line that updates
// in place on a terminal, a plain line every few seconds otherwise, nothing when quiet.
#pragma once

#include <chrono>
#include <string>

namespace quorhost::clip {

class Progress {
 public:
  Progress(bool quiet, long total, std::string unit);
  // `done` units so far; cheap to call every frame.
  void update(long done);
  // Ends the updating line.
  void finish();
  double elapsedSeconds() const;

 private:
  void print(long done, bool force);

  bool quiet_, terminal_;
  long total_;
  std::string unit_;
  std::chrono::steady_clock::time_point start_, last_;
  bool printed_ = false;
  long done_ = 0;
};

}  // namespace quorhost::clip
