// The clip command's run: the decoder and encoder threads around the host frames on this thread.
#include "host/clip/ClipRun.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <memory>
#include <thread>
#include <vector>

#include "host/cli/StartGL.h"
#include "host/clip/AsyncReadback.h"
#include "host/clip/ClipPipeline.h"
#include "host/clip/ClipWriter.h"
#include "host/clip/GpuColour.h"
#include "host/clip/InputFeed.h"
#include "host/clip/Progress.h"
#include "host/lib/HostError.h"
#include "host/lib/HostSession.h"
#include "host/lib/LoadedPlugin.h"

extern "C" {
#include <libavutil/rational.h>
}

namespace quorhost::clip {
namespace {

constexpr double kTimeSlack = 1e-7;  // seconds; absorbs rounding between the two clocks
constexpr int kReadbackDepth = 3;

// The clip, or the built-in figure at the size asked for (640x360 when none is).
std::unique_ptr<InputFeed> OpenInput(const ClipOptions& o) {
  if (o.builtInFigure)
    return std::make_unique<InputFeed>(o.width > 0 ? o.width : 640, o.height > 0 ? o.height : 360, o.duration);
  return std::make_unique<InputFeed>(o.input, o.width, o.height);
}

// Host frames the clip will take, for the sweeps and the progress line.
long PlannedHostFrames(const ClipInfo& info, double fps) {
  const double clipSeconds = info.duration > 0.0 ? info.duration
                             : info.frameRate > 0.0 ? static_cast<double>(info.estimatedFrames) / info.frameRate
                                                    : 0.0;
  return std::max(1L, static_cast<long>(std::ceil(clipSeconds * fps - 1e-6)));
}

// The output file: the input's size (twice as wide side by side), in the time base of the
// host frames or of the clip's own frames.
WriterSettings OutputSettings(const ClipOptions& o, const ClipInfo& info) {
  WriterSettings ws;
  ws.path = o.out;
  ws.codec = o.codec;
  ws.width = o.sideBySide ? info.width * 2 : info.width;
  ws.height = info.height;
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
  return ws;
}

// Where YUV becomes RGBA on the way in and RGBA the encoder's YUV on the way out.
struct Conversion {
  bool gpuInput = false, gpuOutput = false;
};

Conversion ChooseConversion(const ClipOptions& o, const ClipWriter& writer) {
  // YUV in and out convert on the GPU (the encoder gets its planes at 1.5 bytes a pixel
  // instead of RGBA); side by side wants both pictures on the CPU, so it stays there.
  // Under a software renderer a shader's every fragment is CPU work, and both draws cost
  // more than swscale's vector code (measured with llvmpipe: 4 and 1.6 ms a 640x360 frame).
  const bool gpu = o.convert == Convert::Gpu || (o.convert == Convert::Auto && !SoftwareRenderer());
  Conversion c;
  c.gpuInput = gpu && !o.sideBySide;
  c.gpuOutput = gpu && !o.sideBySide && writer.takesNv12();
  return c;
}

// The host's side, on this thread: each host frame shows the clip frame on screen at its
// host time, renders it through the plug-in and starts reading the output back; pictures
// go to the encoder in order as their read-backs finish.
class HostFrames {
 public:
  HostFrames(const ClipOptions& o, const Conversion& conversion, HostSession& session, const ClipWriter& writer,
             Pipeline& pipeline);

  // Until the clip's last frame has had its time, a signal or an error. Throws HostError
  // when the input has no frames at all.
  void play(const std::string& inputName, const std::vector<SettingPlan>& plans, long plannedFrames);
  long count() const { return count_; }
  bool interrupted() const { return interrupted_; }

 private:
  // The next decoded frame into *slot, collecting the sound that came with it; false at the end.
  bool take(std::shared_ptr<ClipFrame>* slot);
  // Moves on to the clip frame on screen at host time t; false once the last one's time is over.
  bool showFrameAt(double t);
  void render();
  // Starts reading the output back; the oldest read-back goes to the encoder first when
  // every slot is busy.
  void readOutput(long hostFrame);
  void sendOldest();

