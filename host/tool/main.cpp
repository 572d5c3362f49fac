// quor-host: a headless FFGL 2 host for looking at, rendering and timing plug-ins.
#include <GL/glew.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "host/FFGLPlugin.h"
#include "host/GLContext.h"
#include "host/HostError.h"
#include "host/HostSession.h"
#include "host/ImageIO.h"
#include "host/ParameterSetting.h"
#include "host/TestSource.h"
#include "host/clip/ClipCommand.h"
#include "host/tool/CallCounters.h"
#include "host/tool/CommandLine.h"
#include "host/tool/StartGL.h"
#include "host/tool/Soak.h"

namespace {

using namespace quorhost;
using tool::ParseCount;
using tool::ParseSize;
using tool::StartGL;
using tool::UsageError;

const char kUsage[] =
    "usage:\n"
    "  quor-host info PLUGIN [--thumbnail FILE.png]\n"
    "      identity, capabilities, the parameter table with groups and the thumbnail's size,\n"
    "      as discovery sees them; --thumbnail writes the thumbnail as a PNG file\n"
    "  quor-host render PLUGIN [options]\n"
    "      renders frames into PNG files (time advances 1/60 s per frame)\n"
    "      --source test        built-in animated figure (default)\n"
    "      --input FILE.png     a still picture instead; output size defaults to its size\n"
    "      --size WxH           output size (default 640x360)\n"
    "      --frames N           frames to render (default 1)\n"
    "      --every K            write every K-th frame only (default 1: all)\n"
    "      --set NAME=VALUE     parameter value; options also by label (Mode=Wall); repeatable\n"
    "      --out DIR            output folder (default out)\n"
    "      --prefix NAME        file name prefix (default: the plug-in file's name)\n"
    "      --over-black         write frames composited over black instead of with alpha\n"
    "      --check-state        check the GL state contract after every plug-in call\n"
    "  quor-host bench PLUGIN [PLUGIN...] [options]\n"
    "      per-frame time (glFinish each frame) and per-frame work inside PROCESS_OPENGL;\n"
    "      the first plug-in is the baseline for the ratios\n"
    "      --size WxH (default 640x360)  --frames N (default 300)  --warmup K (default 30)\n"
    "      --set NAME=VALUE     applied to every plug-in that has the parameter\n"
    "  quor-host compare PLUGIN_A PLUGIN_B [options]\n"
    "      renders the same frames of the test source with both plug-ins and reports the\n"
    "      largest difference of any output channel and the share of pixels that differ\n"
    "      --size WxH (default 640x360)  --frames N (default 120)  --set NAME=VALUE (repeatable)\n"
    "      --out DIR            also write both pictures of the most different frame there\n"
    "  quor-host clip PLUGIN (--input CLIP | --source test) --out FILE [options]\n"
    "      plays a clip through the plug-in at a host rate into MP4, MOV (HAP, ProRes 4444),\n"
    "      WebM or a PNG sequence; quor-host clip --help tells the options and the clock\n"
    "  quor-host sheet PLUGIN (--input CLIP_OR_PNG | --source test) --vary NAME --at TIME --out SHEET.png\n"
    "      the same moment once per value of a parameter, as a labelled grid (sheet --help)\n"
    "  quor-host soak PLUGIN [options]\n"
    "      two threads with a GL context and two instances each, random changes every frame;\n"
    "      fails when memory or GL objects grow after warm-up or a pixel is not premultiplied\n"
    "      --minutes N (default 2)  --seconds N  --sample N (default 5)  --plot FILE.svg  --seed N\n"
    "  quor-host help\n";

struct Options {
  std::vector<std::string> plugins;
  std::string input;
  bool testSource = true;
  int width = 640, height = 360;
  bool sizeGiven = false;
  int frames = -1;
  int every = 1;
  int warmup = 30;
  std::vector<std::string> sets;
  std::string out = "out";
  bool outGiven = false;
  std::string thumbnail;
  std::string prefix;
  bool overBlack = false;
  bool checkState = false;
  HostSession::TimeUnit timeUnit = HostSession::TimeUnit::Seconds;
};

Options ParseOptions(const std::string& command, int argc, char** argv) {
  Options o;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw UsageError(arg + " needs a value");
      return argv[++i];
    };
    const bool render = command == "render", bench = command == "bench", compare = command == "compare";
    if (arg == "--size" && (render || bench || compare)) {
      ParseSize(value(), &o.width, &o.height);
      o.sizeGiven = true;
    } else if (arg == "--frames" && (render || bench || compare)) {
      o.frames = ParseCount(arg, value(), 1);
    } else if (arg == "--set" && (render || bench || compare)) {
      o.sets.push_back(value());
    } else if (arg == "--host-time" && (render || bench)) {
      const std::string unit = value();
      if (unit != "s" && unit != "ms") throw UsageError("--host-time is s or ms, got \"" + unit + "\"");
      o.timeUnit = unit == "ms" ? HostSession::TimeUnit::Milliseconds : HostSession::TimeUnit::Seconds;
    } else if (arg == "--warmup" && bench) {
      o.warmup = ParseCount(arg, value(), 0);
    } else if (arg == "--every" && render) {
      o.every = ParseCount(arg, value(), 1);
    } else if (arg == "--input" && render) {
      o.input = value();
      o.testSource = false;
    } else if (arg == "--source" && render) {
      const std::string s = value();
      if (s != "test") throw UsageError("--source knows only \"test\", got \"" + s + "\"");
      o.testSource = true;
      o.input.clear();
    } else if (arg == "--thumbnail" && command == "info") {
      o.thumbnail = value();
    } else if (arg == "--out" && (render || compare)) {
      o.out = value();
      o.outGiven = true;
    } else if (arg == "--prefix" && render) {
      o.prefix = value();
    } else if (arg == "--over-black" && render) {
      o.overBlack = true;
    } else if (arg == "--check-state" && render) {
      o.checkState = true;
    } else if (!arg.empty() && arg[0] == '-') {
      throw UsageError("unknown option \"" + arg + "\" for " + command);
    } else {
      o.plugins.push_back(arg);
    }
  }
  if (o.plugins.empty()) throw UsageError(command + " needs a plug-in path");
  if (command == "compare" && o.plugins.size() != 2)
    throw UsageError("compare takes two plug-ins, got " + std::to_string(o.plugins.size()));
  if (command != "bench" && command != "compare" && o.plugins.size() > 1)
    throw UsageError(command + " takes one plug-in, got \"" + o.plugins[1] + "\" as well");
  if (o.frames < 0) o.frames = command == "bench" ? 300 : command == "compare" ? 120 : 1;
  return o;
}

