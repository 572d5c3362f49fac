// quor-host bench: per-frame time and per-frame work of plug-ins, against the first as baseline,
// the plug-ins drawing in turns.
#include <GL/glew.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "host/cli/StartGL.h"
#include "host/lib/BuiltInFigure.h"
#include "host/lib/HostError.h"
#include "host/lib/HostSession.h"
#include "host/lib/LoadedPlugin.h"
#include "host/lib/ParameterSetting.h"
#include "host/tool/CallCounters.h"
#include "host/tool/Commands.h"

namespace quorhost::tool {
namespace {

struct BenchResult {
  std::string label;
  std::vector<double> ms;
  std::vector<int> round;  // the round each of ms was measured in
  tool::CallCounts total, max;
  std::vector<std::uint64_t> callsPerFrame;
  int frames = 0;
  int warmupFrames = 0;
  bool warmupCapHit = false;
};

// Frames of warm-up at most while the plug-in still compiles or links (more when asked for).
constexpr int kWarmupCap = 120;

double Percentile(const std::vector<double>& sorted, double q) {
  if (sorted.empty()) return 0.0;
  const double pos = q * static_cast<double>(sorted.size() - 1);
  const size_t lo = static_cast<size_t>(std::floor(pos)), hi = std::min(lo + 1, sorted.size() - 1);
  return sorted[lo] + (sorted[hi] - sorted[lo]) * (pos - static_cast<double>(lo));
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return Percentile(v, 0.5);
}

std::string SettingName(const std::string& assignment) { return assignment.substr(0, assignment.find('=')); }

// One plug-in's instance, its own copy of the test source and its own frame count, so the
// plug-ins can take turns and each still sees frames 0, 1, 2... of the figure.
class BenchRun {
 public:
  BenchRun(const std::string& path, const Options& o, const std::vector<std::string>& sets)
      : plugin_(std::make_unique<LoadedPlugin>(path)),
        session_(std::make_unique<HostSession>(*plugin_, o.width, o.height)),
        source_(o.width, o.height) {
    result_.label = plugin_->description().name + " (" + std::filesystem::path(path).filename().string() + ")";
    session_->setTimeUnit(o.timeUnit);
    for (const std::string& s : sets)
      if (FindParameter(plugin_->description(), SettingName(s)) != nullptr)
        session_->apply(ResolveSetting(plugin_->description(), s));
  }

  // A plug-in may go on preparing programs for a while after its first frame; those frames
  // are not steady ones. The warm-up lasts at least the frames asked for, then until a frame
  // neither compiles, links nor draws a program for the first time (the plug-in's own warm-up
  // draws), within a cap.
  void warmUp(const Options& o) {
    std::fprintf(stderr, "bench %s: %d warm-up + %d frames at %dx%d\n", result_.label.c_str(), o.warmup,
                 o.frames, o.width, o.height);
    const int warmupCap = std::max(o.warmup, kWarmupCap);
    bool stillPreparing = true;
    while (frame_ < o.warmup || (stillPreparing && frame_ < warmupCap)) {
      const tool::CallCounts c = frame(nullptr);
      stillPreparing = c.compiles > 0 || c.links > 0 || c.firstDraws > 0;
    }
    result_.warmupFrames = frame_;
    result_.warmupCapHit = stillPreparing;
    if (frame_ > o.warmup)
      std::fprintf(stderr, "  warm-up went on to %d frames%s\n", frame_,
                   stillPreparing ? ", the cap, and frames still compile, link or draw first"
                                  : " while frames compiled, linked or drew first");
  }

