#include "host/tool/Soak.h"

#include <GL/glew.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "host/cli/CommandLine.h"
#include "host/lib/BuiltInFigure.h"
#include "host/lib/GLContext.h"
#include "host/lib/GLLoader.h"
#include "host/lib/HostError.h"
#include "host/lib/HostSession.h"
#include "host/lib/LoadedPlugin.h"
#include "host/lib/ParameterSetting.h"

namespace quorhost::tool {

namespace {

using cli::Arguments;
using cli::ParseCount;
using cli::UsageError;
using Clock = std::chrono::steady_clock;

struct SoakOptions {
  std::string plugin;
  int seconds = 120;
  int sampleSeconds = 5;
  std::string plot;
  unsigned seed = 1;
};

SoakOptions ParseSoakOptions(int argc, char** argv) {
  SoakOptions o;
  for (Arguments args(argc, argv); args.next();) {
    const std::string& arg = args.arg();
    if (arg == "--minutes") {
      o.seconds = 60 * ParseCount(arg, args.value(), 1);
    } else if (arg == "--seconds") {
      o.seconds = ParseCount(arg, args.value(), 10);
    } else if (arg == "--sample") {
      o.sampleSeconds = ParseCount(arg, args.value(), 1);
    } else if (arg == "--plot") {
      o.plot = args.value();
    } else if (arg == "--seed") {
      o.seed = static_cast<unsigned>(ParseCount(arg, args.value(), 0));
    } else if (!arg.empty() && arg[0] == '-') {
      throw UsageError("soak does not know the option " + arg);
    } else if (o.plugin.empty()) {
      o.plugin = arg;
    } else {
      throw UsageError("soak takes one plug-in, got a second: " + arg);
    }
  }
  if (o.plugin.empty()) throw UsageError("soak needs a plug-in file");
  if (o.sampleSeconds * 4 > o.seconds)
    throw UsageError("a soak of " + std::to_string(o.seconds) + " s needs samples at most every " +
                     std::to_string(o.seconds / 4) + " s (--sample)");
  return o;
}

// ---- What is measured --------------------------------------------------------------------

std::size_t ResidentBytes() {
  long pages = 0, resident = 0;
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return 0;
  if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
  std::fclose(f);
  return static_cast<std::size_t>(resident) * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// Every GL object of every kind in the current context. Names are not always reused, so each
// kind is scanned up to the name a fresh object of that kind gets now.
int CountGLObjects() {
  GLuint probe[5] = {};
  glGenTextures(1, &probe[0]);
  glGenBuffers(1, &probe[1]);
  glGenFramebuffers(1, &probe[2]);
  glGenVertexArrays(1, &probe[3]);
  glGenQueries(1, &probe[4]);
  const GLuint shaderProbe = glCreateShader(GL_VERTEX_SHADER);  // programs share its names
  int count = 0;
  for (GLuint n = 1; n < probe[0]; ++n) count += glIsTexture(n) ? 1 : 0;
  for (GLuint n = 1; n < probe[1]; ++n) count += glIsBuffer(n) ? 1 : 0;
  for (GLuint n = 1; n < probe[2]; ++n) count += glIsFramebuffer(n) ? 1 : 0;
  for (GLuint n = 1; n < probe[3]; ++n) count += glIsVertexArray(n) ? 1 : 0;
  for (GLuint n = 1; n < probe[4]; ++n) count += glIsQuery(n) ? 1 : 0;
  for (GLuint n = 1; n < shaderProbe; ++n) count += (glIsProgram(n) || glIsShader(n)) ? 1 : 0;
  glDeleteTextures(1, &probe[0]);
  glDeleteBuffers(1, &probe[1]);
  glDeleteFramebuffers(1, &probe[2]);
  glDeleteVertexArrays(1, &probe[3]);
  glDeleteQueries(1, &probe[4]);
  glDeleteShader(shaderProbe);
  return count;
}

// The first pixel whose colour exceeds its alpha, as text; empty when all are valid.
std::string InvalidPremultiplied(const Image& image) {
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      const std::uint8_t* p = image.pixel(x, y);
      if (p[0] > p[3] || p[1] > p[3] || p[2] > p[3]) {
        char text[96];
        std::snprintf(text, sizeof text, "pixel (%d, %d) is rgba %d %d %d %d: colour above alpha", x, y, p[0], p[1],
                      p[2], p[3]);
        return text;
      }
    }
  }
  return {};
}

struct Sample {
  double seconds;
  int context;  // 0, 1; -1 for the process-wide memory sample
  double value;  // GL objects, or resident MB
};

struct Shared {
  std::mutex mutex;
  std::vector<Sample> samples;
  std::string failure;
  std::atomic<bool> stop{false};
  std::atomic<long> frames{0};
  // When each context had drawn kWarmFrames frames: every route has compiled its programs and
  // made its targets by then (seconds since the start; -1 until then).
  double warmAt[2] = {-1.0, -1.0};
  std::atomic<long> churned{0};

