// quor-host sheet: the same moment of a clip once for each value of one parameter
// (or several moments), rendered by parallel instances and laid out as a labelled grid.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>

#include "host/cli/CommandLine.h"
#include "host/cli/StartGL.h"
#include "host/clip/ClipCommand.h"
#include "host/clip/InputFeed.h"
#include "host/clip/LabelFont.h"
#include "host/clip/Progress.h"
#include "host/lib/HostError.h"
#include "host/lib/HostSession.h"
#include "host/lib/ImageIO.h"
#include "host/lib/LoadedPlugin.h"

namespace quorhost::clip {

using cli::UsageError;

const char kSheetUsage[] =
    "usage: quor-host sheet PLUGIN (--input CLIP_OR_PNG | --source test) --out SHEET.png [options]\n"
    "  Renders the same moment once for each value of one parameter into one labelled grid.\n"
    "  --vary NAME         every option of an option parameter, off and on of a switch, or\n"
    "                      --steps values across a range parameter's range (NAME=A..B: that range)\n"
    "  --steps N           values of a range parameter (default 5)\n"
    "  --at TIME[,TIME..]  host time of the picture: 3s, 1.5, 500ms (default 1s); several times\n"
    "                      give one column each (a frame strip without --vary)\n"
    "  --size WxH          size of one picture (default: the input's, 320 wide at most)\n"
    "  --columns N         pictures per row when one time is shown (default: about square)\n"
    "  --title TEXT        the line above the pictures (default: plug-in, parameter, time, input)\n"
    "  --set, --fps, --bpm, --host-time, --duration as for clip; each instance plays the input from\n"
    "  host time 0, so the effect's memory of earlier frames is there as on stage; a clip\n"
    "  shorter than the time holds its last frame. Pictures are shown over black.\n";

namespace {

constexpr int kGap = 8;
constexpr float kLabelPixels = 14.0f;
constexpr float kTitlePixels = 16.0f;
constexpr int kMaxDefaultWidth = 320;
const std::array<std::uint8_t, 3> kSheetBackground{22, 22, 24};
const std::array<std::uint8_t, 3> kLabelColour{215, 215, 215};
const std::array<std::uint8_t, 3> kTitleColour{255, 255, 255};

struct SheetOptions : CommonOptions {
  std::string vary, title;
  std::vector<double> at;
  int steps = 5, columns = 0;
};

SheetOptions ParseSheetOptions(int argc, char** argv) {
  SheetOptions o;
  ParseCommandLine("sheet", argc, argv, &o, [&](const std::string& arg, const std::function<std::string()>& value) {
    if (arg == "--title") {
      o.title = value();
    } else if (arg == "--vary") {
      o.vary = value();
    } else if (arg == "--steps") {
      o.steps = cli::ParseCount(arg, value(), 2);
    } else if (arg == "--columns") {
      o.columns = cli::ParseCount(arg, value(), 1);
    } else if (arg == "--at") {
      std::stringstream list(value());
      std::string item;
      while (std::getline(list, item, ',')) o.at.push_back(ParseSeconds(arg, item));
    } else {
      return false;
    }
    return true;
  });
  if (o.at.empty()) o.at.push_back(1.0);
  return o;
}

std::string FormatNumber(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3g", v);
  return text;
}

std::string FormatTime(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f s", seconds);
  return text;
}

struct Variant {
  std::string label;
  std::vector<ParameterSetting> settings;
};

// One variant per value of the varied parameter (or one with nothing varied).
std::vector<Variant> Variants(const PluginDescription& plugin, const SheetOptions& o) {
  if (o.vary.empty()) return {Variant{}};
  const size_t eq = o.vary.find('=');
  const std::string name = o.vary.substr(0, eq);
  const ParameterInfo* p = FindParameter(plugin, name);
  if (p == nullptr) {
    const std::string valid = plugin.parameterNames();
    throw HostError("--vary: unknown parameter \"" + name + "\"; " +
                    (valid.empty() ? "the plug-in has no parameters" : "valid names: " + valid));
  }
  std::vector<Variant> out;
  auto add = [&](const std::string& label, float value) {
    ParameterSetting s;
    s.index = p->index;
    s.name = p->name;
    s.value = value;
    out.push_back(Variant{p->displayName + ": " + label, {s}});
  };
  if (p->isText()) throw HostError("--vary: " + p->name + " is a text parameter; it has no values to step through");
  if (p->isOption()) {
    if (eq != std::string::npos) throw HostError("--vary: " + p->name + " is an option parameter; name it alone");
    for (size_t i = 0; i < p->optionLabels.size() && i < p->optionValues.size(); ++i)
      add(p->optionLabels[i], p->optionValues[i]);
  } else if (p->type == ffgl::FF_TYPE_BOOLEAN || p->type == ffgl::FF_TYPE_EVENT) {
    add("off", 0.0f);
    add("on", 1.0f);
  } else {
    float from = p->min, to = p->max;
    if (eq != std::string::npos) {
      const SettingPlan range = PlanSetting(plugin, o.vary);
      if (!range.sweeps) throw HostError("--vary " + o.vary + ": give a range as " + p->name + "=A..B");
      from = range.start.value;
      to = range.end;
    }
    for (int i = 0; i < o.steps; ++i) {
      const float v = from + (to - from) * static_cast<float>(i) / static_cast<float>(o.steps - 1);
      add(FormatNumber(v), v);
    }
  }
  return out;
}

// The input, and the size of one picture: the one asked for, or the input's kept under a
// width a sheet of many still fits.
std::unique_ptr<InputFeed> OpenInput(const SheetOptions& o, int* width, int* height) {
  *width = o.width;
  *height = o.height;
  if (o.builtInFigure) {
    if (*width == 0) *width = kMaxDefaultWidth, *height = kMaxDefaultWidth * 9 / 16;
    const double longest = *std::max_element(o.at.begin(), o.at.end());
    return std::make_unique<InputFeed>(*width, *height, o.duration > 0.0 ? o.duration : longest + 1.0);
  }
  if (*width == 0) {
    ClipReader probe(o.input, Alpha::Premultiplied);
    *width = probe.info().width;
    *height = probe.info().height;
    if (*width > kMaxDefaultWidth) {
      *height = std::max(2, static_cast<int>(std::lround(*height * static_cast<double>(kMaxDefaultWidth) / *width)) / 2 * 2);
      *width = kMaxDefaultWidth;
    }
  }
  return std::make_unique<InputFeed>(o.input, *width, *height);
}

// One instance per variant: the host clock, the fixed --set values, then the variant's own.
std::vector<std::unique_ptr<HostSession>> OpenSessions(const LoadedPlugin& plugin, const SheetOptions& o,
                                                       const std::vector<SettingPlan>& plans,
                                                       const std::vector<Variant>& variants, int width, int height) {
  std::vector<std::unique_ptr<HostSession>> sessions;
  for (const Variant& v : variants) {
    sessions.push_back(std::make_unique<HostSession>(plugin, width, height));
    sessions.back()->setTimeUnit(o.timeUnit);
    sessions.back()->setClock(1.0 / o.fps, static_cast<float>(o.bpm));
    for (const SettingPlan& p : plans)
      if (!p.sweeps) sessions.back()->apply(p.start);
    for (const ParameterSetting& s : v.settings) sessions.back()->apply(s);
  }
  return sessions;
}

// Plays every instance from host time 0 to the last target frame; cells[variant][time] is
// instance `variant`'s picture over black at host frame targets[time].
std::vector<std::vector<Image>> RenderCells(InputFeed& feed, const std::vector<std::unique_ptr<HostSession>>& sessions,
                                            const std::vector<SettingPlan>& plans, const std::vector<long>& targets,
                                            double fps) {
  const long lastFrame = *std::max_element(targets.begin(), targets.end());
  std::vector<std::vector<Image>> cells(sessions.size(), std::vector<Image>(targets.size()));
  ClipFrame current, next;
  if (!feed.next(&current, nullptr)) throw HostError(feed.name() + " has no video frames");
  bool hasNext = feed.next(&next, nullptr);
  Progress progress(false, (lastFrame + 1) * static_cast<long>(sessions.size()), "frames");
  for (long k = 0; k <= lastFrame; ++k) {
    const double t = static_cast<double>(k) / fps;
    // The same hold as clip; past the end the last frame stays on screen.
    while (hasNext && next.time <= t + 1e-7) {
      std::swap(current, next);
      hasNext = feed.next(&next, nullptr);
    }
    for (size_t v = 0; v < sessions.size(); ++v) {
      for (const SettingPlan& p : plans)
        if (p.sweeps) sessions[v]->apply(p.at(k, lastFrame + 1));
      sessions[v]->renderFrame(current.picture);
      for (size_t i = 0; i < targets.size(); ++i)
        if (targets[i] == k) {
          cells[v][i] = sessions[v]->readOutput();
          CompositeOverBlack(&cells[v][i]);
        }
    }
    progress.update((k + 1) * static_cast<long>(sessions.size()));
  }
  progress.finish();
  return cells;
}

// Where the pictures go: a row per variant and a column per time, or one wrapped row
// when only one of the two varies.
struct Grid {
  int cellWidth = 0, cellHeight = 0;
  int columns = 0, rows = 0;
  int labelHeight = 0, titleHeight = 0;
  int width = 0, height = 0;
};

Grid LayOut(const SheetOptions& o, size_t variants, size_t times, int cellWidth, int cellHeight,
            const LabelFont& label, const LabelFont& title) {
  Grid g;
  g.cellWidth = cellWidth;
  g.cellHeight = cellHeight;
  const size_t count = variants * times;
  g.columns = static_cast<int>(times);
  if (times == 1 || variants == 1) {
    g.columns = o.columns > 0 ? o.columns
                              : count <= 4 ? static_cast<int>(count)
                                           : static_cast<int>(std::ceil(std::sqrt(static_cast<double>(count))));
    g.columns = std::min<int>(g.columns, static_cast<int>(count));
  }
  g.rows = static_cast<int>((count + static_cast<size_t>(g.columns) - 1) / static_cast<size_t>(g.columns));
  g.labelHeight = label.lineHeight() + 6;
  g.titleHeight = title.lineHeight() + kGap;
  g.width = kGap + g.columns * (cellWidth + kGap);
  g.height = kGap + g.titleHeight + g.rows * (cellHeight + g.labelHeight + kGap);
  return g;
}

// The line above the pictures: plug-in, varied parameter, time, input and the fixed settings.
std::string Heading(const PluginDescription& plugin, const SheetOptions& o, const std::vector<SettingPlan>& plans) {
  std::string heading = plugin.name;
  if (!o.vary.empty()) heading += ", " + o.vary.substr(0, o.vary.find('='));
  if (o.at.size() == 1) heading += " at " + FormatTime(o.at[0]);
  heading += ", over " + (o.builtInFigure ? std::string("the test source") : std::filesystem::path(o.input).filename().string());
  for (const SettingPlan& p : plans)
    heading += ", " + p.start.name + "=" + (p.start.isText ? p.start.text : FormatNumber(p.start.value)) +
               (p.sweeps ? ".." + FormatNumber(p.end) : "");
  return heading;
}

Image DrawSheet(const Grid& g, const std::vector<std::vector<Image>>& cells, const std::vector<Variant>& variants,
                const SheetOptions& o, const std::string& heading, const LabelFont& label, const LabelFont& title) {
  Image sheet(g.width, g.height);
  for (size_t p = 0; p < sheet.rgba.size(); p += 4) {
    std::copy(kSheetBackground.begin(), kSheetBackground.end(), sheet.rgba.begin() + static_cast<long>(p));
    sheet.rgba[p + 3] = 255;
  }
  title.draw(&sheet, kGap, kGap, o.title.empty() ? heading : o.title, kTitleColour);
  const size_t times = o.at.size();
  for (size_t v = 0; v < variants.size(); ++v)
    for (size_t i = 0; i < times; ++i) {
      const size_t n = v * times + i;
      const int col = static_cast<int>(n % static_cast<size_t>(g.columns)), row = static_cast<int>(n / static_cast<size_t>(g.columns));
      const int x0 = kGap + col * (g.cellWidth + kGap);
      const int top = kGap + g.titleHeight + row * (g.cellHeight + g.labelHeight + kGap);
      const Image& cell = cells[v][i];
      for (int y = 0; y < g.cellHeight; ++y)  // cell rows bottom-up, placed top-down
        std::copy(cell.pixel(0, y), cell.pixel(0, y) + g.cellWidth * 4,
                  sheet.pixel(x0, g.height - 1 - (top + g.cellHeight - 1 - y)));
      std::string text = variants[v].label;
      if (times > 1) text += (text.empty() ? "" : ", ") + FormatTime(o.at[i]);
      label.draw(&sheet, x0 + 2, top + g.cellHeight + 3, text, kLabelColour);
    }
  return sheet;
}

// Through a temporary name, so that a failed run leaves no half-written sheet.
void WriteInPlace(const Image& sheet, const std::filesystem::path& out) {
  std::error_code ec;
  if (out.has_parent_path()) std::filesystem::create_directories(out.parent_path(), ec);
  const std::string temporary = out.string() + ".part";
  WritePng(temporary, sheet);
  std::filesystem::rename(temporary, out, ec);
  if (ec) {
    std::filesystem::remove(temporary, ec);
    throw HostError("cannot put \"" + out.string() + "\" in place");
  }
}

int Sheet(const SheetOptions& o) {
  int width = 0, height = 0;
  std::unique_ptr<InputFeed> feed = OpenInput(o, &width, &height);
  // Checks the folder before the long part.
  const std::filesystem::path outPath(o.out);
  if (outPath.extension() != ".png") throw HostError("a sheet is a PNG picture: name it like sheet.png, not \"" + o.out + "\"");
  const LabelFont label(kLabelPixels), title(kTitlePixels);

  auto context = cli::StartGL();
  LoadedPlugin plugin(o.plugin);
  std::vector<SettingPlan> plans;
  for (const std::string& s : o.sets) plans.push_back(PlanSetting(plugin.description(), s));
  const std::vector<Variant> variants = Variants(plugin.description(), o);
  std::vector<long> targets;
  for (double t : o.at) targets.push_back(std::lround(t * o.fps));

  const std::vector<std::unique_ptr<HostSession>> sessions = OpenSessions(plugin, o, plans, variants, width, height);
  const std::vector<std::vector<Image>> cells = RenderCells(*feed, sessions, plans, targets, o.fps);
  for (auto& s : sessions) s->release();

  const Grid grid = LayOut(o, variants.size(), targets.size(), width, height, label, title);
  WriteInPlace(DrawSheet(grid, cells, variants, o, Heading(plugin.description(), o, plans), label, title), outPath);
  std::printf("%s: %d x %d pictures of %dx%d (%dx%d)\n", o.out.c_str(), grid.columns, grid.rows, width, height,
              grid.width, grid.height);
  return 0;
}

}  // namespace

int RunSheet(int argc, char** argv) {
  for (int i = 2; i < argc; ++i)
    if (std::string(argv[i]) == "--help" || std::string(argv[i]) == "-h") {
      std::fputs(kSheetUsage, stdout);
      return 0;
    }
  try {
    return Sheet(ParseSheetOptions(argc, argv));
  } catch (const HostError& e) {
    throw HostError(UserMessage(e));
  }
}

}  // namespace quorhost::clip
