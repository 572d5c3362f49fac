#include "host/clip/AsyncReadback.h"

#include <GL/glew.h>

#include <cstring>

#include "host/lib/HostError.h"

namespace quorhost::clip {

AsyncReadback::AsyncReadback(int width, int height, int depth)
    : width_(width), height_(height), buffers_(static_cast<size_t>(depth), 0), fences_(static_cast<size_t>(depth), nullptr) {
  GLint previous = 0;
  glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &previous);
  glGenBuffers(depth, buffers_.data());
  for (unsigned b : buffers_) {
    glBindBuffer(GL_PIXEL_PACK_BUFFER, b);
    glBufferData(GL_PIXEL_PACK_BUFFER, static_cast<GLsizeiptr>(bytes()), nullptr, GL_STREAM_READ);
  }
  glBindBuffer(GL_PIXEL_PACK_BUFFER, static_cast<GLuint>(previous));
  if (glGetError() != GL_NO_ERROR) throw HostError("cannot make read-back buffers for " + std::to_string(width) + "x" +
                                                   std::to_string(height) + " frames");
}

AsyncReadback::~AsyncReadback() {
  for (void* f : fences_)
    if (f != nullptr) glDeleteSync(static_cast<GLsync>(f));
  glDeleteBuffers(static_cast<GLsizei>(buffers_.size()), buffers_.data());
}

std::size_t AsyncReadback::bytes() const {
  return static_cast<std::size_t>(width_) * height_ * 4;
}

void AsyncReadback::start(unsigned framebuffer) {
  if (full()) throw HostError("AsyncReadback::start: every buffer is in flight");
  const int slot = (head_ + pending_) % static_cast<int>(buffers_.size());
  GLint previousRead = 0, previousPack = 0, previousAlignment = 0;
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previousRead);
  glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &previousPack);
  glGetIntegerv(GL_PACK_ALIGNMENT, &previousAlignment);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
  glBindBuffer(GL_PIXEL_PACK_BUFFER, buffers_[static_cast<size_t>(slot)]);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, width_, height_, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  glPixelStorei(GL_PACK_ALIGNMENT, previousAlignment);
  glBindBuffer(GL_PIXEL_PACK_BUFFER, static_cast<GLuint>(previousPack));
  glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(previousRead));
  fences_[static_cast<size_t>(slot)] = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
  glFlush();
  ++pending_;
}

void AsyncReadback::finish(Image* out) {
  if (out->width != width_ || out->height != height_ || out->rgba.size() != bytes()) *out = Image(width_, height_);
  finish(out->rgba.data());
}

void AsyncReadback::finish(std::vector<std::uint8_t>* out) {
  out->resize(bytes());
  finish(out->data());
}

void AsyncReadback::finish(std::uint8_t* out) {
  if (pending_ == 0) throw HostError("AsyncReadback::finish: nothing in flight");
  const size_t slot = static_cast<size_t>(head_);
  GLsync fence = static_cast<GLsync>(fences_[slot]);
  while (glClientWaitSync(fence, GL_SYNC_FLUSH_COMMANDS_BIT, 1000000000) == GL_TIMEOUT_EXPIRED) {
  }
  glDeleteSync(fence);
  fences_[slot] = nullptr;
  GLint previous = 0;
  glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &previous);
  glBindBuffer(GL_PIXEL_PACK_BUFFER, buffers_[slot]);
  const void* data = glMapBufferRange(GL_PIXEL_PACK_BUFFER, 0, static_cast<GLsizeiptr>(bytes()), GL_MAP_READ_BIT);
  if (data == nullptr) {
    glBindBuffer(GL_PIXEL_PACK_BUFFER, static_cast<GLuint>(previous));
    throw HostError("cannot map a read-back buffer");
  }
  std::memcpy(out, data, bytes());
  glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
  glBindBuffer(GL_PIXEL_PACK_BUFFER, static_cast<GLuint>(previous));
  head_ = (head_ + 1) % static_cast<int>(buffers_.size());
  --pending_;
}

}  // namespace quorhost::clip