  void fail(const std::string& what) {
    std::lock_guard<std::mutex> lock(mutex);
    if (failure.empty()) failure = what;
    stop = true;
  }
  void add(const Sample& s) {
    std::lock_guard<std::mutex> lock(mutex);
    samples.push_back(s);
  }
};

// ---- One output: a thread, a context, two instances ------------------------------------------

constexpr long kWarmFrames = 300;

const int kSizes[][2] = {{96, 54}, {64, 64}, {80, 45}, {48, 36}, {72, 40}, {40, 56}};

class Output {
 public:
  Output(const LoadedPlugin& plugin, int index, unsigned seed, Shared& shared)
      : plugin_(plugin), index_(index), random_(seed * 7919u + static_cast<unsigned>(index)), shared_(shared) {}

  void run(Clock::time_point start, int seconds, int sampleSeconds) {
    GLContext context;
    context.makeCurrent();
    for (int slot = 0; slot < 2; ++slot) make(slot, kSizes[2 * index_ + slot][0], kSizes[2 * index_ + slot][1]);
    double nextSample = 0.0;
    Image input;
    for (long frame = 0; !shared_.stop; ++frame) {
      const double now = std::chrono::duration<double>(Clock::now() - start).count();
      if (now >= nextSample) {
        shared_.add(Sample{now, index_, static_cast<double>(CountGLObjects())});
        if (index_ == 0) shared_.add(Sample{now, -1, static_cast<double>(ResidentBytes()) / (1024.0 * 1024.0)});
        nextSample += sampleSeconds;
      }
      if (now >= seconds) break;
      for (int slot = 0; slot < 2; ++slot) {
        Slot& s = slots_[slot];
        randomise(s);
        s.source->render(static_cast<int>(s.frame++), &input);
        s.session->renderFrame(input);
        const std::string invalid = InvalidPremultiplied(s.session->readOutput());
        if (!invalid.empty()) {
          shared_.fail("context " + std::to_string(index_) + ", instance " + std::to_string(slot) + " at " +
                       std::to_string(s.width) + "x" + std::to_string(s.height) + ", frame " +
                       std::to_string(s.frame - 1) + ": " + invalid);
          break;
        }
      }
      ++shared_.frames;
      if (frame + 1 == kWarmFrames) {
        std::lock_guard<std::mutex> lock(shared_.mutex);
        shared_.warmAt[index_] = std::chrono::duration<double>(Clock::now() - start).count();
      }
      if (frame % 97 == 96) resize(slots_[random_() % 2]);
      if (frame % 151 == 150) {  // the host closes a clip and opens another
        const int slot = static_cast<int>(random_() % 2);
        const int* size = kSizes[random_() % 6];
        make(slot, size[0], size[1]);
        ++shared_.churned;
      }
    }
    for (Slot& s : slots_) {
      s.session->release();
      s.session.reset();
    }
    GLContext::releaseCurrent();
  }

 private:
  struct Slot {
    std::unique_ptr<HostSession> session;
    std::unique_ptr<BuiltInFigure> source;
    int width = 0, height = 0;
    long frame = 0;
  };

  void make(int slot, int width, int height) {
    Slot& s = slots_[slot];
    if (s.session) s.session->release();
    s.session.reset();
    s.session = std::make_unique<HostSession>(plugin_, width, height);
    s.source = std::make_unique<BuiltInFigure>(width, height);
    s.width = width;
    s.height = height;
    s.frame = 0;
  }

