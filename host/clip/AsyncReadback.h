// Reads host frames back through a ring of pixel buffer objects, so the copy of
// one frame runs while the next ones render. Needs the creating context current.
#pragma once

#include <cstdint>
#include <vector>

#include "host/lib/HostFramebuffer.h"
#include "host/lib/Image.h"

namespace quorhost::clip {

class AsyncReadback {
 public:
  // Room for `depth` frames in flight, each width x height RGBA8.
  AsyncReadback(int width, int height, int depth);
  ~AsyncReadback();
  AsyncReadback(const AsyncReadback&) = delete;
  AsyncReadback& operator=(const AsyncReadback&) = delete;

  bool full() const { return pending_ == static_cast<int>(buffers_.size()); }
  int pending() const { return pending_; }
  // Starts copying the frame buffer's picture; needs !full(). Leaves the read
  // frame buffer and pack buffer bindings as it found them.
  void start(const HostFramebuffer& source) { start(source.framebuffer()); }
  void start(unsigned framebuffer);
  // Waits for the oldest copy and hands its bytes over (rows bottom-up).
  void finish(Image* out);
  void finish(std::vector<std::uint8_t>* out);

 private:
  void finish(std::uint8_t* out);
  std::size_t bytes() const;

  int width_, height_;
  std::vector<unsigned> buffers_;
  std::vector<void*> fences_;
  int head_ = 0, pending_ = 0;
};

}  // namespace quorhost::clip
