#include "host/clip/ClipCommand.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "host/cli/CommandLine.h"
#include "host/clip/ClipRun.h"

namespace quorhost::clip {

using cli::UsageError;

const char kClipUsage[] =
    "usage: quor-host clip PLUGIN (--input CLIP | --source test) --out FILE [options]\n"
    "  Plays a clip through the plug-in the way a live host would and writes the result.\n"
    "  --input CLIP        anything FFmpeg reads: MP4/H.264, MOV (ProRes 4444, HAP, HAP Alpha,\n"
    "                      QuickTime Animation), WebM, an image sequence such as frame_%04d.png\n"
    "                      (25 frames a second), or one picture; straight alpha is premultiplied\n"
    "                      for the plug-in, a clip without alpha is opaque\n"
    "  --source test       the built-in figure at 60 frames a second instead\n"
    "  --duration TIME     how long the test source runs (default 5s)\n"
    "  --out FILE          .mp4: H.264 (yuv420p, over the background)\n"
    "                      .mov: HAP Alpha, or --codec hap, hap-q, prores4444, qtrle\n"
    "                      .webm: VP9 with alpha;  .png: a PNG sequence NAME_00000.png... with alpha\n"
    "                      (or give the pattern: frames_%04d.png)\n"
    "  --codec NAME        h264, hap, hap-alpha, hap-q, prores4444, qtrle, vp9\n"
    "  --size WxH          scale the input to this size (default: the clip's own)\n"
    "  --fps RATE          host frame rate (default 60)\n"
    "  --bpm BPM           host tempo (default 120, four beats to the bar)\n"
    "  --host-time s|ms    the unit of the host time sent with SET_TIME (default s)\n"
    "  --out-fps clip|host one output frame per clip frame (default) or one per host frame\n"
    "  --set NAME=VALUE    parameter by name or display name, options also by label (Mode=Wall);\n"
    "                      NAME=A..B sweeps a range parameter from A on the first host frame to B\n"
    "                      on the last; repeatable\n"
    "  --side-by-side      input | output side by side in one frame, twice as wide\n"
    "  --background RRGGBB colour under the output where the format keeps no alpha (default 000000)\n"
    "  --convert WHERE     auto, gpu or cpu: where YUV clips become RGBA and the picture becomes\n"
    "                      the encoder's YUV: shaders, or FFmpeg's swscale. auto: the GPU, but\n"
    "                      swscale under a software renderer (llvmpipe), where it costs less CPU\n"
    "  --quiet             no progress line\n"
    "  --check-state       check the GL state contract after every plug-in call\n"
    "  The clock: host frame n has host time n / RATE seconds, so the first host frame gets\n"
    "  0 s, beat 0 and bar phase 0, and shows the clip's first frame. Clip time counts from\n"
    "  the first frame's timestamp; a clip frame is on screen from its timestamp until the next\n"
    "  one's (variable frame rates included), and each host frame shows the clip frame on screen\n"
    "  at its host time: a 25 fps clip under a 60 fps host holds its frames for 3, 2, 3, 2, 2\n"
    "  host frames. Beat and bar phase follow host time at BPM. With --out-fps clip, a clip\n"
    "  frame's output is the first host frame that shows it, at the clip frame's own timestamp;\n"
    "  clip frames no host frame shows (a clip faster than the host) are dropped, as on stage.\n"
    "  Sound is copied when the container takes it. Ctrl-C stops after the current frame and\n"
    "  finishes the file; nothing is left behind when the run fails.\n";

namespace {

std::array<std::uint8_t, 3> ParseColour(const std::string& text) {
  std::string hex = text;
  if (!hex.empty() && hex[0] == '#') hex = hex.substr(1);
  if (hex.size() != 6 || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
    throw UsageError("--background expects a colour as RRGGBB such as 202020, got \"" + text + "\"");
  std::array<std::uint8_t, 3> c{};
  for (int i = 0; i < 3; ++i) c[i] = static_cast<std::uint8_t>(std::stoi(hex.substr(i * 2, 2), nullptr, 16));
  return c;
}

ClipOptions ParseClipOptions(int argc, char** argv) {
  ClipOptions o;
  ParseCommandLine("clip", argc, argv, &o, [&](const std::string& arg, const std::function<std::string()>& value) {
    if (arg == "--codec") {
      o.codec = value();
    } else if (arg == "--out-fps") {
      const std::string v = value();
      if (v != "clip" && v != "host") throw UsageError("--out-fps takes clip or host, got \"" + v + "\"");
      o.hostRateOutput = v == "host";
    } else if (arg == "--convert") {
      const std::string v = value();
      if (v != "auto" && v != "gpu" && v != "cpu")
        throw UsageError("--convert takes auto, gpu or cpu, got \"" + v + "\"");
      o.convert = v == "gpu" ? Convert::Gpu : v == "cpu" ? Convert::Cpu : Convert::Auto;
    } else if (arg == "--side-by-side") {
      o.sideBySide = true;
    } else if (arg == "--background") {
      o.background = ParseColour(value());
    } else if (arg == "--quiet") {
      o.quiet = true;
    } else if (arg == "--check-state") {
      o.checkState = true;
    } else {
      return false;
    }
    return true;
  });
  if (o.duration == 0.0) o.duration = 5.0;
  return o;
}

}  // namespace

int RunClip(int argc, char** argv) {
  for (int i = 2; i < argc; ++i)
    if (std::string(argv[i]) == "--help" || std::string(argv[i]) == "-h") {
      std::fputs(kClipUsage, stdout);
      return 0;
    }
  return Clip(ParseClipOptions(argc, argv));
}

}  // namespace quorhost::clip
