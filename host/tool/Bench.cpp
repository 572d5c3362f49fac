// quor-host bench: per-frame time and per-frame work of plug-ins, against the first as baseline.
#include <GL/glew.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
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

std::string SettingName(const std::string& assignment) { return assignment.substr(0, assignment.find('=')); }

BenchResult BenchOne(const std::string& path, const Options& o, const std::vector<std::string>& sets) {
  LoadedPlugin plugin(path);
  BenchResult result;
  result.label = plugin.description().name + " (" + std::filesystem::path(path).filename().string() + ")";
  HostSession session(plugin, o.width, o.height);
  session.setTimeUnit(o.timeUnit);
  for (const std::string& s : sets)
    if (FindParameter(plugin.description(), SettingName(s)) != nullptr)
      session.apply(ResolveSetting(plugin.description(), s));

  BuiltInFigure source(o.width, o.height);
  Image input;
  std::fprintf(stderr, "bench %s: %d warm-up + %d frames at %dx%d\n", result.label.c_str(), o.warmup, o.frames,
               o.width, o.height);
  // A plug-in may go on preparing programs for a while after its first frame; those frames
  // are not steady ones. The warm-up lasts at least the frames asked for, then until a frame
  // neither compiles nor links, within a cap.
  const int warmupCap = std::max(o.warmup, kWarmupCap);
  bool stillPreparing = true;
  int f = 0;
  tool::CallCounters::Install();
  for (; f < o.warmup || (stillPreparing && f < warmupCap); ++f) {
    source.render(f, &input);
    session.prepareFrame(input);
    glFinish();
    tool::CallCounters::Start();
    session.process();
    const tool::CallCounts c = tool::CallCounters::Stop();
    glFinish();
    stillPreparing = c.compiles > 0 || c.links > 0;
  }
  result.warmupFrames = f;
  result.warmupCapHit = stillPreparing;
  if (f > o.warmup)
    std::fprintf(stderr, "  warm-up went on to %d frames%s\n", f,
                 stillPreparing ? ", the cap, and frames still compile or link" : " while frames compiled or linked");
  const int total = f + o.frames;
  for (; f < total; ++f) {
    source.render(f, &input);
    session.prepareFrame(input);
    glFinish();  // the upload and clear are the host's work, not the plug-in's
    tool::CallCounters::Install();
    const auto start = std::chrono::steady_clock::now();
    tool::CallCounters::Start();
    session.process();
    const tool::CallCounts c = tool::CallCounters::Stop();
    glFinish();
    const auto end = std::chrono::steady_clock::now();
    result.ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    auto add = [](std::uint64_t& total, std::uint64_t& max, std::uint64_t v) {
      total += v;
      max = std::max(max, v);
    };
    add(result.total.allocations, result.max.allocations, c.allocations);
    add(result.total.compiles, result.max.compiles, c.compiles);
    add(result.total.links, result.max.links, c.links);
    add(result.total.uniformLookups, result.max.uniformLookups, c.uniformLookups);
    add(result.total.glewCalls, result.max.glewCalls, c.glewCalls);
    add(result.total.gl11Calls, result.max.gl11Calls, c.gl11Calls);
    result.callsPerFrame.push_back(c.glewCalls + c.gl11Calls);
    ++result.frames;
    if ((f + 1) % 50 == 0 && f + 1 < total) std::fprintf(stderr, "  %d/%d frames\n", f + 1, total);
  }
  tool::CallCounters::Uninstall();
  session.release();
  return result;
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
    std::vector<double> b = baseline->ms;
    std::sort(b.begin(), b.end());
    const double baseMedian = Percentile(b, 0.5);
    if (baseMedian > 0.0) std::printf("  median / baseline    %8.2fx\n", median / baseMedian);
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
  std::vector<BenchResult> results;
  for (const std::string& path : o.plugins) results.push_back(BenchOne(path, o, o.sets));
  std::printf("bench %dx%d, %d frames after %d warm-up, glFinish per frame\n", o.width, o.height, o.frames,
              o.warmup);
  std::printf("renderer %s, OpenGL %s\n", reinterpret_cast<const char*>(glGetString(GL_RENDERER)),
              reinterpret_cast<const char*>(glGetString(GL_VERSION)));
  std::printf("counts are of work inside PROCESS_OPENGL only; GL 1.1 calls %s\n",
              tool::CallCounters::Gl11Interposed() ? "are counted by symbol interposition"
                                                   : "are NOT counted (interposition inactive)");
  for (const BenchResult& r : results) PrintBench(r, &results.front());
  return 0;
}

}  // namespace quorhost::tool