  const ClipOptions& o_;
  HostSession& session_;
  Pipeline& pipeline_;
  std::unique_ptr<YuvToRgba> toRgba_;
  std::unique_ptr<RgbaToNv12> toYuv_;
  AsyncReadback readback_;
  std::vector<EncodeJob> inFlight_;  // jobs whose pictures are being read back, oldest first
  std::vector<AudioPacket> pendingAudio_;
  std::shared_ptr<ClipFrame> current_, next_;
  int lastOutput_ = -1;
  int drawnInput_ = -1;  // the clip frame the input texture holds, when the GPU drew it
  long count_ = 0;
  bool interrupted_ = false;
};

std::unique_ptr<RgbaToNv12> MakeToYuv(const ClipOptions& o, const Conversion& conversion, const ClipWriter& writer) {
  if (!conversion.gpuOutput) return nullptr;
  const std::uint8_t background[3] = {o.background[0], o.background[1], o.background[2]};
  return std::make_unique<RgbaToNv12>(writer.fileWidth(), writer.fileHeight(),
                                      YuvMatrix{writer.lumaRed(), writer.lumaBlue()}, background);
}

HostFrames::HostFrames(const ClipOptions& o, const Conversion& conversion, HostSession& session,
                       const ClipWriter& writer, Pipeline& pipeline)
    : o_(o),
      session_(session),
      pipeline_(pipeline),
      toRgba_(conversion.gpuInput ? std::make_unique<YuvToRgba>() : nullptr),
      toYuv_(MakeToYuv(o, conversion, writer)),
      readback_(toYuv_ ? toYuv_->readWidth() : session.target().width(),
                toYuv_ ? toYuv_->readHeight() : session.target().height(), kReadbackDepth) {}

void HostFrames::play(const std::string& inputName, const std::vector<SettingPlan>& plans, long plannedFrames) {
  if (!take(&current_)) {
    pipeline_.stop();
    pipeline_.errors.rethrow();
    throw HostError(inputName + " has no video frames");
  }
  take(&next_);
  Progress progress(o_.quiet, plannedFrames, "host frames");
  for (long k = 0;; ++k) {
    if (StopAsked()) {
      interrupted_ = true;
      break;
    }
    if (pipeline_.errors.failed()) break;
    if (!showFrameAt(static_cast<double>(k) / o_.fps)) break;
    for (const SettingPlan& p : plans)
      if (p.sweeps) session_.apply(p.at(k, plannedFrames));
    render();
    ++count_;
    if (o_.hostRateOutput || current_->index != lastOutput_) readOutput(k);
    progress.update(count_);
  }
  while (!inFlight_.empty()) sendOldest();
  if (!pendingAudio_.empty() && !interrupted_) {
    EncodeJob tail;
    tail.audio = std::move(pendingAudio_);
    pipeline_.toEncode.push(std::move(tail));
  }
  progress.finish();
}

bool HostFrames::take(std::shared_ptr<ClipFrame>* slot) {
  std::shared_ptr<ClipFrame> f;
  while (pipeline_.decoded.pop(&f)) {
    for (AudioPacket& a : f->audio) pendingAudio_.push_back(std::move(a));
    f->audio.clear();
    if (f->index >= 0) {
      *slot = std::move(f);
      return true;
    }
  }
  slot->reset();
  return false;
}

bool HostFrames::showFrameAt(double t) {
  while (next_ && next_->time <= t + kTimeSlack) {
    current_ = std::move(next_);
    take(&next_);
  }
  if (next_) return true;
  const double shown = current_->duration > 0.0 ? current_->duration : 1.0 / o_.fps;
  return t + kTimeSlack < current_->time + shown;
}

void HostFrames::render() {
  if (const AVFrame* planes = current_->planes.frame()) {
    // A held frame is in the input texture already.
    if (current_->index != drawnInput_)
      toRgba_->draw(*planes, session_.inputFor(session_.target().width(), session_.target().height()));
    drawnInput_ = current_->index;
    session_.prepareFrame();
    session_.process();
  } else {
    session_.renderFrame(current_->picture);
    drawnInput_ = -1;
  }
}

void HostFrames::readOutput(long hostFrame) {
  if (readback_.full()) sendOldest();
  EncodeJob job;
  job.pts = o_.hostRateOutput ? hostFrame : current_->pts;
  job.duration = o_.hostRateOutput ? 1 : current_->ticks;
  if (o_.sideBySide) job.input = current_;
  job.audio = std::move(pendingAudio_);
  pendingAudio_.clear();
  if (toYuv_) {
    toYuv_->draw(session_.target());
    readback_.start(toYuv_->framebuffer());
  } else {
    readback_.start(session_.target());
  }
  inFlight_.push_back(std::move(job));
  lastOutput_ = current_->index;
}

void HostFrames::sendOldest() {
  EncodeJob job = std::move(inFlight_.front());
  inFlight_.erase(inFlight_.begin());
  if (toYuv_) {
    pipeline_.sparePlanes.take(&job.planes);
    readback_.finish(&job.planes);
    job.planesStride = toYuv_->stride();
  } else {
    pipeline_.spareOutputs.take(&job.output);
    readback_.finish(&job.output);
  }
  job.hasPicture = true;
  pipeline_.toEncode.push(std::move(job));
}

}  // namespace

int Clip(const ClipOptions& o) {
  std::unique_ptr<InputFeed> feed = OpenInput(o);
  const ClipInfo info = feed->info();

  auto context = cli::StartGL();
  LoadedPlugin plugin(o.plugin);
  std::vector<SettingPlan> plans;
  for (const std::string& s : o.sets) plans.push_back(PlanSetting(plugin.description(), s));
  const long plannedFrames = PlannedHostFrames(info, o.fps);

  const WriterSettings ws = OutputSettings(o, info);
  ClipWriter writer(ws, feed->audioStream());
  for (const std::string& note : writer.notes()) std::printf("note: %s\n", note.c_str());
  std::fflush(stdout);

  HostSession session(plugin, info.width, info.height, o.checkState);
  session.setTimeUnit(o.timeUnit);
  session.setClock(1.0 / o.fps, static_cast<float>(o.bpm));
  for (const SettingPlan& p : plans)
    if (!p.sweeps) session.apply(p.start);
  const Conversion conversion = ChooseConversion(o, writer);
  feed->keepPlanes(conversion.gpuInput);

  InstallStopHandlers();
  Pipeline pipeline;
  pipeline.decoder = std::thread([&] { Decode(*feed, pipeline); });
  pipeline.encoder = std::thread([&] { Encode(writer, o.sideBySide, pipeline); });
  long hostFrames = 0;
  bool interrupted = false;
  try {
    HostFrames frames(o, conversion, session, writer, pipeline);
    frames.play(feed->name(), plans, plannedFrames);
    hostFrames = frames.count();
    interrupted = frames.interrupted();
    session.release();
  } catch (...) {
    pipeline.errors.set(std::current_exception());
  }
  pipeline.stop();
  pipeline.errors.rethrow();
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

}  // namespace quorhost::clip