  // One turn: `frames` timed frames, all counted as round `round`.
  void turn(int frames, int round) {
    for (int i = 0; i < frames; ++i) {
      double ms = 0.0;
      const tool::CallCounts c = frame(&ms);
      result_.ms.push_back(ms);
      result_.round.push_back(round);
      auto add = [](std::uint64_t& total, std::uint64_t& max, std::uint64_t v) {
        total += v;
        max = std::max(max, v);
      };
      add(result_.total.allocations, result_.max.allocations, c.allocations);
      add(result_.total.compiles, result_.max.compiles, c.compiles);
      add(result_.total.links, result_.max.links, c.links);
      add(result_.total.uniformLookups, result_.max.uniformLookups, c.uniformLookups);
      add(result_.total.glewCalls, result_.max.glewCalls, c.glewCalls);
      add(result_.total.gl11Calls, result_.max.gl11Calls, c.gl11Calls);
      result_.callsPerFrame.push_back(c.glewCalls + c.gl11Calls);
      ++result_.frames;
    }
  }

  BenchResult finish() {
    session_->release();
    return std::move(result_);
  }
  const std::string& label() const { return result_.label; }

 private:
  // Renders the next frame and counts the work inside PROCESS_OPENGL; with `ms`, times it.
  tool::CallCounts frame(double* ms) {
    source_.render(frame_++, &input_);
    session_->prepareFrame(input_);
    glFinish();  // the upload and clear are the host's work, not the plug-in's
    tool::CallCounters::Install();
    const auto start = std::chrono::steady_clock::now();
    tool::CallCounters::Start();
    session_->process();
    const tool::CallCounts c = tool::CallCounters::Stop();
    glFinish();
    const auto end = std::chrono::steady_clock::now();
    if (ms != nullptr) *ms = std::chrono::duration<double, std::milli>(end - start).count();
    return c;
  }

