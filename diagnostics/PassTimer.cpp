// The pass timer: one GL_TIME_ELAPSED query per timing bucket, summed over 30 frames and printed
// as a "passes ms:" line. Reading the results waits for the GPU, so it is a diagnostic mode only.
#include <GL/glew.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#include "diagnostics/PerfMonitor.h"
#include "ffgl/ContextIdentity.h"

namespace quor::diag {

const char* const kBucketNames[kBucketCount] = {"stab", "fields", "hist", "pre", "state", "main", "blit", "debris"};

namespace {

constexpr std::uint64_t kReportFrames = 30;

// One per GL context: query objects belong to the context that made them, and hosts may draw
// several contexts from several threads at once. Only the thread drawing in a context touches
// its record, so the records need no lock of their own; the list does.
struct ContextTimer {
  ffgl::ContextId context = 0;
  bool queriesMade = false;
  GLuint queries[kBucketCount] = {};
  bool pending[kBucketCount] = {};
  double accumulated[kBucketCount] = {};  // milliseconds since the last report
  int openBucket = -1;
  std::uint64_t frameCounter = 0;
};

struct PassTimerState {
  bool on = false;
  std::FILE* stream = nullptr;  // nullptr: the standard error stream
  std::mutex mutex;
  std::vector<std::unique_ptr<ContextTimer>> contexts;
};

PassTimerState& Timer() {
  // Read once, when the library is loaded (the first use comes from static initialisation).
  static auto* state = [] {
    auto* made = new PassTimerState();
    made->on = std::getenv("FX_PASS_TIMES") != nullptr;
    return made;
  }();
  return *state;
}
[[maybe_unused]] const bool g_readAtLoad = Timer().on;

ContextTimer& CurrentTimer() {
  PassTimerState& timer = Timer();
  const ffgl::ContextId context = ffgl::ActiveContextId();
  std::lock_guard<std::mutex> lock(timer.mutex);
  for (auto& entry : timer.contexts) {
    if (entry->context == context) return *entry;
  }
  timer.contexts.push_back(std::make_unique<ContextTimer>());
  timer.contexts.back()->context = context;
  return *timer.contexts.back();
}

void CloseOpenBucket(ContextTimer& timer) {
  if (timer.openBucket < 0) return;
  glEndQuery(GL_TIME_ELAPSED);
  timer.openBucket = -1;
}

}  // namespace

bool PassTimerOn() { return Timer().on; }

void PassTimerHook(int bucket) {
  if (!Timer().on || bucket < 0 || bucket >= kBucketCount) return;
  ContextTimer& timer = CurrentTimer();
  if (!timer.queriesMade) {
    glGenQueries(kBucketCount, timer.queries);
    timer.queriesMade = true;
  }
  CloseOpenBucket(timer);
  glBeginQuery(GL_TIME_ELAPSED, timer.queries[bucket]);
  timer.pending[bucket] = true;
  timer.openBucket = bucket;
}

void PassTimerReport() {
  if (!Timer().on) return;
  ContextTimer& timer = CurrentTimer();
  CloseOpenBucket(timer);
  for (int k = 0; k < kBucketCount; ++k) {
    if (!timer.pending[k]) continue;
    GLuint64 ns = 0;
    glGetQueryObjectui64v(timer.queries[k], GL_QUERY_RESULT, &ns);
    timer.accumulated[k] += static_cast<double>(ns) / 1e6;
    timer.pending[k] = false;
  }
  timer.frameCounter += 1;
  if (timer.frameCounter % kReportFrames != 0) return;
  double ms[kBucketCount];
  for (int k = 0; k < kBucketCount; ++k) {
    ms[k] = timer.accumulated[k] / static_cast<double>(kReportFrames);
    timer.accumulated[k] = 0.0;
  }
  std::FILE* out = Timer().stream ? Timer().stream : stderr;
  std::fprintf(out, "passes ms: stab %.3f fields %.3f hist %.3f pre %.3f state %.3f main %.3f blit %.3f debris %.3f\n",
               ms[0], ms[1], ms[2], ms[3], ms[4], ms[5], ms[6], ms[7]);
  std::fflush(out);
}

void SetPassTimerForTesting(bool on, std::FILE* stream) {
  PassTimerState& timer = Timer();
  std::lock_guard<std::mutex> lock(timer.mutex);
  timer.on = on;
  timer.stream = stream;
  timer.contexts.clear();
}

}  // namespace quor::diag
