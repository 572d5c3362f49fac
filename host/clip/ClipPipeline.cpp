#include "host/clip/ClipPipeline.h"

#include <algorithm>
#include <csignal>

namespace quorhost::clip {
namespace {

// Set by SIGINT and SIGTERM; the render loop stops at the next frame.
std::atomic<bool> gStop{false};

extern "C" void OnStopSignal(int) { gStop.store(true); }

void SideBySide(const Image& left, const Image& right, Image* out) {
  if (out->width != left.width + right.width || out->height != left.height || out->rgba.empty()) *out = Image(left.width + right.width, left.height);
  for (int y = 0; y < left.height; ++y) {
    std::copy(left.pixel(0, y), left.pixel(0, y) + left.width * 4, out->pixel(0, y));
    std::copy(right.pixel(0, y), right.pixel(0, y) + right.width * 4, out->pixel(left.width, y));
  }
}

}  // namespace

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

bool StopAsked() { return gStop.load(); }

std::shared_ptr<ClipFrame> Pipeline::newFrame() {
  std::unique_ptr<ClipFrame> f;
  if (!spareFrames.take(&f)) f = std::make_unique<ClipFrame>();
  return std::shared_ptr<ClipFrame>(f.release(), [this](ClipFrame* done) {
    done->audio.clear();
    done->planes.reset();  // the decoder's buffers go back to it now
    spareFrames.put(std::unique_ptr<ClipFrame>(done));
  });
}

void Pipeline::stop() {
  decoded.close();
  toEncode.close();
  if (decoder.joinable()) decoder.join();
  if (encoder.joinable()) encoder.join();
}

void Decode(InputFeed& feed, Pipeline& p) {
  try {
    for (;;) {
      if (StopAsked() || p.errors.failed()) break;
      auto frame = p.newFrame();
      std::vector<AudioPacket> audio;
      const bool more = feed.next(frame.get(), &audio);
      // Sound after the last picture rides on an empty frame.
      if (!more) {
        if (!audio.empty()) {
          auto tail = std::make_shared<ClipFrame>();
          tail->index = -1;
          tail->audio = std::move(audio);
          p.decoded.push(std::move(tail));
        }
        break;
      }
      frame->audio = std::move(audio);
      if (!p.decoded.push(std::move(frame))) break;
    }
  } catch (...) {
    p.errors.set(std::current_exception());
  }
  p.decoded.close();
}

void Encode(ClipWriter& writer, bool sideBySide, Pipeline& p) {
  EncodeJob job;
  Image wide;
  try {
    while (p.toEncode.pop(&job)) {
      for (AudioPacket& a : job.audio) writer.writeAudio(std::move(a));
      if (!job.hasPicture) continue;
      if (!job.planes.empty()) {
        writer.writeNv12(job.planes.data(), job.planesStride, job.pts, job.duration);
        p.sparePlanes.put(std::move(job.planes));
      } else if (sideBySide) {
        SideBySide(job.input->picture, job.output, &wide);
        writer.write(wide, job.pts, job.duration);
      } else {
        writer.write(job.output, job.pts, job.duration);
      }
      p.spareOutputs.put(std::move(job.output));
    }
  } catch (...) {
    p.errors.set(std::current_exception());
    p.toEncode.close();
  }
}

}  // namespace quorhost::clip
