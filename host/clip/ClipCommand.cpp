#include "host/clip/ClipCommand.h"

#include <GL/glew.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "host/FFGLPlugin.h"
#include "host/HostError.h"
#include "host/HostSession.h"
#include "host/clip/AsyncReadback.h"
#include "host/clip/BoundedQueue.h"
#include "host/clip/ClipWriter.h"
#include "host/clip/GpuColour.h"
#include "host/clip/InputFeed.h"
#include "host/clip/Progress.h"
#include "host/tool/CommandLine.h"
#include "host/tool/StartGL.h"

extern "C" {
#include <libavutil/rational.h>
}

namespace quorhost::clip {

using tool::UsageError;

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

// Set by SIGINT and SIGTERM; the render loop stops at the next frame.
std::atomic<bool> gStop{false};

extern "C" void OnStopSignal(int) { gStop.store(true); }

void InstallStopHandlers() {
  gStop.store(false);
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  // A second Ctrl-C ends the program at once.
  action.sa_flags = SA_RESETHAND;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

constexpr double kTimeSlack = 1e-7;  // seconds; absorbs rounding between the two clocks
constexpr int kDecodedAhead = 4;
constexpr int kEncodeAhead = 4;
constexpr int kReadbackDepth = 3;

enum class Convert { Auto, Gpu, Cpu };

struct ClipOptions : CommonOptions {
  std::string codec;
  Convert convert = Convert::Auto;
  bool hostRateOutput = false;
  bool sideBySide = false, quiet = false, checkState = false;
  std::array<std::uint8_t, 3> background{0, 0, 0};
};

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

// One picture on its way to the encoder, with the sound read before it.
struct EncodeJob {
  Image output;
  std::vector<std::uint8_t> planes;        // instead of output, when the GPU made the encoder's planes
  int planesStride = 0;
  std::shared_ptr<const ClipFrame> input;  // for --side-by-side
  long long pts = 0, duration = 0;  // in the writer's time base
  bool hasPicture = false;
  std::vector<AudioPacket> audio;
};

// The first error of a worker thread, handed to the main thread.
class ErrorSlot {
 public:
  void set(std::exception_ptr e) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!error_) error_ = e;
    failed_.store(true);
  }
  bool failed() const { return failed_.load(); }
  void rethrow() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (error_) std::rethrow_exception(error_);
  }

 private:
  std::mutex mutex_;
  std::exception_ptr error_;
  std::atomic<bool> failed_{false};
};

void SideBySide(const Image& left, const Image& right, Image* out) {
  if (out->width != left.width + right.width || out->height != left.height || out->rgba.empty()) *out = Image(left.width + right.width, left.height);
  for (int y = 0; y < left.height; ++y) {
    std::copy(left.pixel(0, y), left.pixel(0, y) + left.width * 4, out->pixel(0, y));
    std::copy(right.pixel(0, y), right.pixel(0, y) + right.width * 4, out->pixel(left.width, y));
  }
}

