// The pass timer: one GL_TIME_ELAPSED query per timing bucket, summed over 30 frames and printed
// as a "passes ms:" line. Reading the results waits for the GPU, so it is a diagnostic mode only.
#include <GL/glew.h>

#include <cstdlib>

#include "diagnostics/PerfMonitor.h"

namespace quor::diag {

const char* const kBucketNames[kBucketCount] = {"stab", "fields", "hist", "pre", "state", "main", "blit", "debris"};

namespace {

constexpr std::uint64_t kReportFrames = 30;

struct PassTimerState {
  bool on = false;
  bool queriesMade = false;
  GLuint queries[kBucketCount] = {};
  bool pending[kBucketCount] = {};
  double accumulated[kBucketCount] = {};  // milliseconds since the last report
  int openBucket = -1;
  std::uint64_t frameCounter = 0;
  std::FILE* stream = nullptr;  // nullptr: the standard error stream
};

// Read once, when the library is loaded.
PassTimerState g_timer = [] {
  PassTimerState state;
  state.on = std::getenv("FX_PASS_TIMES") != nullptr;
  return state;
}();

void CloseOpenBucket() {
  if (g_timer.openBucket < 0) return;
  glEndQuery(GL_TIME_ELAPSED);
  g_timer.openBucket = -1;
}

}  // namespace

bool PassTimerOn() { return g_timer.on; }

void PassTimerHook(int bucket) {
  if (!g_timer.on || bucket < 0 || bucket >= kBucketCount) return;
  if (!g_timer.queriesMade) {
    glGenQueries(kBucketCount, g_timer.queries);
    g_timer.queriesMade = true;
  }
  CloseOpenBucket();
  glBeginQuery(GL_TIME_ELAPSED, g_timer.queries[bucket]);
  g_timer.pending[bucket] = true;
  g_timer.openBucket = bucket;
}

void PassTimerReport() {
  if (!g_timer.on) return;
  CloseOpenBucket();
  for (int k = 0; k < kBucketCount; ++k) {
    if (!g_timer.pending[k]) continue;
    GLuint64 ns = 0;
    glGetQueryObjectui64v(g_timer.queries[k], GL_QUERY_RESULT, &ns);
    g_timer.accumulated[k] += static_cast<double>(ns) / 1e6;
    g_timer.pending[k] = false;
  }
  g_timer.frameCounter += 1;
  if (g_timer.frameCounter % kReportFrames != 0) return;
  double ms[kBucketCount];
  for (int k = 0; k < kBucketCount; ++k) {
    ms[k] = g_timer.accumulated[k] / static_cast<double>(kReportFrames);
    g_timer.accumulated[k] = 0.0;
  }
  std::FILE* out = g_timer.stream ? g_timer.stream : stderr;
  std::fprintf(out, "passes ms: stab %.3f fields %.3f hist %.3f pre %.3f state %.3f main %.3f blit %.3f debris %.3f\n",
               ms[0], ms[1], ms[2], ms[3], ms[4], ms[5], ms[6], ms[7]);
  std::fflush(out);
}

void SetPassTimerForTesting(bool on, std::FILE* stream) {
  PassTimerState fresh;
  fresh.on = on;
  fresh.stream = stream;
  g_timer = fresh;
}

}  // namespace quor::diag
