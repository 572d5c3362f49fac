#include "host/clip/Progress.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace quorhost::clip {
namespace {

constexpr double kTerminalInterval = 0.2;  // seconds between redraws of the line
constexpr double kPlainInterval = 5.0;     // seconds between lines in a log

std::string Clock(double seconds) {
  const long s = static_cast<long>(seconds + 0.5);
  char text[32];
  std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
  return text;
}

}  // namespace

Progress::Progress(bool quiet, long total, std::string unit)
    : quiet_(quiet),
      terminal_(isatty(STDERR_FILENO) != 0),
      total_(total),
      unit_(std::move(unit)),
      start_(std::chrono::steady_clock::now()),
      last_(start_) {}

double Progress::elapsedSeconds() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

void Progress::update(long done) {
  done_ = done;
  if (quiet_) return;
  const double since = std::chrono::duration<double>(std::chrono::steady_clock::now() - last_).count();
  if (since >= (terminal_ ? kTerminalInterval : kPlainInterval)) print(done, false);
}

void Progress::print(long done, bool) {
  last_ = std::chrono::steady_clock::now();
  const double elapsed = elapsedSeconds();
  const double rate = elapsed > 0.0 ? static_cast<double>(done) / elapsed : 0.0;
  const long total = std::max(total_, done);
  const std::string left = rate > 0.0 ? Clock(static_cast<double>(total - done) / rate) : "?";
  char line[160];
  std::snprintf(line, sizeof line, "%ld/%ld %s  %.1f fps  %s left", done, total, unit_.c_str(), rate, left.c_str());
  if (terminal_)
    std::fprintf(stderr, "\r%-70s", line);
  else
    std::fprintf(stderr, "%s\n", line);
  std::fflush(stderr);
  printed_ = true;
}

void Progress::finish() {
  if (quiet_) return;
  if (terminal_ && printed_) {
    print(done_, true);
    std::fputc('\n', stderr);
  }
}

}  // namespace quorhost::clip