int Clip(const ClipOptions& o) {
  std::unique_ptr<InputFeed> feed = o.testSource
                                        ? std::make_unique<InputFeed>(o.width > 0 ? o.width : 640,
                                                                      o.height > 0 ? o.height : 360, o.duration)
                                        : std::make_unique<InputFeed>(o.input, o.width, o.height);
  const ClipInfo info = feed->info();
  const int width = info.width, height = info.height;

  auto context = tool::StartGL();
  FFGLPlugin plugin(o.plugin);
  std::vector<SettingPlan> plans;
  for (const std::string& s : o.sets) plans.push_back(PlanSetting(plugin.description(), s));

  // Host frames the clip will take, for the sweeps and the progress line.
  const double clipSeconds = info.duration > 0.0 ? info.duration
                             : info.frameRate > 0.0 ? static_cast<double>(info.estimatedFrames) / info.frameRate
                                                    : 0.0;
  const long plannedFrames = std::max(1L, static_cast<long>(std::ceil(clipSeconds * o.fps - 1e-6)));

  WriterSettings ws;
  ws.path = o.out;
  ws.codec = o.codec;
  ws.width = o.sideBySide ? width * 2 : width;
  ws.height = height;
  ws.background = o.background;
  if (o.hostRateOutput) {
    const AVRational rate = av_d2q(o.fps, 100000);
    ws.timeBaseNum = rate.den;
    ws.timeBaseDen = rate.num;
    ws.frameRate = o.fps;
  } else {
    ws.timeBaseNum = info.timeBaseNum;
    ws.timeBaseDen = info.timeBaseDen;
    ws.frameRate = info.frameRate > 0.0 ? info.frameRate : o.fps;
  }
  ClipWriter writer(ws, feed->audioStream());
  for (const std::string& note : writer.notes()) std::printf("note: %s\n", note.c_str());
  std::fflush(stdout);

  HostSession session(plugin, width, height, o.checkState);
  session.setTimeUnit(o.timeUnit);
  session.setClock(1.0 / o.fps, static_cast<float>(o.bpm));
  for (const SettingPlan& p : plans)
    if (!p.sweeps) session.apply(p.start);

  // YUV in and out convert on the GPU (the encoder gets its planes at 1.5 bytes a pixel
  // instead of RGBA); side by side wants both pictures on the CPU, so it stays there.
  // Under a software renderer a shader's every fragment is CPU work, and both draws cost
  // more than swscale's vector code (measured with llvmpipe: 4 and 1.6 ms a 640x360 frame).
  const bool gpu = o.convert == Convert::Gpu || (o.convert == Convert::Auto && !SoftwareRenderer());
  const bool gpuInput = gpu && !o.sideBySide;
  const bool gpuOutput = gpu && !o.sideBySide && writer.takesNv12();
  feed->keepPlanes(gpuInput);

  InstallStopHandlers();
  ErrorSlot errors;
  // Declared before the queues: frames and pictures still queued return here when the queues go.
  Spares<std::unique_ptr<ClipFrame>> spareFrames;
  Spares<Image> spareOutputs;
  Spares<std::vector<std::uint8_t>> sparePlanes;
  auto newFrame = [&spareFrames] {
    std::unique_ptr<ClipFrame> f;
    if (!spareFrames.take(&f)) f = std::make_unique<ClipFrame>();
    return std::shared_ptr<ClipFrame>(f.release(), [&spareFrames](ClipFrame* done) {
      done->audio.clear();
      done->planes.reset();  // the decoder's buffers go back to it now
      spareFrames.put(std::unique_ptr<ClipFrame>(done));
    });
  };
  BoundedQueue<std::shared_ptr<ClipFrame>> decoded(kDecodedAhead);
  BoundedQueue<EncodeJob> toEncode(kEncodeAhead);

  std::thread decoder([&] {
    try {
      for (;;) {
        if (gStop.load() || errors.failed()) break;
        auto frame = newFrame();
        std::vector<AudioPacket> audio;
        const bool more = feed->next(frame.get(), &audio);
        // Sound after the last picture rides on an empty frame.
        if (!more) {
          if (!audio.empty()) {
            auto tail = std::make_shared<ClipFrame>();
            tail->index = -1;
            tail->audio = std::move(audio);
            decoded.push(std::move(tail));
          }
          break;
        }
        frame->audio = std::move(audio);
        if (!decoded.push(std::move(frame))) break;
      }
    } catch (...) {
      errors.set(std::current_exception());
    }
    decoded.close();
  });

  std::thread encoder([&] {
    EncodeJob job;
    Image wide;
    try {
      while (toEncode.pop(&job)) {
        for (AudioPacket& a : job.audio) writer.writeAudio(std::move(a));
        if (!job.hasPicture) continue;
        if (!job.planes.empty()) {
          writer.writeNv12(job.planes.data(), job.planesStride, job.pts, job.duration);
          sparePlanes.put(std::move(job.planes));
        } else if (o.sideBySide) {
          SideBySide(job.input->picture, job.output, &wide);
          writer.write(wide, job.pts, job.duration);
        } else {
          writer.write(job.output, job.pts, job.duration);
        }
        spareOutputs.put(std::move(job.output));
      }
    } catch (...) {
      errors.set(std::current_exception());
      toEncode.close();
    }
  });

  auto stopThreads = [&] {
    decoded.close();
    toEncode.close();
    if (decoder.joinable()) decoder.join();
    if (encoder.joinable()) encoder.join();
  };

  long hostFrames = 0;
  bool interrupted = false;
  try {
    std::unique_ptr<YuvToRgba> toRgba;
    if (gpuInput) toRgba = std::make_unique<YuvToRgba>();
    std::unique_ptr<RgbaToNv12> toYuv;
    if (gpuOutput) {
      const std::uint8_t background[3] = {o.background[0], o.background[1], o.background[2]};
      toYuv = std::make_unique<RgbaToNv12>(writer.fileWidth(), writer.fileHeight(),
                                           YuvMatrix{writer.lumaRed(), writer.lumaBlue()}, background);
    }
    AsyncReadback readback(toYuv ? toYuv->readWidth() : width, toYuv ? toYuv->readHeight() : height, kReadbackDepth);
    std::vector<EncodeJob> inFlight;  // jobs whose pictures are being read back, oldest first
    std::vector<AudioPacket> pendingAudio;
    auto take = [&](std::shared_ptr<ClipFrame>* slot) {
      std::shared_ptr<ClipFrame> f;
      while (decoded.pop(&f)) {
        for (AudioPacket& a : f->audio) pendingAudio.push_back(std::move(a));
        f->audio.clear();
        if (f->index >= 0) {
          *slot = std::move(f);
          return true;
        }
      }
      slot->reset();
      return false;
    };
    auto sendOldest = [&] {
      EncodeJob job = std::move(inFlight.front());
      inFlight.erase(inFlight.begin());
      if (toYuv) {
        sparePlanes.take(&job.planes);
        readback.finish(&job.planes);
        job.planesStride = toYuv->stride();
      } else {
        spareOutputs.take(&job.output);
        readback.finish(&job.output);
      }
      job.hasPicture = true;
      toEncode.push(std::move(job));
    };

    std::shared_ptr<ClipFrame> current, next;
    if (!take(&current)) {
      stopThreads();
      errors.rethrow();
      throw HostError(feed->name() + " has no video frames");
    }
    take(&next);
    Progress progress(o.quiet, plannedFrames, "host frames");
    int lastOutput = -1;
    int drawnInput = -1;  // the clip frame the input texture holds, when the GPU drew it
    for (long k = 0;; ++k) {
      if (gStop.load()) {
        interrupted = true;
        break;
      }
      if (errors.failed()) break;
      const double t = static_cast<double>(k) / o.fps;
      while (next && next->time <= t + kTimeSlack) {
        current = std::move(next);
        take(&next);
      }
      if (!next) {
        const double shown = current->duration > 0.0 ? current->duration : 1.0 / o.fps;
        if (t + kTimeSlack >= current->time + shown) break;
      }
      for (const SettingPlan& p : plans)
        if (p.sweeps) session.apply(p.at(k, plannedFrames));
      if (const AVFrame* planes = current->planes.frame()) {
        // A held frame is in the input texture already.
        if (current->index != drawnInput) toRgba->draw(*planes, session.inputFor(width, height));
        drawnInput = current->index;
        session.prepareFrame();
        session.process();
      } else {
        session.renderFrame(current->picture);
        drawnInput = -1;
      }
      ++hostFrames;
      if (o.hostRateOutput || current->index != lastOutput) {
        if (readback.full()) sendOldest();
        EncodeJob job;
        job.pts = o.hostRateOutput ? k : current->pts;
        job.duration = o.hostRateOutput ? 1 : current->ticks;
        if (o.sideBySide) job.input = current;
        job.audio = std::move(pendingAudio);
        pendingAudio.clear();
        if (toYuv) {
          toYuv->draw(session.target());
          readback.start(toYuv->framebuffer());
        } else {
          readback.start(session.target());
        }
        inFlight.push_back(std::move(job));
        lastOutput = current->index;
      }
      progress.update(hostFrames);
    }
    while (!inFlight.empty()) sendOldest();
    if (!pendingAudio.empty() && !interrupted) {
      EncodeJob tail;
      tail.audio = std::move(pendingAudio);
      toEncode.push(std::move(tail));
    }
    progress.finish();
    session.release();
  } catch (...) {
    errors.set(std::current_exception());
  }
  stopThreads();
  errors.rethrow();
  writer.finish();

  std::printf("%s: %d frame(s) of %dx%d, %s, from %ld host frames at %g fps%s\n", writer.path().c_str(),
              writer.frames(), ws.width, ws.height, writer.codec().label, hostFrames, o.fps,
              writer.copiesAudio() ? ", sound copied" : "");
  if (interrupted) {
    std::fprintf(stderr, "quor-host: stopped by a signal after %ld host frames; %s holds what was rendered\n",
                 hostFrames, writer.path().c_str());
    return 130;
  }
  return 0;
}

}  // namespace

