// quor-host-win: the Windows build of the headless host. It drives a plug-in DLL through
// the same host library as quor-host on Linux (discovery, session, input texture, test
// source, PNG files); only the GL context (WGL) and the library loader differ. It can
// also compare its frames with frames another host wrote for the same input.
#include <GL/glew.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/cli/CommandLine.h"
#include "host/cli/PluginIdentity.h"
#include "host/lib/BuiltInFigure.h"
#include "host/lib/GLLoader.h"
#include "host/lib/HostError.h"
#include "host/lib/HostHabits.h"
#include "host/lib/HostSession.h"
#include "host/lib/ImageIO.h"
#include "host/lib/LoadedPlugin.h"
#include "host/lib/ParameterSetting.h"
#include "host/lib/WglContext.h"

namespace {

using namespace quorhost;
using cli::Arguments;
using cli::ParseCount;
using cli::ParseSize;
using cli::UsageError;

// The defaults named here repeat the initialisers in Options below; change both together.
const char kUsage[] =
    "usage:\n"
    "  quor-host-win info PLUGIN.dll [--thumbnail FILE.png]\n"
    "      identity, capabilities, parameter names with groups and the thumbnail's size, as\n"
    "      discovery sees them; --thumbnail writes the thumbnail as a PNG file\n"
    "  quor-host-win render PLUGIN.dll [options]\n"
    "      renders the built-in animated figure into PNG files (time advances 1/60 s per frame)\n"
    "      --size WxH           output size (default 640x360)\n"
    "      --frames N           frames to render (default 1)\n"
    "      --set NAME=VALUE     parameter value; options also by label; repeatable\n"
    "      --out DIR            output folder, which must exist (default .)\n"
    "      --prefix NAME        file name prefix (default quor-win)\n"
    "      --over-black         write frames composited over black instead of with alpha\n"
    "      --check-state        check the GL state contract after every plug-in call\n"
    "      --host-habits        hand every call the state a careless host leaves (blending, scissor,\n"
    "                           culling, samplers, its own bindings...) instead of the default one;\n"
    "                           with --check-state, expect exactly that state back\n"
    "      --reference PREFIX   compare every frame with PREFIX_NNNNN.png (straight alpha) and\n"
    "                           PREFIX-black_NNNNN.png (over black) written by another host\n"
    "      --tolerance T        largest allowed difference per premultiplied channel (default 1)\n";


// One struct serves both commands. An initialiser is what a command sees when its option is
// absent, and an empty string means "not given" for plugin, reference and thumbnail.
struct Options {
  std::string plugin;
  int width = 640, height = 360;
  int frames = 1;
  std::vector<std::string> sets;
  std::string out = ".";
  std::string prefix = "quor-win";
  bool overBlack = false;
  bool checkState = false;
  bool hostHabits = false;
  // A path prefix rather than a file: FramePath adds the frame number, and ReferenceFrame also
  // looks for the "-black" twin.
  std::string reference;
  int tolerance = 1;
  std::string thumbnail;
};

// Options are tied to their command by the `render &&` and `command == "info"` tests, so `info
// --size 64x64` matches no option branch and ends in the unknown-option error rather than being
// ignored.
Options ParseOptions(const std::string& command, int argc, char** argv) {
  Options o;
  const bool render = command == "render";
  for (Arguments args(argc, argv); args.next();) {
    const std::string& arg = args.arg();
    if (render && arg == "--size") {
      ParseSize(args.value(), &o.width, &o.height);
    } else if (render && arg == "--frames") {
      o.frames = ParseCount(arg, args.value(), 1);
    } else if (render && arg == "--set") {
      o.sets.push_back(args.value());
    } else if (render && arg == "--out") {
      o.out = args.value();
    } else if (render && arg == "--prefix") {
      o.prefix = args.value();
    } else if (render && arg == "--over-black") {
      o.overBlack = true;
    } else if (render && arg == "--check-state") {
      o.checkState = true;
    } else if (render && arg == "--host-habits") {
      o.hostHabits = true;
    } else if (render && arg == "--reference") {
      o.reference = args.value();
    } else if (command == "info" && arg == "--thumbnail") {
      o.thumbnail = args.value();
    } else if (render && arg == "--tolerance") {
      o.tolerance = ParseCount(arg, args.value(), 0);
    } else if (!arg.empty() && arg[0] == '-') {
      // This has to stay after every known option and before the plug-in path, or a mistyped
      // option would be taken for the path. A plug-in whose file name starts with a dash needs a
      // form such as ./-name.dll.
      throw UsageError("unknown option \"" + arg + "\" for " + command);
    } else if (o.plugin.empty()) {
      o.plugin = arg;
    } else {
      throw UsageError(command + " takes one plug-in, got \"" + arg + "\" as well");
    }
  }
  // Checked only after the loop because the path may stand before, between or after the options.
  if (o.plugin.empty()) throw UsageError(command + " needs a plug-in path");
  return o;
}

void PrintDiscovery(const LoadedPlugin& plugin) {
  const PluginDescription& d = plugin.description();
  cli::PrintIdentity(plugin, "loaded", cli::IdentityLines::Brief);
  std::printf("parameters    %zu\n", d.parameters.size());
  for (const ParameterInfo& p : d.parameters)
    std::printf("  %3u  %-24s  %-12s  %s\n", p.index, p.name.c_str(), p.group.c_str(), ParameterTypeName(p.type));
  // Flushed so that the listing is already out if a later call into the plug-in brings the process
  // down.
  std::fflush(stdout);
}

// Frame 7 with prefix "out/a" gives "out/a_00007.png". Five digits are a minimum, not a limit; the
// longest int has ten, and with "_", ".png" and the terminator that fills the 16 bytes exactly.
std::string FramePath(const std::string& prefix, int frame) {
  char number[16];
  std::snprintf(number, sizeof number, "_%05d.png", frame);
  return prefix + number;
}

// The other host's frame, premultiplied: alpha from its straight-alpha file, colour from
// its over-black file (compositing over black leaves premultiplied colour as it is). Both
// are exact, so nothing is lost to un-premultiplying.
Image ReferenceFrame(const std::string& prefix, int frame) {
  Image straight = ReadPng(FramePath(prefix, frame));
  const Image black = ReadPng(FramePath(prefix + "-black", frame));
  // The copy below walks both pictures with one index, so they must have the same size.
  if (straight.width != black.width || straight.height != black.height)
    throw HostError("ReferenceFrame: " + FramePath(prefix, frame) + " and " + FramePath(prefix + "-black", frame) +
                    " differ in size");
  // Only channels 0 to 2 are replaced; alpha stays from the straight file. A pixel stored as 199
  // with alpha 128 there, and as 100 over black, becomes 100 with alpha 128.
  for (size_t i = 0; i + 3 < straight.rgba.size(); i += 4)
    for (int c = 0; c < 3; ++c) straight.rgba[i + c] = black.rgba[i + c];
  return straight;
}

// pixelsOver counts pixels, not channels. The worst position means something only when maxDelta is
// above 0.
struct Difference {
  int maxDelta = 0;
  long pixelsOver = 0;
  int worstX = 0, worstY = 0;
};

// Both pictures must be premultiplied. The size check comes first because the loops use the bounds
// of `ours` to read both.
Difference Compare(const Image& ours, const Image& theirs, int tolerance) {
  if (ours.width != theirs.width || ours.height != theirs.height)
    throw HostError("Compare: this frame is " + std::to_string(ours.width) + "x" + std::to_string(ours.height) +
                    ", the reference " + std::to_string(theirs.width) + "x" + std::to_string(theirs.height));
  Difference d;
  for (int y = 0; y < ours.height; ++y) {
    for (int x = 0; x < ours.width; ++x) {
      const std::uint8_t* a = ours.pixel(x, y);
      const std::uint8_t* b = theirs.pixel(x, y);
      int worst = 0;
      // A pixel counts by its worst channel, alpha included: (10,20,30,255) against (10,22,30,255)
      // gives 2, which is one pixel over a tolerance of 1 but none over 2.
      for (int c = 0; c < 4; ++c) worst = std::max(worst, std::abs(int{a[c]} - int{b[c]}));
      if (worst > tolerance) ++d.pixelsOver;
      // The strict comparison keeps the first pixel in row order when several share the largest
      // difference.
      if (worst > d.maxDelta) d.maxDelta = worst, d.worstX = x, d.worstY = y;
    }
  }
  return d;
}

// Needs no GL context, since it reads only what the loaded plug-in describes.
int Info(const Options& o) {
  LoadedPlugin plugin(o.plugin);
  PrintDiscovery(plugin);
  if (!o.thumbnail.empty()) {
    const Image& thumbnail = plugin.description().thumbnail;
    // A thumbnail that was asked for but does not exist is an error, so the command can't succeed
    // without writing the file.
    if (thumbnail.empty()) throw HostError(o.plugin + " has no thumbnail to write to " + o.thumbnail);
    WritePng(o.thumbnail, thumbnail);
    std::printf("wrote         %s\n", o.thumbnail.c_str());
  }
  return 0;
}

int Render(const Options& o) {
  // Declared first so that it is destroyed last, after the session and the plug-in in the inner
  // block.
  win::WglContext context;
  std::string error;
  if (!InitGLLoader(&error)) throw HostError(error);
  std::printf("GL            %s | %s\n", reinterpret_cast<const char*>(glGetString(GL_VERSION)),
              reinterpret_cast<const char*>(glGetString(GL_RENDERER)));

  bool matched = true;
  {
    // The block's end unloads the plug-in before "deinitialised" is printed, while the context
    // still exists.
    LoadedPlugin plugin(o.plugin);
    PrintDiscovery(plugin);
    std::vector<ParameterSetting> settings;
    // Settings are resolved from the description before an instance exists, then applied once,
    // ahead of the first frame.
    for (const std::string& s : o.sets) settings.push_back(ResolveSetting(plugin.description(), s));

    std::vector<HostHabit> all;
    for (const HostHabitName& h : AllHostHabits()) all.push_back(h.habit);
    // Declared before the session, which receives a raw pointer to it, so the habits outlive the
    // session. The pointer is null without --host-habits.
    std::unique_ptr<HostHabits> habits;
    if (o.hostHabits) habits = std::make_unique<HostHabits>(all);
    HostSession session(plugin, o.width, o.height, o.checkState, habits.get());
    std::printf("instantiated  %dx%d, input texture %dx%d in %dx%d\n", o.width, o.height, o.width, o.height,
                InputTexture::HardwareSize(o.width), InputTexture::HardwareSize(o.height));
    for (const ParameterSetting& s : settings) session.apply(s);

    BuiltInFigure source(o.width, o.height);
    Image input;
    for (int f = 0; f < o.frames; ++f) {
      source.render(f, &input);
      session.renderFrame(input);
      // The comparison uses this untouched copy, so neither --over-black nor the rounding of
      // un-premultiplying affects the match.
      const Image premultiplied = session.readOutput();
      Image output = premultiplied;
      if (o.overBlack)
        CompositeOverBlack(&output);
      else
        Unpremultiply(&output);
      const std::string path = FramePath(o.out + "/" + o.prefix, f);
      WritePng(path, output);
      std::printf("frame %d       t=%.6f s  %s", f, f * HostSession::kFrameSeconds, path.c_str());
      if (!o.reference.empty()) {
        // Runs after the frame's own PNG is written, so that picture remains even if the reference
        // is unreadable or has another size and an exception ends the run.
        const Difference d = Compare(premultiplied, ReferenceFrame(o.reference, f), o.tolerance);
        const bool ok = d.pixelsOver == 0;
        // One bad frame makes the whole run fail, but the loop goes on so that every frame gets
        // its report.
        matched = matched && ok;
        std::printf("  vs reference: max difference %d/255", d.maxDelta);
        if (d.maxDelta > 0) std::printf(" at (%d,%d)", d.worstX, d.worstY);
        std::printf(", %ld pixel(s) over %d: %s", d.pixelsOver, o.tolerance, ok ? "match" : "MISMATCH");
      }
      std::printf("\n");
      std::fflush(stdout);
    }
    // Released by hand so that the line below is printed after the instance is gone, with plug-in
    // and context still alive.
    session.release();
    // The wording follows the flags alone; without --check-state nothing is said about GL state,
    // even with --host-habits.
    std::printf("deinstantiated%s\n", !o.checkState ? ""
                                       : o.hostHabits ? " (the host's own GL state given back after every call)"
                                                      : " (GL state clean after every call)");
  }
  std::printf("deinitialised\n");
  if (!o.reference.empty())
    std::printf("reference     %s within %d/255 per channel\n", matched ? "all frames" : "NOT all frames",
                o.tolerance);
  // Without --reference `matched` is never changed, so a completed run returns 0.
  return matched ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  return quorhost::cli::RunCommandLine(argc, argv, "quor-host-win", kUsage, {"info", "render"},
                                        [&](const std::string& command) {
                                          const Options options = ParseOptions(command, argc, argv);
                                          // Render takes every command other than "info", so a
                                          // third name in the list above needs a branch here.
                                          return command == "info" ? Info(options) : Render(options);
                                        });
}