  void resize(Slot& s) {
    const int* size = kSizes[random_() % 6];
    s.session->resize(size[0], size[1]);
    s.source = std::make_unique<BuiltInFigure>(size[0], size[1]);
    s.width = size[0];
    s.height = size[1];
  }

  // One to three parameters get a new value every frame: options any of their elements, ranges
  // anywhere in their range (render scale and material among them).
  void randomise(Slot& s) {
    const std::vector<ParameterInfo>& params = plugin_.description().parameters;
    if (params.empty()) return;
    const int changes = 1 + static_cast<int>(random_() % 3);
    for (int i = 0; i < changes; ++i) {
      const ParameterInfo& p = params[random_() % params.size()];
      if (p.isText()) continue;
      ParameterSetting setting;
      setting.index = p.index;
      setting.name = p.name;
      if (p.isOption() && !p.optionValues.empty()) {
        setting.value = p.optionValues[random_() % p.optionValues.size()];
      } else {
        setting.value = std::uniform_real_distribution<float>(p.min, p.max)(random_);
      }
      s.session->apply(setting);
    }
  }

  const LoadedPlugin& plugin_;
  int index_;
  std::mt19937 random_;
  Shared& shared_;
  Slot slots_[2];
};

// ---- Judging and drawing -------------------------------------------------------------------

struct Series {
  std::string label;
  std::vector<std::pair<double, double>> points;  // seconds, value
};

std::vector<Series> Split(const std::vector<Sample>& samples) {
  std::vector<Series> series = {{"resident memory (MB)", {}}, {"GL objects, context 0", {}},
                                {"GL objects, context 1", {}}};
  for (const Sample& s : samples) series[static_cast<std::size_t>(s.context + 1)].points.emplace_back(s.seconds, s.value);
  for (Series& s : series) std::sort(s.points.begin(), s.points.end());
  return series;
}

// Growth after warm-up: the highest value of the last half of the run against the highest of
// the half before it. Random settings make the counts wander between a few levels; a leak
// raises the ceiling.
std::string Growth(const Series& s, double warmup, double end, double slack) {
  double firstMax = -1.0, lastMax = -1.0;
  const double middle = warmup + (end - warmup) / 2.0;
  for (const auto& [t, v] : s.points) {
    if (t < warmup) continue;
    double& target = t < middle ? firstMax : lastMax;
    target = std::max(target, v);
  }
  if (firstMax < 0.0 || lastMax < 0.0) return {};
  if (lastMax <= firstMax + slack) return {};
  char text[160];
  std::snprintf(text, sizeof text, "%s grew after warm-up: highest %.1f in the second half, %.1f in the first",
                s.label.c_str(), lastMax, firstMax);
  return text;
}

void WritePlot(const std::string& path, const std::vector<Series>& series, double seconds) {
  const double W = 560, H = 300, left = 56, right = 16, top = 24, gap = 36;
  const double panel = (H - top - gap - 28) / 2.0;
  const char* colours[] = {"#1f77b4", "#d62728", "#2ca02c"};
  std::ofstream out(path);
  out << "<svg xmlns='http://www.w3.org/2000/svg' width='" << W << "' height='" << H
      << "' font-family='sans-serif' font-size='11'>\n<rect width='100%' height='100%' fill='white'/>\n";
  auto drawPanel = [&](double y0, const std::vector<const Series*>& lines, std::vector<const char*> cols,
                       const char* title) {
    double maxV = 1.0;
    for (const Series* s : lines) {
      for (const auto& p : s->points) maxV = std::max(maxV, p.second);
    }
    maxV *= 1.15;
    out << "<text x='" << left << "' y='" << y0 - 6 << "'>" << title << "</text>\n";
    out << "<rect x='" << left << "' y='" << y0 << "' width='" << W - left - right << "' height='" << panel
        << "' fill='none' stroke='#999'/>\n";
    out << "<text x='" << left - 4 << "' y='" << y0 + 10 << "' text-anchor='end'>" << static_cast<int>(maxV)
        << "</text>\n<text x='" << left - 4 << "' y='" << y0 + panel << "' text-anchor='end'>0</text>\n";
    for (std::size_t i = 0; i < lines.size(); ++i) {
      out << "<polyline fill='none' stroke='" << cols[i] << "' stroke-width='1.5' points='";
      for (const auto& [t, v] : lines[i]->points) {
        out << left + (W - left - right) * t / seconds << ',' << y0 + panel - panel * v / maxV << ' ';
      }
      out << "'/>\n<text x='" << W - right - 4 << "' y='" << y0 + 14 + 13 * i << "' text-anchor='end' fill='"
          << cols[i] << "'>" << lines[i]->label << "</text>\n";
    }
  };
  drawPanel(top, {&series[0]}, {colours[0]}, "resident memory (MB)");
  drawPanel(top + panel + gap, {&series[1], &series[2]}, {colours[1], colours[2]}, "GL objects per context");
  out << "<text x='" << (W + left) / 2 << "' y='" << H - 6 << "' text-anchor='middle'>minutes (0 to "
      << seconds / 60.0 << ")</text>\n</svg>\n";
}

}  // namespace

