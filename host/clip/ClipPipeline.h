// The clip command's three threads and what they share: the decoder fills one queue, the host
// frames on the GL thread empty it and fill another, the encoder empties that; spare buffers
// go back for the next frame, the first error stops everyone, and so does a signal.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "host/clip/BoundedQueue.h"
#include "host/clip/ClipReader.h"
#include "host/clip/ClipWriter.h"
#include "host/clip/InputFeed.h"
#include "host/lib/Image.h"

namespace quorhost::clip {

// From now on SIGINT and SIGTERM ask the run to stop after the current frame; a second one
// ends the program at once.
void InstallStopHandlers();
bool StopAsked();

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

// What the three threads share: the queues between them, the buffers that come back for
// the next frame, and the first error.
struct Pipeline {
  static constexpr int kDecodedAhead = 4;
  static constexpr int kEncodeAhead = 4;

  ErrorSlot errors;
  // Declared before the queues: frames and pictures still queued return here when the queues go.
  Spares<std::unique_ptr<ClipFrame>> spareFrames;
  Spares<Image> spareOutputs;
  Spares<std::vector<std::uint8_t>> sparePlanes;
  BoundedQueue<std::shared_ptr<ClipFrame>> decoded{kDecodedAhead};
  BoundedQueue<EncodeJob> toEncode{kEncodeAhead};
  std::thread decoder, encoder;

  ~Pipeline() { stop(); }

  // A frame from the spares (or a new one), which goes back to them when its last user lets go.
  std::shared_ptr<ClipFrame> newFrame();
  // Closes both queues and waits for both threads; harmless when they are gone already.
  void stop();
};

// The decoder thread: frames in display order, each with the sound read on the way to it,
// until the input ends, a signal or an error stops it.
void Decode(InputFeed& feed, Pipeline& p);
// The encoder thread: sound and pictures into the writer in the order they come; side by
// side, each picture beside the input it was made from.
void Encode(ClipWriter& writer, bool sideBySide, Pipeline& p);

}  // namespace quorhost::clip
