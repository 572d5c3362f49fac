// The performance log: switch evaluation, CPU and GPU frame timing, and the 5-second log line.
#include "diagnostics/PerfMonitor.h"

#include <GL/glew.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iterator>
#include <mutex>

#include "diagnostics/PerfPlatform.h"
#include "ffgl/ContextIdentity.h"

namespace quor::diag {
namespace {

constexpr double kCheckPeriod = 3.0;      // seconds between re-reads of the switch
constexpr double kEvaluationSlack = 10.0;  // an evaluation time further ahead is stale
constexpr double kWritePeriod = 5.0;       // seconds covered by one log line
constexpr int kRingSlots = 4;
constexpr const char* kLogName = "perf.log";
constexpr const char* kMarkerName = "perf_on";

ClockFn g_clock = nullptr;
QueryReadyFn g_queryReady = nullptr;

// Process-wide result of the last switch evaluation, shared by every instance. Instances drawn
// from several threads reach it at most every 3 seconds each, under this lock; the frames in
// between never touch it.
std::mutex g_switchMutex;

struct LogSwitch {
  bool enabled = false;
  std::string chosenFolder;
  std::string markerPath;  // reused, so that an evaluation allocates only the first time
  double nextEvaluation = 0.0;
};

LogSwitch& Switch() {
  static LogSwitch state;
  return state;
}

struct FolderList {
  bool documentsLooked = false;
  std::string documents;
  std::vector<std::string> folders;
};

FolderList& Folders() {
  static FolderList list;
  return list;
}

const std::vector<std::string>& CandidateFoldersLocked() {
  FolderList& list = Folders();
  if (!list.folders.empty()) return list.folders;
  if (!list.documentsLooked) {
    list.documentsLooked = true;
    list.documents = platform::QueryDocumentsFolder();
  }
  if (!list.documents.empty()) list.folders.push_back(platform::DocumentsCandidate(list.documents));
  platform::AppendFallbackFolders(list.folders);
  return list.folders;
}

void EvaluateSwitch(LogSwitch& state, double now) {
  state.nextEvaluation = now + kCheckPeriod;
  state.enabled = std::getenv("FX_PERF") != nullptr;
  state.chosenFolder.clear();
  const std::vector<std::string>& folders = CandidateFoldersLocked();
  for (const std::string& folder : folders) {
    state.markerPath.assign(folder);
    state.markerPath += kMarkerName;
    if (platform::EntryExists(state.markerPath)) {
      state.enabled = true;
      state.chosenFolder = folder;
      break;
    }
  }
  // Switched on by the environment alone: the first candidate, or the working directory.
  if (state.enabled && state.chosenFolder.empty() && !folders.empty()) state.chosenFolder = folders.front();
}

void RestartInterval(PerfMonitor& monitor, double now) {
  monitor.cpuTotal = monitor.cpuMax = 0.0;
  monitor.gpuTotal = monitor.gpuMax = 0.0;
  monitor.cpuCount = monitor.gpuCount = 0;
  monitor.intervalStart = now;
  monitor.nextWrite = now + kWritePeriod;
}

bool QueryReady(GLuint query) {
  if (g_queryReady) return g_queryReady(query);
  GLint available = 0;
  glGetQueryObjectiv(query, GL_QUERY_RESULT_AVAILABLE, &available);
  return available != 0;
}

// Collects every finished slot of the ring without waiting, then opens this frame's slot.
void StartGpuFrame(PerfMonitor& monitor) {
  if (!monitor.queriesMade) {
    glGenQueries(2 * kRingSlots, monitor.queries);
    monitor.queriesMade = true;
    std::fill(std::begin(monitor.pending), std::end(monitor.pending), false);
    monitor.ringIndex = 0;
  }
  for (int slot = 0; slot < kRingSlots; ++slot) {
    if (!monitor.pending[slot] || !QueryReady(monitor.queries[2 * slot + 1])) continue;
    GLuint64 begin = 0, end = 0;
    glGetQueryObjectui64v(monitor.queries[2 * slot], GL_QUERY_RESULT, &begin);
    glGetQueryObjectui64v(monitor.queries[2 * slot + 1], GL_QUERY_RESULT, &end);
    monitor.pending[slot] = false;
    if (end <= begin) continue;
    const double ms = static_cast<double>(end - begin) / 1e6;
    monitor.gpuCount += 1;
    monitor.gpuTotal += ms;
    monitor.gpuMax = std::max(monitor.gpuMax, ms);
  }
  // A slot still waiting from four frames ago leaves this frame without a GPU sample.
  if (!monitor.pending[monitor.ringIndex]) glQueryCounter(monitor.queries[2 * monitor.ringIndex], GL_TIMESTAMP);
}

}  // namespace

double MonotonicSeconds() {
  if (g_clock) return g_clock();
  const auto since = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count()) / 1e9;
}

