// YUV <-> RGBA on the GPU for `clip`: decoded YUV planes go up as they are (1 to 3 bytes
// a pixel instead of 4) and become the plug-in's RGBA input in one draw; the plug-in's
// output becomes the encoder's planes in one draw and comes back as 1.5 bytes a pixel.
// Everything here needs the creating context current and leaves every piece of GL state
// it touches as it found it.
#pragma once

#include <cstdint>

#include "host/lib/HostFramebuffer.h"
#include "host/lib/InputTexture.h"

struct AVFrame;

namespace quorhost::clip {

// True when the current context renders on the CPU (llvmpipe, softpipe, ...).
bool SoftwareRenderer();

// Luma weights of a YUV matrix (BT.601, BT.709, ...): Y = kr R + (1 - kr - kb) G + kb B.
struct YuvMatrix {
  float kr = 0.299f, kb = 0.114f;
};

// The matrix a decoded frame uses: its own tag, or for untagged frames BT.709 from 720
// lines up and BT.601 below, as players do. False for matrices this code does not know.
bool FrameMatrix(const AVFrame& frame, YuvMatrix* matrix);
// True when YuvToRgba draws this frame: 8-bit planar 4:2:0, 4:2:2 or 4:4:4 without
// alpha, in a matrix FrameMatrix knows, rows in memory order.
bool GpuDrawable(const AVFrame& frame);

class YuvToRgba {
 public:
  YuvToRgba();
  ~YuvToRgba();
  YuvToRgba(const YuvToRgba&) = delete;
  YuvToRgba& operator=(const YuvToRgba&) = delete;

  // Draws a GpuDrawable frame, opaque and in the host's row order, into the lower-left
  // frame.width x frame.height corner of the input texture (the rest keeps its colour).
  void draw(const AVFrame& frame, const InputTexture& input);

 private:
  void prepareTextures(const AVFrame& frame);

  unsigned program_ = 0, vertexArray_ = 0, framebuffer_ = 0;
  unsigned planes_[3] = {0, 0, 0};
  int planeWidth_[3] = {0, 0, 0}, planeHeight_[3] = {0, 0, 0};
  int locMatrix_ = -1, locOffset_ = -1, locSize_ = -1, locChromaScale_ = -1, locChromaOrigin_ = -1,
      locChromaSize_ = -1;
};

// The picture in a frame buffer (premultiplied, rows bottom-up) as one 8-bit NV12 picture
// of width x height (both even), limited range, over an opaque background: the Y plane,
// then U and V interleaved at half size, rows top-down, each row stride() bytes long.
// Columns and rows past the picture are background (padding for the encoder).
class RgbaToNv12 {
 public:
  RgbaToNv12(int width, int height, const YuvMatrix& matrix, const std::uint8_t background[3]);
  ~RgbaToNv12();
  RgbaToNv12(const RgbaToNv12&) = delete;
  RgbaToNv12& operator=(const RgbaToNv12&) = delete;

  // Fills the planes from the source's picture; read them back from framebuffer() as
  // readWidth() x readHeight() RGBA8 texels.
  void draw(const HostFramebuffer& source);
  unsigned framebuffer() const { return planes_.framebuffer(); }
  int readWidth() const { return stride() / 4; }
  int readHeight() const { return height_ * 3 / 2; }
  int stride() const { return (width_ + 3) / 4 * 4; }

 private:
  void release();

  int width_, height_;
  unsigned luma_ = 0, chroma_ = 0, vertexArray_ = 0;
  HostFramebuffer planes_;
  int lumaPicture_ = -1, chromaPicture_ = -1;
};

}  // namespace quorhost::clip
