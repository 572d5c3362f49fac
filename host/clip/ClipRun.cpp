// The clip command's run loop: the decoder and encoder threads around the host frames on this thread.
#include "host/clip/ClipRun.h"

#include <GL/glew.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "host/cli/StartGL.h"
#include "host/clip/AsyncReadback.h"
#include "host/clip/BoundedQueue.h"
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

}  // namespace

int Clip(const ClipOptions& o) {
  std::unique_ptr<InputFeed> feed = o.builtInFigure
                                        ? std::make_unique<InputFeed>(o.width > 0 ? o.width : 640,
                                                                      o.height > 0 ? o.height : 360, o.duration)
                                        : std::make_unique<InputFeed>(o.input, o.width, o.height);
  const ClipInfo info = feed->info();
  const int width = info.width, height = info.height;

  auto context = cli::StartGL();
  LoadedPlugin plugin(o.plugin);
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

}  // namespace quorhost::clip