std::string FormatFloat(float v) {
  std::ostringstream s;
  s << v;
  return s.str();
}

int Info(const Options& o) {
  FFGLPlugin plugin(o.plugins[0]);
  const PluginDescription& d = plugin.description();
  std::printf("plug-in       %s\n", d.path.c_str());
  std::printf("id            %s\n", d.id.c_str());
  std::printf("name          %s\n", d.name.c_str());
  std::printf("type          %s (%u)\n", PluginTypeName(d.type), d.type);
  std::printf("API version   %u.%u\n", d.apiMajor, d.apiMinor);
  if (d.hasExtendedInfo) {
    std::printf("version       %u.%u\n", d.pluginMajor, d.pluginMinor);
    std::printf("description   %s\n", d.description.c_str());
    std::printf("about         %s\n", d.about.c_str());
  } else {
    std::printf("version       (no extended info)\n");
  }
  std::printf("inputs        %u to %u\n", d.minInputs, d.maxInputs);
  std::printf("wants time    %s\n", d.wantsTime ? "yes" : "no");
  std::printf("top-left tex  %s\n", d.topLeftTextures ? "yes" : "no");
  std::printf("log callback  %s\n", plugin.library().hasSetLogCallback() ? "exported" : "not exported");
  if (d.thumbnail.empty())
    std::printf("thumbnail     none\n");
  else
    std::printf("thumbnail     %dx%d\n", d.thumbnail.width, d.thumbnail.height);
  if (!o.thumbnail.empty()) {
    if (d.thumbnail.empty()) throw HostError(d.path + " has no thumbnail to write to " + o.thumbnail);
    WritePng(o.thumbnail, d.thumbnail);
    std::printf("wrote         %s\n", o.thumbnail.c_str());
  }
  std::printf("parameters    %zu\n", d.parameters.size());
  if (d.parameters.empty()) return 0;

  struct Row {
    std::string index, name, display, group, type, range, def, options;
  };
  std::vector<Row> rows;
  rows.push_back({"#", "name", "display", "group", "type", "range", "default", "options"});
  for (const ParameterInfo& p : d.parameters) {
    Row row{std::to_string(p.index), p.name, p.displayName, p.group, ParameterTypeName(p.type), "", "", ""};
    if (p.isOption()) {
      // Labels with blanks are quoted so the list stays readable.
      for (size_t i = 0; i < p.optionLabels.size(); ++i) {
        const std::string& label = p.optionLabels[i];
        const bool quote = label.find_first_of(" ,=") != std::string::npos;
        row.options += (i ? ", " : "") + (quote ? "\"" + label + "\"" : label) + "=" +
                       FormatFloat(i < p.optionValues.size() ? p.optionValues[i] : 0.0f);
      }
      const std::string label = p.labelFor(p.defaultValue);
      row.def = label.empty() ? FormatFloat(p.defaultValue) : label;
    } else if (p.isText()) {
      row.def = "\"" + p.defaultText + "\"";
    } else {
      row.range = FormatFloat(p.min) + " to " + FormatFloat(p.max);
      row.def = FormatFloat(p.defaultValue);
    }
    if (!p.visible) row.options += row.options.empty() ? "[hidden]" : "  [hidden]";
    rows.push_back(row);
  }
  size_t w[7] = {0, 0, 0, 0, 0, 0, 0};
  for (const Row& r : rows) {
    const std::string* cells[7] = {&r.index, &r.name, &r.display, &r.group, &r.type, &r.range, &r.def};
    for (int c = 0; c < 7; ++c) w[c] = std::max(w[c], cells[c]->size());
  }
  std::printf("\n");
  for (const Row& r : rows) {
    std::string line = std::string(w[0] - r.index.size(), ' ') + r.index;
    const std::string* cells[6] = {&r.name, &r.display, &r.group, &r.type, &r.range, &r.def};
    for (int c = 0; c < 6; ++c) line += "  " + *cells[c] + std::string(w[c + 1] - cells[c]->size(), ' ');
    line += "  " + r.options;
    while (!line.empty() && line.back() == ' ') line.pop_back();
    std::printf("%s\n", line.c_str());
  }
  return 0;
}

