#include "host/tool/Soak.h"

#include <GL/glew.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <malloc.h>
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

// The run plays one random script over and over: every frame changes settings, and each play
// resizes one instance and replaces one. The first two plays are the warm-up: the first meets
// every program, variant, target and size the script reaches, the second starts from where a
// play leaves the instances, as every later one does. From the third play on each play does
// the same GL work as the one before, so a driver's one-time caches (llvmpipe keeps machine
// code for each new combination of shader and state) are full, and whatever still grows from
// play to play is a leak.
constexpr int kWarmPlays = 2;
// Plays judged after the warm-up, at the least: a slope needs a few points.
constexpr int kLeastJudgedPlays = 4;

struct SoakOptions {
  std::string plugin;
  int frames = 240;  // per context, warm-up included
  int cycle = 30;    // frames of one play of the script
  std::string plot;
  unsigned seed = 1;
};

SoakOptions ParseSoakOptions(int argc, char** argv) {
  SoakOptions o;
  for (Arguments args(argc, argv); args.next();) {
    const std::string& arg = args.arg();
    if (arg == "--frames") {
      o.frames = ParseCount(arg, args.value(), 1);
    } else if (arg == "--cycle") {
      o.cycle = ParseCount(arg, args.value(), 6);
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
  const int least = (kWarmPlays + kLeastJudgedPlays) * o.cycle;
  if (o.frames < least)
    throw UsageError("a soak of " + std::to_string(o.frames) + " frames is too short to judge: plays of " +
                     std::to_string(o.cycle) + " frames (--cycle) need at least " + std::to_string(least) +
                     " (--frames): " + std::to_string(kWarmPlays) + " plays of warm-up and " +
                     std::to_string(kLeastJudgedPlays) + " judged");
  return o;
}

// ---- What is measured --------------------------------------------------------------------

// Anonymous resident memory: what a leak takes. Pages backed by files (the driver's and
// LLVM's code, faulted in as rarer paths first run, and mapped cache files) are left out:
// they come and go with the page cache, not with what the process holds.
std::size_t ResidentBytes() {
  long pages = 0, resident = 0, shared = 0;
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return 0;
  if (std::fscanf(f, "%ld %ld %ld", &pages, &resident, &shared) != 3) resident = shared = 0;
  std::fclose(f);
  return static_cast<std::size_t>(std::max(resident - shared, 0L)) * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// Bytes the allocator has handed out and not had back, in every arena: what a leak on the heap
// raises, where resident memory also keeps what was freed.
std::size_t HeapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

// Resident bytes of anonymous executable memory: the machine code a JIT (llvmpipe's) made. It
// tells a driver's code cache from the heap when resident memory rises.
std::size_t MachineCodeBytes() {
  std::FILE* f = std::fopen("/proc/self/smaps", "r");
  if (f == nullptr) return 0;
  std::size_t total = 0;
  bool counting = false;
  char line[512];
  while (std::fgets(line, sizeof line, f) != nullptr) {
    char perms[8] = {};
    unsigned long inode = 0;
    char path[256] = {};
    unsigned long kb = 0;
    if (std::sscanf(line, "%*x-%*x %7s %*x %*x:%*x %lu %255s", perms, &inode, path) >= 2) {
      counting = perms[2] == 'x' && inode == 0 && (path[0] == '\0' || path[0] == '[') &&
                 std::strncmp(path, "[vdso]", 6) != 0 && std::strncmp(path, "[vsyscall]", 10) != 0;
    } else if (counting && std::sscanf(line, "Rss: %lu kB", &kb) == 1) {
      total += kb * 1024;
    }
  }
  std::fclose(f);
  return total;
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

enum SeriesIndex { kResident, kHeap, kMachineCode, kObjects0, kObjects1, kSeriesCount };

struct Sample {
  int play;  // samples are taken as each play ends, on both contexts at once
  int series;
  double value;  // MB, or GL objects
};

struct Shared {
  std::mutex mutex;
  std::condition_variable playEnded;
  int arrived = 0;     // contexts at the end of the current play
  int playsEnded = 0;  // plays both contexts have finished
  std::vector<Sample> samples;
  std::string failure;
  std::atomic<bool> stop{false};
  std::atomic<long> frames{0};

  void fail(const std::string& what) {
    std::lock_guard<std::mutex> lock(mutex);
    if (failure.empty()) failure = what;
    stop = true;
    playEnded.notify_all();
  }
  void add(const Sample& s) {
    std::lock_guard<std::mutex> lock(mutex);
    samples.push_back(s);
  }
  // Both contexts meet as each play ends, so that every sample of a play sees both at the same
  // point of the script; the last to arrive samples the process's memory while the other waits.
  // False when the run stops.
  bool meet(int play) {
    std::unique_lock<std::mutex> lock(mutex);
    if (++arrived == 2) {
      constexpr double kMB = 1024.0 * 1024.0;
      // Freed pages the allocator still holds go back first: resident memory then counts what
      // is in use and what lives outside the heap, not how the arenas happen to be cut up.
      malloc_trim(0);
      samples.push_back(Sample{play, kResident, static_cast<double>(ResidentBytes()) / kMB});
      samples.push_back(Sample{play, kHeap, static_cast<double>(HeapInUse()) / kMB});
      samples.push_back(Sample{play, kMachineCode, static_cast<double>(MachineCodeBytes()) / kMB});
      arrived = 0;
      playsEnded = play + 1;
      playEnded.notify_all();
      return !stop;
    }
    playEnded.wait(lock, [&] { return playsEnded > play || stop; });
    return !stop;
  }
};

// ---- One output: a thread, a context, two instances ------------------------------------------

const int kSizes[][2] = {{96, 54}, {64, 64}, {80, 45}, {48, 36}, {72, 40}, {40, 56}};
constexpr int kSizeCount = 6;

// One frame of the script: new values for each instance, and perhaps a resize or a
// replacement (the host closes a clip and opens another).
struct Step {
  std::vector<ParameterSetting> settings[2];
  int resizeSlot = -1;
  int replaceSlot = -1;
  int size = 0;  // index into kSizes for either
};

class Output {
 public:
  Output(const LoadedPlugin& plugin, int index, unsigned seed, Shared& shared)
      : plugin_(plugin), index_(index), random_(seed * 7919u + static_cast<unsigned>(index)), shared_(shared) {}

  void run(int frames, int cycle) {
    const std::vector<Step> script = Script(cycle);
    GLContext context;
    context.makeCurrent();
    for (int slot = 0; slot < 2; ++slot) make(slot, 2 * index_ + slot);
    Image input;
    for (int frame = 0; frame < frames && !shared_.stop; ++frame) {
      const Step& step = script[static_cast<std::size_t>(frame % cycle)];
      if (step.resizeSlot >= 0) resize(slots_[step.resizeSlot], step.size);
      if (step.replaceSlot >= 0) make(step.replaceSlot, step.size);
      for (int slot = 0; slot < 2; ++slot) {
        Slot& s = slots_[slot];
        for (const ParameterSetting& setting : step.settings[slot]) s.session->apply(setting);
        s.source->render(static_cast<int>(s.frame++), &input);
        s.session->renderFrame(input);
        const std::string invalid = InvalidPremultiplied(s.session->readOutput());
        if (!invalid.empty()) {
          shared_.fail("context " + std::to_string(index_) + ", instance " + std::to_string(slot) + " at " +
                       std::to_string(s.width) + "x" + std::to_string(s.height) + ", frame " + std::to_string(frame) +
                       ": " + invalid);
          break;
        }
      }
      ++shared_.frames;
      if ((frame + 1) % cycle == 0) {
        const int play = frame / cycle;
        shared_.add(Sample{play, index_ == 0 ? kObjects0 : kObjects1, static_cast<double>(CountGLObjects())});
        glFinish();  // nothing of this context's in flight while the memory is sampled
        if (!shared_.meet(play)) break;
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

  // One to three parameters of each instance get a new value every frame: options any of their
  // elements, ranges anywhere in their range (render scale and material among them). One
  // instance is resized a third into the play, one replaced two thirds into it.
  std::vector<Step> Script(int cycle) {
    std::vector<Step> script(static_cast<std::size_t>(cycle));
    const std::vector<ParameterInfo>& params = plugin_.description().parameters;
    for (Step& step : script) {
      for (auto& settings : step.settings) {
        const int changes = params.empty() ? 0 : 1 + static_cast<int>(random_() % 3);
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
          settings.push_back(setting);
        }
      }
    }
    Step& resize = script[static_cast<std::size_t>(cycle / 3)];
    resize.resizeSlot = static_cast<int>(random_() % 2);
    resize.size = static_cast<int>(random_() % kSizeCount);
    Step& replace = script[static_cast<std::size_t>(2 * cycle / 3)];
    replace.replaceSlot = static_cast<int>(random_() % 2);
    replace.size = static_cast<int>(random_() % kSizeCount);
    return script;
  }

  void make(int slot, int size) {
    Slot& s = slots_[slot];
    if (s.session) s.session->release();
    s.session.reset();
    s.width = kSizes[size][0];
    s.height = kSizes[size][1];
    s.session = std::make_unique<HostSession>(plugin_, s.width, s.height);
    s.source = std::make_unique<BuiltInFigure>(s.width, s.height);
    s.frame = 0;
  }

  void resize(Slot& s, int size) {
    s.width = kSizes[size][0];
    s.height = kSizes[size][1];
    s.session->resize(s.width, s.height);
    s.source = std::make_unique<BuiltInFigure>(s.width, s.height);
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
  std::vector<std::pair<double, double>> points;  // play, value
};

std::vector<Series> Split(const std::vector<Sample>& samples) {
  std::vector<Series> series = {{"anonymous resident (MB)", {}},
                                {"heap in use (MB)", {}},
                                {"machine code (MB)", {}},
                                {"GL objects, context 0", {}},
                                {"GL objects, context 1", {}}};
  for (const Sample& s : samples) series[static_cast<std::size_t>(s.series)].points.emplace_back(s.play, s.value);
  for (Series& s : series) std::sort(s.points.begin(), s.points.end());
  return series;
}

// How much a play adds for good once warmed up. Every play after the warm-up does the same
// work, so a leak adds the same amount each time; but the samples also swing by whatever is
// freed a little later from one play to the next (a texture's storage on llvmpipe), and the
// allocator can take a step once (an arena moving on). So each play's value is taken as the
// lowest from it to the end of the run (what it holds for good), and the median of the changes
// from play to play is judged: a leak moves it, a swing or a single step does not.
double GrowthAPlay(const Series& s) {
  std::vector<double> held;
  for (const auto& [play, value] : s.points) {
    if (play >= kWarmPlays - 1) held.push_back(value);  // from the end of the warm-up on
  }
  for (std::size_t i = held.size(); i-- > 1;) held[i - 1] = std::min(held[i - 1], held[i]);
  std::vector<double> changes;
  for (std::size_t i = 1; i < held.size(); ++i) changes.push_back(held[i] - held[i - 1]);
  if (changes.empty()) return 0.0;
  std::sort(changes.begin(), changes.end());
  const std::size_t n = changes.size();
  return n % 2 == 1 ? changes[n / 2] : (changes[n / 2 - 1] + changes[n / 2]) / 2.0;
}

// What a leak looks like once the plays repeat, a frame being one frame of both instances of
// each context: heap or machine code that grows by more than 1 KB a frame (both are exact, and
// flat to a few bytes a frame without a leak); resident memory that grows by more than a few
// pages a frame (it also takes in the pages the allocator and the driver settle into, about
// 2 KB a frame over the first few hundred frames even with the passthrough plug-in); or one GL
// object a play.
constexpr double kLeakKBPerFrame = 1.0;
constexpr double kResidentLeakKBPerFrame = 16.0;
constexpr double kLeakObjects = 1.0;

void WritePlot(const std::string& path, const std::vector<Series>& series, int plays) {
  const double W = 560, H = 300, left = 56, right = 16, top = 24, gap = 36;
  const double panel = (H - top - gap - 28) / 2.0;
  const char* colours[] = {"#1f77b4", "#9467bd", "#d62728", "#2ca02c", "#ff7f0e"};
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
        out << left + (W - left - right) * (t + 1) / plays << ',' << y0 + panel - panel * v / maxV << ' ';
      }
      out << "'/>\n<text x='" << W - right - 4 << "' y='" << y0 + 14 + 13 * i << "' text-anchor='end' fill='"
          << cols[i] << "'>" << lines[i]->label << "</text>\n";
    }
  };
  drawPanel(top, {&series[kResident], &series[kHeap], &series[kMachineCode]},
            {colours[0], colours[1], colours[4]}, "memory (MB) as each play ends");
  drawPanel(top + panel + gap, {&series[kObjects0], &series[kObjects1]}, {colours[2], colours[3]},
            "GL objects per context");
  out << "<text x='" << (W + left) / 2 << "' y='" << H - 6 << "' text-anchor='middle'>plays (0 to " << plays
      << "; the first " << kWarmPlays << " warm up)</text>\n</svg>\n";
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

  const int plays = o.frames / o.cycle;
  const int frames = plays * o.cycle;
  Shared shared;
  const Clock::time_point start = Clock::now();
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      try {
        Output(plugin, t, o.seed, shared).run(frames, o.cycle);
      } catch (const std::exception& e) {
        shared.fail("context " + std::to_string(t) + ": " + e.what());
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();

  const std::vector<Series> series = Split(shared.samples);
  std::vector<std::string> problems;
  if (!shared.failure.empty()) problems.push_back(shared.failure);
  const int judgedPlays = shared.playsEnded - kWarmPlays;
  const bool judged = shared.failure.empty() && judgedPlays >= kLeastJudgedPlays;
  std::printf("soak: %d plays of a %d-frame script on 2 contexts (%ld frames), %d of them warm-up, in %.0f s\n",
              shared.playsEnded, o.cycle, shared.frames.load(), kWarmPlays, seconds);
  for (std::size_t i = 0; i < series.size(); ++i) {
    const Series& s = series[i];
    if (s.points.empty()) continue;
    const double growth = GrowthAPlay(s);
    const bool memory = i == kResident || i == kHeap || i == kMachineCode;
    std::printf("  %-22s play 1 %7.1f  play %d %7.1f  last %7.1f  growth a play after warm-up %+.3f", s.label.c_str(),
                s.points.front().second, kWarmPlays,
                s.points.size() >= kWarmPlays ? s.points[kWarmPlays - 1].second : 0.0, s.points.back().second, growth);
    if (memory) std::printf(" (%+.2f KB a frame)", growth * 1024.0 / o.cycle);
    std::printf("\n");
    if (!judged) continue;
    char text[200] = {};
    const double limit = i == kResident ? kResidentLeakKBPerFrame : kLeakKBPerFrame;
    if (memory && growth * 1024.0 / o.cycle > limit) {
      std::snprintf(text, sizeof text, "%s grew by %.2f KB a frame in every play after warm-up (plays %d to %d)",
                    s.label.c_str(), growth * 1024.0 / o.cycle, kWarmPlays + 1, shared.playsEnded);
    } else if (!memory && growth >= kLeakObjects) {
      std::snprintf(text, sizeof text, "%s grew by %.1f in every play after warm-up (plays %d to %d)",
                    s.label.c_str(), growth, kWarmPlays + 1, shared.playsEnded);
    }
    if (text[0] != '\0') problems.push_back(text);
  }
  if (!o.plot.empty()) {
    WritePlot(o.plot, series, plays);
    std::printf("  plot: %s\n", o.plot.c_str());
  }
  for (const std::string& p : problems) std::fprintf(stderr, "soak failed: %s\n", p.c_str());
  if (problems.empty() && judged)
    std::printf("soak passed: no growth over plays %d to %d, after %d plays (%d frames) of warm-up; every pixel "
                "premultiplied\n",
                kWarmPlays + 1, shared.playsEnded, kWarmPlays, kWarmPlays * o.cycle);
  if (problems.empty() && !judged) problems.push_back("the run stopped before growth could be judged");
  return problems.empty() ? 0 : 1;
}

}  // namespace quorhost::tool