  std::unique_ptr<LoadedPlugin> plugin_;
  std::unique_ptr<HostSession> session_;
  BuiltInFigure source_;
  Image input_;
  int frame_ = 0;
  BenchResult result_;
};

// The ratio of r's median to the baseline's in each round both were measured in.
std::vector<double> RoundRatios(const BenchResult& r, const BenchResult& baseline) {
  std::vector<double> ratios;
  int rounds = 0;
  for (int k : r.round) rounds = std::max(rounds, k + 1);
  std::vector<double> mine, theirs;
  for (int k = 0; k < rounds; ++k) {
    mine.clear();
    theirs.clear();
    for (size_t i = 0; i < r.ms.size(); ++i)
      if (r.round[i] == k) mine.push_back(r.ms[i]);
    for (size_t i = 0; i < baseline.ms.size(); ++i)
      if (baseline.round[i] == k) theirs.push_back(baseline.ms[i]);
    if (mine.empty() || theirs.empty()) continue;
    const double b = Median(theirs);
    if (b > 0.0) ratios.push_back(Median(mine) / b);
  }
  return ratios;
}

void PrintBench(const BenchResult& r, const BenchResult* baseline) {
  std::vector<double> sorted = r.ms;
  std::sort(sorted.begin(), sorted.end());
  const double median = Percentile(sorted, 0.5);
  std::printf("%s, %d frames\n", r.label.c_str(), r.frames);
  if (r.warmupCapHit)
    std::printf("  note: still compiling or linking after %d warm-up frames; steady frames include that work\n",
                r.warmupFrames);
  std::printf("  frame ms   median %.3f  min %.3f  p10 %.3f  p90 %.3f  max %.3f\n", median, sorted.front(),
              Percentile(sorted, 0.1), Percentile(sorted, 0.9), sorted.back());
  const double n = r.frames > 0 ? r.frames : 1;
  auto row = [&](const char* what, std::uint64_t total, std::uint64_t max) {
    std::printf("  %-22s %8.2f per frame (max %llu)\n", what, static_cast<double>(total) / n,
                static_cast<unsigned long long>(max));
  };
  row("heap allocations", r.total.allocations, r.max.allocations);
  row("shader compiles", r.total.compiles, r.max.compiles);
  row("program links", r.total.links, r.max.links);
  row("uniform lookups", r.total.uniformLookups, r.max.uniformLookups);
  row("GL calls (GLEW)", r.total.glewCalls, r.max.glewCalls);
  row("GL calls (GL 1.1)", r.total.gl11Calls, r.max.gl11Calls);
  std::uint64_t maxTotal = 0;
  for (size_t i = 0; i < r.callsPerFrame.size(); ++i) maxTotal = std::max(maxTotal, r.callsPerFrame[i]);
  row("GL calls (total)", r.total.glewCalls + r.total.gl11Calls, maxTotal);
  if (baseline != nullptr && baseline != &r) {
    const double baseMedian = Median(baseline->ms);
    if (baseMedian > 0.0) std::printf("  median / baseline    %8.2fx\n", median / baseMedian);
    std::vector<double> ratios = RoundRatios(r, *baseline);
    if (!ratios.empty()) {
      std::sort(ratios.begin(), ratios.end());
      std::printf("  per round / baseline %8.2fx median  min %.2fx  p10 %.2fx  p90 %.2fx  max %.2fx  (%zu rounds)\n",
                  Percentile(ratios, 0.5), ratios.front(), Percentile(ratios, 0.1), Percentile(ratios, 0.9),
                  ratios.back(), ratios.size());
    }
  }
}

}  // namespace

int Bench(const Options& o) {
  auto context = cli::StartGL();
  // Each --set goes to the plug-ins that have the parameter (the baseline
  // usually has none), but it must name a parameter of at least one of them.
  for (const std::string& s : o.sets) {
    std::string lastError;
    bool known = false;
    for (const std::string& path : o.plugins) {
      LoadedPlugin probe(path);
      if (FindParameter(probe.description(), SettingName(s)) == nullptr) {
        try {
          ResolveSetting(probe.description(), s);
        } catch (const HostError& e) {
          lastError = e.what();
        }
        continue;
      }
      ResolveSetting(probe.description(), s);  // a bad value is an error wherever it goes
      known = true;
    }
    if (!known) throw HostError(lastError);
  }
  // The plug-ins take turns, a round of o.round frames each, so a load that comes or goes
  // while the bench runs falls on all of them alike; each round gives its own ratio.
  std::vector<std::unique_ptr<BenchRun>> runs;
  for (const std::string& path : o.plugins) runs.push_back(std::make_unique<BenchRun>(path, o, o.sets));
  for (auto& run : runs) run->warmUp(o);
  const bool markTurns = std::getenv("FX_PASS_TIMES") != nullptr;
  const int rounds = (o.frames + o.round - 1) / o.round;
  for (int k = 0; k < rounds; ++k) {
    const int frames = std::min(o.round, o.frames - k * o.round);
    for (size_t i = 0; i < runs.size(); ++i) {
      // The plug-in's own timing lines (FX_PASS_TIMES) follow the turn they were made in.
      if (markTurns) std::fprintf(stderr, "bench turn: plug-in %zu\n", i + 1);
      runs[i]->turn(frames, k);
    }
    if ((k + 1) % 10 == 0 && k + 1 < rounds) std::fprintf(stderr, "  round %d/%d\n", k + 1, rounds);
  }
  tool::CallCounters::Uninstall();
  std::vector<BenchResult> results;
  for (auto& run : runs) results.push_back(run->finish());
  runs.clear();
  std::printf("bench %dx%d, %d frames after %d warm-up, in turns of %d frames per plug-in, glFinish per frame\n",
              o.width, o.height, o.frames, o.warmup, o.round);
  std::printf("renderer %s, OpenGL %s\n", reinterpret_cast<const char*>(glGetString(GL_RENDERER)),
              reinterpret_cast<const char*>(glGetString(GL_VERSION)));
  std::printf("counts are of work inside PROCESS_OPENGL only; GL 1.1 calls %s\n",
              tool::CallCounters::Gl11Interposed() ? "are counted by symbol interposition"
                                                   : "are NOT counted (interposition inactive)");
  for (const BenchResult& r : results) PrintBench(r, &results.front());
  return 0;
}

}  // namespace quorhost::tool