int Soak(int argc, char** argv) {
  const SoakOptions o = ParseSoakOptions(argc, argv);
  setenv("MESA_GL_VERSION_OVERRIDE", "4.1", 0);
  setenv("MESA_GLSL_VERSION_OVERRIDE", "410", 0);
  // Loads GLEW and keeps the display alive while the outputs make and destroy their contexts.
  GLContext keeper;
  keeper.makeCurrent();
  std::string error;
  if (!InitGLLoader(&error)) throw HostError(error);
  GLContext::releaseCurrent();
  LoadedPlugin plugin(o.plugin);

  Shared shared;
  const Clock::time_point start = Clock::now();
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      try {
        Output(plugin, t, o.seed, shared).run(start, o.seconds, o.sampleSeconds);
      } catch (const std::exception& e) {
        shared.fail("context " + std::to_string(t) + ": " + e.what());
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  const std::vector<Series> series = Split(shared.samples);
  // Warm-up: a quarter of the run, and at least until both contexts drew kWarmFrames frames.
  double warmup = o.seconds / 4.0;
  bool judged = true;
  for (double at : shared.warmAt) {
    if (at < 0.0 || at > o.seconds * 2.0 / 3.0) judged = false;
    warmup = std::max(warmup, at);
  }
  std::vector<std::string> problems;
  if (!shared.failure.empty()) problems.push_back(shared.failure);
  // A machine too slow (or too busy) for the warm-up is not a fault of the plug-in: the pixels
  // were still checked, growth is not judged, and the run says so.
  if (!judged)
    std::printf("soak: growth NOT judged: each context needs %ld frames of warm-up within the first two thirds of "
                "the run; run longer (--minutes)\n",
                kWarmFrames);
  for (std::size_t i = 0; judged && i < series.size(); ++i) {
    // Memory: a few MB of allocator noise; GL objects: exact but settings-dependent, a few.
    const std::string growth = Growth(series[i], warmup, o.seconds, i == 0 ? 8.0 : 4.0);
    if (!growth.empty()) problems.push_back(growth);
  }
  if (!o.plot.empty()) WritePlot(o.plot, series, o.seconds);

  std::printf("soak: %d s, %ld frames on 2 contexts, %ld instances replaced, %zu samples\n", o.seconds,
              shared.frames.load(), shared.churned.load(), shared.samples.size());
  for (const Series& s : series) {
    if (s.points.empty()) continue;
    double lo = s.points.front().second, hi = lo;
    for (const auto& p : s.points) lo = std::min(lo, p.second), hi = std::max(hi, p.second);
    std::printf("  %-24s first %.1f  last %.1f  lowest %.1f  highest %.1f\n", s.label.c_str(), s.points.front().second,
                s.points.back().second, lo, hi);
  }
  if (!o.plot.empty()) std::printf("  plot: %s\n", o.plot.c_str());
  for (const std::string& p : problems) std::fprintf(stderr, "soak failed: %s\n", p.c_str());
  if (problems.empty() && judged)
    std::printf("soak passed: no growth after %.0f s of warm-up, every pixel premultiplied\n", warmup);
  if (problems.empty() && !judged) std::printf("soak passed: every pixel premultiplied\n");
  return problems.empty() ? 0 : 1;
}

}  // namespace quorhost::tool
