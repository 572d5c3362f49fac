// quor-host stage: what a performer feels, from outside the plug-in. A new instance dropped
// in, its first frame, the frames that still prepare programs, then each live change against
// a settled frame, and a second instance; with the compiles, links, textures and first draws
// (a program drawn for the first time: where drivers make its machine code) inside each
// call. One plug-in after the other, in one process, one table each.
#include <GL/glew.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "host/cli/CommandLine.h"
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

using cli::Arguments;
using cli::ParseCount;
using cli::ParseSize;
using cli::UsageError;
using Clock = std::chrono::steady_clock;

struct StageOptions {
  std::vector<std::string> plugins;
  int width = 1280, height = 720;
  int settledFrames = 7;
};

// The moments of the show: each a change a performer makes live, applied to a settled
// instance and then taken back.
struct Change {
  const char* label;
  std::vector<const char*> settings;
};
const std::vector<Change>& Changes() {
  static const std::vector<Change> changes = {
      {"`Motion_Mode` Motion", {"Motion_Mode=Motion"}},
      {"`Material` Solid, `Debris` 1", {"Material=Solid", "Debris=1"}},
      {"`Render_Scale` 50%", {"Render_Scale=50%"}},
      {"`Studio_3D` 1", {"Studio_3D=1"}},
      {"`Inertia` 0", {"Inertia=0"}},
      {"`Inertia` 2", {"Inertia=2"}},
      {"`Mode` Wall", {"Mode=Wall"}},
      {"`Count` 16", {"Count=16"}},
  };
  return changes;
}

// Frames after a change (and after taking it back) that are watched for work the change
// set going later: a feature that waits for its programs or its targets.
constexpr int kAfterFrames = 10;
// Frames of preparation at most before the settled frames are measured anyway.
constexpr int kPreparationCap = 120;

StageOptions ParseStageOptions(int argc, char** argv) {
  StageOptions o;
  for (Arguments args(argc, argv); args.next();) {
    const std::string& arg = args.arg();
    if (arg == "--size") {
      ParseSize(args.value(), &o.width, &o.height);
    } else if (arg == "--frames") {
      o.settledFrames = ParseCount(arg, args.value(), 1);
    } else if (!arg.empty() && arg[0] == '-') {
      throw UsageError("unknown option \"" + arg + "\" for stage");
    } else {
      o.plugins.push_back(arg);
    }
  }
  if (o.plugins.empty()) throw UsageError("stage needs a plug-in path");
  return o;
}

struct Measured {
  double ms = 0.0;
  CallCounts counts;
};

double Median(std::vector<double> v) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// One layer of the show: a session with its own frame counter and test picture.
class Layer {
 public:
  Layer(const LoadedPlugin& plugin, int width, int height, Measured* instantiate) : source_(width, height) {
    glFinish();
    CallCounters::Install();
    const auto start = Clock::now();
    CallCounters::Start();
    session_ = std::make_unique<HostSession>(plugin, width, height);
    instantiate->counts = CallCounters::Stop();
    glFinish();
    instantiate->ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  }

  // One frame; only PROCESS_OPENGL is timed and counted (glFinish on both sides).
  Measured frame() {
    source_.render(frame_++, &input_);
    session_->prepareFrame(input_);
    glFinish();
    CallCounters::Install();
    Measured m;
    const auto start = Clock::now();
    CallCounters::Start();
    session_->process();
    m.counts = CallCounters::Stop();
    glFinish();
    m.ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    return m;
  }

  double settledMedian(int frames, std::uint64_t* links) {
    std::vector<double> ms;
    for (int i = 0; i < frames; ++i) {
      const Measured m = frame();
      ms.push_back(m.ms);
      *links += m.counts.compiles + m.counts.links + m.counts.firstDraws;
    }
    return Median(ms);
  }

  HostSession& session() { return *session_; }
  void release() { session_->release(); }

 private:
  BuiltInFigure source_;
  Image input_;
  std::unique_ptr<HostSession> session_;
  int frame_ = 0;
};

std::string Ratio(double ms, double settled) {
  if (settled <= 0.0) return "";
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.2fx", ms / settled);
  return buffer;
}

std::string N(std::uint64_t v) { return std::to_string(v); }

void Add(CallCounts& sum, const CallCounts& c) {
  sum.compiles += c.compiles;
  sum.links += c.links;
  sum.textures += c.textures;
  sum.firstDraws += c.firstDraws;
}

// The work of a call: blank cells where the moment is not one call.
void Row(const std::string& moment, double ms, const std::string& ratio, const CallCounts* counts,
         const std::string& after) {
  std::printf("| %s | %.1f | %s | %s | %s | %s | %s | %s |\n", moment.c_str(), ms, ratio.c_str(),
              counts != nullptr ? N(counts->compiles).c_str() : "", counts != nullptr ? N(counts->links).c_str() : "",
              counts != nullptr ? N(counts->textures).c_str() : "",
              counts != nullptr ? N(counts->firstDraws).c_str() : "", after.c_str());
}

// The frames after a change: their median and worst against the settled frame before it, the
// change frame against their median (the hitch a performer sees beyond the feature's own
// cost, which every frame after it pays too), and the work they made between them.
std::string After(const std::vector<Measured>& frames, double settled, double changeMs) {
  double worst = 0.0;
  CallCounts sum;
  std::vector<double> ms;
  for (const Measured& m : frames) {
    worst = std::max(worst, m.ms);
    ms.push_back(m.ms);
    Add(sum, m.counts);
  }
  std::string line;
  if (!ms.empty()) {
    std::sort(ms.begin(), ms.end());
    const double median = ms[ms.size() / 2];
    line = "median " + Ratio(median, settled) + ", the change frame " + Ratio(changeMs, median) + " of it; ";
  }
  return line + "worst " + Ratio(worst, settled) + "; " + N(sum.compiles) + " compiles, " + N(sum.links) +
         " links, " + N(sum.textures) + " textures, " + N(sum.firstDraws) + " first draws";
}

