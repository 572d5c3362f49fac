// quor-host render: frames of the built-in figure or a still picture through a plug-in into PNG files.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "host/cli/StartGL.h"
#include "host/lib/BuiltInFigure.h"
#include "host/lib/HostSession.h"
#include "host/lib/ImageIO.h"
#include "host/lib/LoadedPlugin.h"
#include "host/lib/ParameterSetting.h"
#include "host/tool/Commands.h"

namespace quorhost::tool {

// Feeds one session frame after frame, from either a freshly drawn figure or the same still, and
// saves a selection of the outputs. Every frame is rendered even when it is not written, so the
// plug-in sees an unbroken sequence. Paths and the closing summary go to stdout, progress to
// stderr.
int Render(const Options& o) {
  Image still;
  int width = o.width, height = o.height;
  if (!o.builtInFigure) {
    still = ReadPng(o.input);
    Premultiply(&still);  // FFGL hosts hand effects premultiplied input
    // The comma keeps both assignments under the if, so a given size overrides the picture's own.
    if (!o.sizeGiven) width = still.width, height = still.height;
  }
  // Declared before the plug-in and session, so it is destroyed after them.
  auto context = cli::StartGL();
  LoadedPlugin plugin(o.plugins[0]);
  std::vector<ParameterSetting> settings;
  for (const std::string& s : o.sets) settings.push_back(ResolveSetting(plugin.description(), s));

  std::filesystem::create_directories(o.out);
  const std::string prefix =
      o.prefix.empty() ? std::filesystem::path(o.plugins[0]).stem().string() : o.prefix;

  HostSession session(plugin, width, height, o.checkState);
  session.setTimeUnit(o.timeUnit);
  for (const ParameterSetting& s : settings) session.apply(s);

  BuiltInFigure source(width, height);
  Image frameInput;
  int written = 0;
  for (int f = 0; f < o.frames; ++f) {
    if (o.builtInFigure) source.render(f, &frameInput);
    session.renderFrame(o.builtInFigure ? frameInput : still);
    // With 10 frames and every = 4 this writes 0, 4, 8 and also 9, the last; every must not be
    // zero.
    if (f % o.every == 0 || f == o.frames - 1) {
      Image output = session.readOutput();
      // PNG stores straight alpha, so colour is divided back out unless flattened.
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

}  // namespace quorhost::tool