int Render(const Options& o) {
  Image still;
  int width = o.width, height = o.height;
  if (!o.testSource) {
    still = ReadPng(o.input);
    Premultiply(&still);  // FFGL hosts hand effects premultiplied input
    if (!o.sizeGiven) width = still.width, height = still.height;
  }
  auto context = StartGL();
  FFGLPlugin plugin(o.plugins[0]);
  std::vector<ParameterSetting> settings;
  for (const std::string& s : o.sets) settings.push_back(ResolveSetting(plugin.description(), s));

  std::filesystem::create_directories(o.out);
  const std::string prefix =
      o.prefix.empty() ? std::filesystem::path(o.plugins[0]).stem().string() : o.prefix;

  HostSession session(plugin, width, height, o.checkState);
  session.setTimeUnit(o.timeUnit);
  for (const ParameterSetting& s : settings) session.apply(s);

  TestSource source(width, height);
  Image frameInput;
  int written = 0;
  for (int f = 0; f < o.frames; ++f) {
    if (o.testSource) source.render(f, &frameInput);
    session.renderFrame(o.testSource ? frameInput : still);
    if (f % o.every == 0 || f == o.frames - 1) {
      Image output = session.readOutput();
      if (o.overBlack)
        CompositeOverBlack(&output);
      else
        Unpremultiply(&output);
      char name[64];
      std::snprintf(name, sizeof name, "_%05d.png", f);
      const std::string path = (std::filesystem::path(o.out) / (prefix + name)).string();
      WritePng(path, output);
      std::printf("%s\n", path.c_str());
      ++written;
    }
    if ((f + 1) % 30 == 0 && f + 1 < o.frames) std::fprintf(stderr, "rendered %d/%d frames\n", f + 1, o.frames);
  }
  session.release();
  std::printf("wrote %d frame(s) of %dx%d to %s%s\n", written, width, height, o.out.c_str(),
              o.checkState ? " (GL state clean after every call)" : "");
  return 0;
}

