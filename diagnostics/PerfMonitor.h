// Diagnostics: the per-instance performance log and the process-wide pass timer.
// Neither ever fails a frame or changes what is drawn.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace quor::diag {

// Seconds from a monotonic clock with nanosecond resolution. Tests replace it.
using ClockFn = double (*)();
double MonotonicSeconds();
void SetClockForTesting(ClockFn clock);  // nullptr restores the real clock

// Per-instance performance monitor (a member of the framework object).
struct PerfMonitor {
  bool active = false;
  bool queriesMade = false;
  unsigned queries[8] = {};  // slot i: begin 2i, end 2i + 1
  bool pending[4] = {};
  std::int32_t ringIndex = 0;
  double nextCheck = 0.0;
  double nextWrite = 0.0;
  double intervalStart = 0.0;
  double frameStart = 0.0;
  double cpuTotal = 0.0, cpuMax = 0.0;  // milliseconds
  double gpuTotal = 0.0, gpuMax = 0.0;  // milliseconds
  std::int32_t cpuCount = 0, gpuCount = 0;
  std::string logFolder;
};

// Called by the frame pipeline, on the render thread with the instance's context current.
void PerfPoll(PerfMonitor& monitor);
void PerfRecord(PerfMonitor& monitor, const char* pluginName, std::int32_t width, std::int32_t height,
                float renderScale);
void PerfReleaseTimestamps(PerfMonitor& monitor);

// Pass timer: GL_TIME_ELAPSED per timing bucket, reported every 30 frames on stderr.
constexpr int kBucketCount = 8;
extern const char* const kBucketNames[kBucketCount];
bool PassTimerOn();
void PassTimerHook(int bucket);
void PassTimerReport();

// Folders searched for the "perf_on" marker, in search order. Each ends with the folder separator.
const std::vector<std::string>& CandidateFolders();

// One log line (newline included) for the interval of `monitor` that ends at `now`, stamped with
// `stamp`. The plug-in name is read up to its 16th character; nullptr gives an empty name.
std::string FormatPerfLine(const PerfMonitor& monitor, double now, const char* stamp, const char* pluginName,
                           std::int32_t width, std::int32_t height, float renderScale);

// ---- Testing hooks --------------------------------------------------------------------------
// Forgets the process-wide log state: the switch result, the evaluation time, the documents
// folder and the candidate list, so that the next poll looks at the environment afresh.
void ResetPerfLogForTesting();
// Replaces the GL_QUERY_RESULT_AVAILABLE read of the timestamp ring; nullptr restores GL's answer.
using QueryReadyFn = bool (*)(unsigned query);
void SetQueryReadyForTesting(QueryReadyFn ready);
// Switches the pass timer on or off, clears its sums, counter and open bucket, and forgets its
// query objects (they belonged to an earlier context). Reports go to `stream`, nullptr = stderr.
void SetPassTimerForTesting(bool on, std::FILE* stream = nullptr);

}  // namespace quor::diag