void ParseCommandLine(const std::string& command, int argc, char** argv, CommonOptions* o,
                      const OptionHandler& other) {
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    const std::function<std::string()> value = [&]() -> std::string {
      if (i + 1 >= argc) throw UsageError(arg + " needs a value");
      return argv[++i];
    };
    if (arg == "--input") {
      o->input = value();
      o->testSource = false;
    } else if (arg == "--source") {
      const std::string s = value();
      if (s != "test") throw UsageError("--source knows only \"test\", got \"" + s + "\"");
      o->testSource = true;
    } else if (arg == "--duration") {
      o->duration = ParseSeconds(arg, value());
      if (o->duration <= 0.0) throw UsageError("--duration must be longer than 0 s");
    } else if (arg == "--out") {
      o->out = value();
    } else if (arg == "--size") {
      tool::ParseSize(value(), &o->width, &o->height);
    } else if (arg == "--fps") {
      o->fps = ParsePositive(arg, value(), 1000.0);
    } else if (arg == "--bpm") {
      o->bpm = ParsePositive(arg, value(), 999.0);
    } else if (arg == "--host-time") {
      const std::string unit = value();
      if (unit != "s" && unit != "ms") throw UsageError("--host-time is s or ms, got \"" + unit + "\"");
      o->timeUnit = unit == "ms" ? HostSession::TimeUnit::Milliseconds : HostSession::TimeUnit::Seconds;
    } else if (arg == "--set") {
      o->sets.push_back(value());
    } else if (other(arg, value)) {
      continue;
    } else if (!arg.empty() && arg[0] == '-') {
      throw UsageError("unknown option \"" + arg + "\" for " + command);
    } else if (o->plugin.empty()) {
      o->plugin = arg;
    } else {
      throw UsageError(command + " takes one plug-in, got \"" + arg + "\" as well");
    }
  }
  if (o->plugin.empty()) throw UsageError(command + " needs a plug-in path");
  if (o->input.empty() && !o->testSource) throw UsageError(command + " needs --input FILE or --source test");
  if (o->out.empty()) throw UsageError(command + " needs --out FILE");
}