struct BenchResult {
  std::string label;
  std::vector<double> ms;
  tool::CallCounts total, max;
  std::vector<std::uint64_t> callsPerFrame;
  int frames = 0;
};

double Percentile(const std::vector<double>& sorted, double q) {
  if (sorted.empty()) return 0.0;
  const double pos = q * static_cast<double>(sorted.size() - 1);
  const size_t lo = static_cast<size_t>(std::floor(pos)), hi = std::min(lo + 1, sorted.size() - 1);
  return sorted[lo] + (sorted[hi] - sorted[lo]) * (pos - static_cast<double>(lo));
}

std::string SettingName(const std::string& assignment) { return assignment.substr(0, assignment.find('=')); }

BenchResult BenchOne(const std::string& path, const Options& o, const std::vector<std::string>& sets) {
  FFGLPlugin plugin(path);
  BenchResult result;
  result.label = plugin.description().name + " (" + std::filesystem::path(path).filename().string() + ")";
  HostSession session(plugin, o.width, o.height);
  session.setTimeUnit(o.timeUnit);
  for (const std::string& s : sets)
    if (FindParameter(plugin.description(), SettingName(s)) != nullptr)
      session.apply(ResolveSetting(plugin.description(), s));

  TestSource source(o.width, o.height);
  Image input;
  const int total = o.warmup + o.frames;
  std::fprintf(stderr, "bench %s: %d warm-up + %d frames at %dx%d\n", result.label.c_str(), o.warmup, o.frames,
               o.width, o.height);
  for (int f = 0; f < total; ++f) {
    const bool measured = f >= o.warmup;
    source.render(f, &input);
    session.prepareFrame(input);
    glFinish();  // the upload and clear are the host's work, not the plug-in's
    if (measured) tool::CallCounters::Install();
    const auto start = std::chrono::steady_clock::now();
    if (measured) tool::CallCounters::Start();
    session.process();
    const tool::CallCounts c = measured ? tool::CallCounters::Stop() : tool::CallCounts{};
    glFinish();
    const auto end = std::chrono::steady_clock::now();
    if (measured) {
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
    }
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

int Bench(const Options& o) {
  auto context = StartGL();
  // Each --set goes to the plug-ins that have the parameter (the baseline
  // usually has none), but it must name a parameter of at least one of them.
  for (const std::string& s : o.sets) {
    std::string lastError;
    bool known = false;
    for (const std::string& path : o.plugins) {
      FFGLPlugin probe(path);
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

// Where two renderings of the same frames part: the largest channel difference over
// all frames, and how many pixels differ at all.
struct FrameComparison {
  int largest = 0;
  int worstFrame = -1, worstX = 0, worstY = 0, worstChannel = 0;
  int worstA = 0, worstB = 0;
  std::uint64_t pixels = 0, differing = 0;
  int framesDiffering = 0;
};

// Returns whether this frame holds a new largest difference.
bool CompareFrame(const Image& a, const Image& b, int frame, FrameComparison* c) {
  bool newWorst = false, any = false;
  for (int y = 0; y < a.height; ++y) {
    for (int x = 0; x < a.width; ++x) {
      const std::uint8_t* pa = a.pixel(x, y);
      const std::uint8_t* pb = b.pixel(x, y);
      bool differs = false;
      for (int k = 0; k < 4; ++k) {
        const int d = std::abs(static_cast<int>(pa[k]) - static_cast<int>(pb[k]));
        if (d == 0) continue;
        differs = true;
        if (d > c->largest) {
          *c = FrameComparison{d, frame, x, y, k, pa[k], pb[k], c->pixels, c->differing, c->framesDiffering};
          newWorst = true;
        }
      }
      c->differing += differs ? 1 : 0;
      any = any || differs;
    }
  }
  c->pixels += static_cast<std::uint64_t>(a.width) * static_cast<std::uint64_t>(a.height);
  c->framesDiffering += any ? 1 : 0;
  return newWorst;
}

int Compare(const Options& o) {
  auto context = StartGL();
  FFGLPlugin pluginA(o.plugins[0]);
  FFGLPlugin pluginB(o.plugins[1]);
  std::vector<std::unique_ptr<HostSession>> sessions;
  for (const FFGLPlugin* p : {&pluginA, &pluginB}) {
    sessions.push_back(std::make_unique<HostSession>(*p, o.width, o.height));
    for (const std::string& s : o.sets) sessions.back()->apply(ResolveSetting(p->description(), s));
  }
  TestSource source(o.width, o.height);
  Image input, worstA, worstB;
  FrameComparison c;
  for (int f = 0; f < o.frames; ++f) {
    source.render(f, &input);
    sessions[0]->renderFrame(input);
    Image a = sessions[0]->readOutput();
    sessions[1]->renderFrame(input);
    Image b = sessions[1]->readOutput();
    if (CompareFrame(a, b, f, &c) && o.outGiven) {
      worstA = std::move(a);
      worstB = std::move(b);
    }
    if ((f + 1) % 30 == 0 && f + 1 < o.frames) std::fprintf(stderr, "compared %d/%d frames\n", f + 1, o.frames);
  }
  for (auto& s : sessions) s->release();

  const double share = c.pixels > 0 ? 100.0 * static_cast<double>(c.differing) / static_cast<double>(c.pixels) : 0.0;
  std::printf("compare %dx%d, %d frames: largest difference %d/255, differing pixels %.4f%% (%llu of %llu), "
              "frames differing %d/%d\n",
              o.width, o.height, o.frames, c.largest, share, static_cast<unsigned long long>(c.differing),
              static_cast<unsigned long long>(c.pixels), c.framesDiffering, o.frames);
  if (c.largest > 0) {
    static const char kChannels[] = "rgba";
    // Reported top-down, as image viewers count rows.
    std::printf("  largest at frame %d, pixel (%d, %d) from the top left, channel %c: %d against %d\n",
                c.worstFrame, c.worstX, o.height - 1 - c.worstY, kChannels[c.worstChannel], c.worstA, c.worstB);
    if (o.outGiven) {
      std::filesystem::create_directories(o.out);
      char name[64];
      for (int k = 0; k < 2; ++k) {
        Image& img = k == 0 ? worstA : worstB;
        CompositeOverBlack(&img);
        std::snprintf(name, sizeof name, "%c_%05d.png", k == 0 ? 'a' : 'b', c.worstFrame);
        const std::string path = (std::filesystem::path(o.out) / name).string();
        WritePng(path, img);
        std::printf("  wrote %s\n", path.c_str());
      }
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return quorhost::tool::RunCommandLine(argc, argv, "quor-host", kUsage,
                                        {"info", "render", "bench", "compare", "clip", "sheet", "soak"},
                                        [&](const std::string& command) {
                                          if (command == "clip") return clip::RunClip(argc, argv);
                                          if (command == "sheet") return clip::RunSheet(argc, argv);
                                          if (command == "soak") return quorhost::tool::Soak(argc, argv);
                                          const Options options = ParseOptions(command, argc, argv);
                                          if (command == "info") return Info(options);
                                          if (command == "render") return Render(options);
                                          if (command == "compare") return Compare(options);
                                          return Bench(options);
                                        });
}