void StageOne(const std::string& path, const StageOptions& o) {
  LoadedPlugin plugin(path);
  const std::string label =
      plugin.description().name + " (" + std::filesystem::path(path).filename().string() + ")";
  std::fprintf(stderr, "stage %s at %dx%d\n", label.c_str(), o.width, o.height);

  Measured instantiate;
  Layer layer(plugin, o.width, o.height, &instantiate);
  const Measured first = layer.frame();

  // Preparation: frames after the first that still compile, link or draw a program for the
  // first time (its warm-up), until one does none of these.
  std::vector<Measured> preparing;
  bool capHit = true;
  for (int i = 0; i < kPreparationCap; ++i) {
    const Measured m = layer.frame();
    if (m.counts.compiles == 0 && m.counts.links == 0 && m.counts.firstDraws == 0) {
      capHit = false;
      break;
    }
    preparing.push_back(m);
  }
  std::uint64_t settledWork = 0;
  const double settled = layer.settledMedian(o.settledFrames, &settledWork);

  std::printf("\n#### %s, %dx%d\n\n", label.c_str(), o.width, o.height);
  std::printf("| moment | ms | x settled | compiles | links | textures | first draws | the %d frames after it |\n",
              kAfterFrames);
  std::printf("|---|---|---|---|---|---|---|---|\n");
  Row("first instance, `INSTANTIATE_GL`", instantiate.ms, Ratio(instantiate.ms, settled), &instantiate.counts, "");
  Row("first frame", first.ms, Ratio(first.ms, settled), &first.counts, "");
  Row("ready (instantiate and first frame)", instantiate.ms + first.ms, Ratio(instantiate.ms + first.ms, settled),
      nullptr, "");
  {
    double sum = 0.0, worst = 0.0;
    CallCounts total;
    for (const Measured& m : preparing) {
      sum += m.ms;
      worst = std::max(worst, m.ms);
      Add(total, m.counts);
    }
    const std::string frames = std::to_string(preparing.size()) + " frames still link or warm up" +
                               (capHit ? " (the cap: preparation not done)" : "") + ", " +
                               std::to_string(static_cast<int>(sum + 0.5)) + " ms in all";
    Row("preparation after the first frame (worst frame)", worst, Ratio(worst, settled), &total, frames);
  }
  Row("settled frame (median of " + std::to_string(o.settledFrames) + ")", settled, "1.00x", nullptr,
      settledWork > 0 ? "those frames still compiled, linked or drew first " + N(settledWork) + " times" : "");

  for (const Change& change : Changes()) {
    std::vector<ParameterSetting> settings;
    std::vector<float> before;
    std::string missing;
    for (const char* s : change.settings) {
      const std::string assignment = s;
      const std::string name = assignment.substr(0, assignment.find('='));
      if (FindParameter(plugin.description(), name) == nullptr) {
        missing = name;
        break;
      }
      settings.push_back(ResolveSetting(plugin.description(), assignment));
      before.push_back(layer.session().instance().getParameter(settings.back().index));
    }
    if (!missing.empty()) {
      std::printf("| %s | | | | | | | no parameter %s here |\n", change.label, missing.c_str());
      continue;
    }
    std::uint64_t work = 0;
    const double reference = layer.settledMedian(o.settledFrames, &work);
    for (const ParameterSetting& s : settings) layer.session().apply(s);
    const Measured m = layer.frame();
    std::vector<Measured> after;
    for (int i = 0; i < kAfterFrames; ++i) after.push_back(layer.frame());
    Row(change.label, m.ms, Ratio(m.ms, reference), &m.counts, After(after, reference, m.ms));
    // Back as it was, and settled again before the next change.
    for (size_t i = 0; i < settings.size(); ++i) layer.session().instance().setParameter(settings[i].index, before[i]);
    for (int i = 0; i < kAfterFrames; ++i) layer.frame();
  }

  // A second layer of the same plug-in while the first plays on.
  Measured second;
  {
    Layer other(plugin, o.width, o.height, &second);
    const Measured otherFirst = other.frame();
    Row("second instance, `INSTANTIATE_GL`", second.ms, Ratio(second.ms, settled), &second.counts, "");
    Row("second instance, first frame", otherFirst.ms, Ratio(otherFirst.ms, settled), &otherFirst.counts, "");
    other.release();
  }
  std::fflush(stdout);
  layer.release();
}

}  // namespace

int Stage(int argc, char** argv) {
  const StageOptions o = ParseStageOptions(argc, argv);
  auto context = cli::StartGL();
  std::printf("stage %dx%d, glFinish around every call; counts are of work inside the plug-in's calls\n", o.width,
              o.height);
  std::printf("renderer %s, OpenGL %s\n", reinterpret_cast<const char*>(glGetString(GL_RENDERER)),
              reinterpret_cast<const char*>(glGetString(GL_VERSION)));
  std::printf("the INSTANTIATE_GL rows include the host's own set-up around the call (its frame buffer: one "
              "texture)\n");
  if (!CallCounters::Gl11Interposed())
    std::printf("GL 1.1 calls are NOT counted (interposition inactive): glTexImage2D textures are missing\n");
  for (const std::string& path : o.plugins) StageOne(path, o);
  CallCounters::Uninstall();
  return 0;
}

}  // namespace quorhost::tool