void SetClockForTesting(ClockFn clock) { g_clock = clock; }

void SetQueryReadyForTesting(QueryReadyFn ready) { g_queryReady = ready; }

const std::vector<std::string>& CandidateFolders() {
  std::lock_guard<std::mutex> lock(g_switchMutex);
  return CandidateFoldersLocked();
}

void ResetPerfLogForTesting() {
  std::lock_guard<std::mutex> lock(g_switchMutex);
  Switch() = LogSwitch{};
  Folders() = FolderList{};
}

void PerfPoll(PerfMonitor& monitor) {
  const double now = MonotonicSeconds();
  if (now < monitor.nextCheck) {
    if (!monitor.active) return;
  } else {
    monitor.nextCheck = now + kCheckPeriod;
    bool enabled = false;
    {
      std::lock_guard<std::mutex> lock(g_switchMutex);
      LogSwitch& state = Switch();
      if (now >= state.nextEvaluation || state.nextEvaluation - now > kEvaluationSlack) EvaluateSwitch(state, now);
      monitor.logFolder = state.chosenFolder;
      enabled = state.enabled;
    }
    if (!enabled) {
      monitor.active = false;
      return;
    }
    if (!monitor.active) {
      RestartInterval(monitor, now);
      monitor.active = true;
    }
  }
  monitor.frameStart = now;
  StartGpuFrame(monitor);
}

std::string FormatPerfLine(const PerfMonitor& monitor, double now, const char* stamp, const char* pluginName,
                           std::int32_t width, std::int32_t height, float renderScale) {
  // The host's name field holds 16 characters and need not end in a zero.
  char name[17] = {};
  for (int i = 0; pluginName != nullptr && i < 16 && pluginName[i] != '\0'; ++i) name[i] = pluginName[i];
  const float scalePercent = renderScale * 100.0f;
  const double fps = monitor.cpuCount / std::max(now - monitor.intervalStart, 0.001);
  const double gpuAverage = monitor.gpuCount > 0 ? monitor.gpuTotal / monitor.gpuCount : -1.0;
  const double cpuAverage = monitor.cpuTotal / std::max(monitor.cpuCount, 1);
  static const char kFormat[] =
      "%s  %-16s  %5dx%-5d scale %3.0f%%  %5.1f fps  gpu %6.2f ms (max %6.2f)  cpu %5.2f ms (max %5.2f)\n";
  const char* when = stamp ? stamp : "";
  const int size = std::snprintf(nullptr, 0, kFormat, when, name, static_cast<int>(width), static_cast<int>(height),
                                 static_cast<double>(scalePercent), fps, gpuAverage, monitor.gpuMax, cpuAverage,
                                 monitor.cpuMax);
  if (size <= 0) return {};
  std::string line(static_cast<std::size_t>(size) + 1, '\0');
  std::snprintf(&line[0], line.size(), kFormat, when, name, static_cast<int>(width), static_cast<int>(height),
                static_cast<double>(scalePercent), fps, gpuAverage, monitor.gpuMax, cpuAverage, monitor.cpuMax);
  line.pop_back();
  return line;
}

void PerfRecord(PerfMonitor& monitor, const char* pluginName, std::int32_t width, std::int32_t height,
                float renderScale) {
  if (!monitor.active) return;
  const double now = MonotonicSeconds();
  if (monitor.queriesMade && !monitor.pending[monitor.ringIndex]) {
    glQueryCounter(monitor.queries[2 * monitor.ringIndex + 1], GL_TIMESTAMP);
    monitor.pending[monitor.ringIndex] = true;
    monitor.ringIndex = (monitor.ringIndex + 1) % kRingSlots;
  }
  const double cpuMs = (now - monitor.frameStart) * 1000.0;
  monitor.cpuCount += 1;
  monitor.cpuTotal += cpuMs;
  monitor.cpuMax = std::max(monitor.cpuMax, cpuMs);
  if (now < monitor.nextWrite) return;

  char stamp[32];
  platform::FormatLocalStamp(stamp, sizeof stamp);
  const std::string line = FormatPerfLine(monitor, now, stamp, pluginName, width, height, renderScale);
  // A folder that cannot be written loses this interval's line; the statistics restart anyway.
  if (std::FILE* file = platform::OpenForAppend(monitor.logFolder + kLogName)) {
    std::fwrite(line.data(), 1, line.size(), file);
    std::fclose(file);
  }
  RestartInterval(monitor, now);
}

void PerfReleaseTimestamps(PerfMonitor& monitor) {
  if (!monitor.queriesMade) return;
  ffgl::DeleteGLObjects(ffgl::GLObjectKind::kQuery, 2 * kRingSlots, monitor.queries);
  monitor.queriesMade = false;
  std::fill(std::begin(monitor.pending), std::end(monitor.pending), false);
}

}  // namespace quor::diag