double ParseSeconds(const std::string& option, const std::string& text) {
  std::string number = text;
  double scale = 1.0;
  if (number.size() > 2 && number.compare(number.size() - 2, 2, "ms") == 0) {
    number.resize(number.size() - 2);
    scale = 0.001;
  } else if (number.size() > 1 && number.back() == 's') {
    number.pop_back();
  }
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(number.c_str(), &end);
  if (number.empty() || *end != '\0' || errno != 0 || !std::isfinite(v) || v < 0.0 || v * scale > 86400.0)
    throw UsageError(option + " expects a time such as 3s, 1.5 or 500ms, got \"" + text + "\"");
  return v * scale;
}

double ParsePositive(const std::string& option, const std::string& text, double maximum) {
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0' || errno != 0 || !std::isfinite(v) || v <= 0.0 || v > maximum) {
    char limit[32];
    std::snprintf(limit, sizeof limit, "%g", maximum);
    throw UsageError(option + " expects a number above 0 and up to " + limit + ", got \"" + text + "\"");
  }
  return v;
}

std::string UserMessage(const std::exception& error) {
  const std::string text = error.what();
  // The host library's messages start with the function's name ("ResolveSetting: ");
  // a person needs what follows.
  const size_t colon = text.find(": ");
  if (colon == std::string::npos || colon == 0 || !std::isupper(static_cast<unsigned char>(text[0]))) return text;
  for (size_t i = 0; i < colon; ++i)
    if (!std::isalnum(static_cast<unsigned char>(text[i])) && text[i] != ':' && text[i] != '_') return text;
  return text.substr(colon + 2);
}

ParameterSetting SettingPlan::at(long frame, long frames) const {
  if (!sweeps) return start;
  ParameterSetting s = start;
  const double f = frames > 1 ? std::min(1.0, static_cast<double>(frame) / static_cast<double>(frames - 1)) : 1.0;
  s.value = static_cast<float>(start.value + (end - start.value) * f);
  return s;
}

SettingPlan PlanSetting(const PluginDescription& plugin, const std::string& assignment) {
  SettingPlan plan;
  try {
    const size_t eq = assignment.find('=');
    const size_t dots = assignment.find("..", eq == std::string::npos ? 0 : eq);
    if (eq == std::string::npos || dots == std::string::npos) {
      plan.start = ResolveSetting(plugin, assignment);
      return plan;
    }
    const std::string name = assignment.substr(0, eq);
    plan.start = ResolveSetting(plugin, name + "=" + assignment.substr(eq + 1, dots - eq - 1));
    const ParameterInfo* p = FindParameter(plugin, name);
    if (p->isOption() || p->isText() || p->type == ffgl::FF_TYPE_BOOLEAN || p->type == ffgl::FF_TYPE_EVENT)
      throw HostError(p->name + " has no range to sweep (\"" + assignment + "\"); give it one value");
    plan.end = ResolveSetting(plugin, name + "=" + assignment.substr(dots + 2)).value;
    plan.sweeps = true;
    return plan;
  } catch (const HostError& e) {
    throw HostError(UserMessage(e));
  }
}

int RunClip(int argc, char** argv) {
  for (int i = 2; i < argc; ++i)
    if (std::string(argv[i]) == "--help" || std::string(argv[i]) == "-h") {
      std::fputs(kClipUsage, stdout);
      return 0;
    }
  return Clip(ParseClipOptions(argc, argv));
}

}  // namespace quorhost::clip
