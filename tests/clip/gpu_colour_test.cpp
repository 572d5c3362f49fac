// The GPU's YUV <-> RGBA passes of `clip` against a CPU reference of the same formulas
// (matrix, range, chroma siting, padding, background) and against swscale, the CPU path
// they replace; run under every host habit, the state must come back as it was.
#include <gtest/gtest.h>

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "host/clip/GpuColour.h"
#include "host/lib/HostFramebuffer.h"
#include "host/lib/HostHabits.h"
#include "host/lib/InputTexture.h"
#include "support/GLStateAssert.h"
#include "support/GLTestContext.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace {

using namespace quorhost;
using namespace quorhost::clip;

// Clamping comes before rounding, so 260.3 gives 255 and -4 gives 0, and the result fits a byte.
// Halves round away from zero.
int Clamp8(double v) { return static_cast<int>(std::lround(std::clamp(v, 0.0, 255.0))); }

// Every host habit in place, as a host that hands over its own state would have it.
class Habits {
 public:
  // The habits hold from construction to destruction, so a test puts this object in a scope around
  // the one draw it examines and does its readback after that scope.
  Habits() : habits_(All()) { habits_.apply(); }
  ~Habits() { habits_.undo(); }

 private:
  // Static, because it runs in the constructor's initialiser list, before habits_ exists.
  static std::vector<HostHabit> All() {
    std::vector<HostHabit> all;
    for (const HostHabitName& h : AllHostHabits()) all.push_back(h.habit);
    return all;
  }
  HostHabits habits_;
};

// Reads a texture's texels (rows bottom-up) through a frame buffer of the test's own.
std::vector<std::uint8_t> ReadTexture(unsigned texture, int width, int height) {
  // The caller's read binding is saved here and put back before the temporary frame buffer is
  // deleted, so the helper leaves that binding as it found it.
  GLint previousRead = 0;
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previousRead);
  GLuint fbo = 0;
  glGenFramebuffers(1, &fbo);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
  glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
  std::vector<std::uint8_t> out(static_cast<size_t>(width) * height * 4);
  // Four-byte texels leave no row padding at either alignment; afterwards the value goes back to
  // 4, GL's default, not to whatever was set before.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(previousRead));
  glDeleteFramebuffers(1, &fbo);
  return out;
}

struct FrameDeleter {
  // av_frame_free takes the address of a pointer and nulls it; here that is only the deleter's own
  // copy.
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;

// Smooth ramps everywhere, a sharp chroma edge at column 2w/3, and luma beyond the
// limited range (0..15 and 236..255) along the top rows.
FramePtr MakeFrame(AVPixelFormat format, int width, int height, AVColorSpace space, AVColorRange range,
                   AVChromaLocation location) {
  FramePtr f(av_frame_alloc());
  f->format = format;
  f->width = width;
  f->height = height;
  f->colorspace = space;
  f->color_range = range;
  f->chroma_location = location;
  // Format and size must be set before this call, which allocates by them. With alignment 0 the
  // library chooses the row stride, so a row may be longer than the picture and every access below
  // steps by linesize. EXPECT is used because ASSERT cannot return from a function that yields a
  // value.
  EXPECT_EQ(av_frame_get_buffer(f.get(), 0), 0);
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
  // The two top rows sweep 0 to 255 across the width, which must therefore be at least 2. Below
  // them luma stays in 30..219; for the largest tall frame used here, 40x24, the last pixel is 30
  // + 117 + 46 = 193, so the ramp never reaches the wrap at 190 steps.
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      f->data[0][y * f->linesize[0] + x] =
          static_cast<std::uint8_t>(y < 2 ? x * 255 / (width - 1) : 30 + (x * 3 + y * 2) % 190);
  // Chroma sizes round up, so an odd picture still has chroma for its last column and row: 37x21
  // in 4:2:0 gives 19x11 samples.
  const int cw = AV_CEIL_RSHIFT(width, d->log2_chroma_w), ch = AV_CEIL_RSHIFT(height, d->log2_chroma_h);
  for (int y = 0; y < ch; ++y)
    for (int x = 0; x < cw; ++x) {
      // The edge is placed in luma pixels, whatever the subsampling: at width 37 it lies at 24, so
      // in 4:2:0 the chroma columns from 12 on are the right side.
      const bool right = x * (1 << d->log2_chroma_w) >= width * 2 / 3;
      f->data[1][y * f->linesize[1] + x] = static_cast<std::uint8_t>(right ? 200 : 90 + x * 2);
      f->data[2][y * f->linesize[2] + x] = static_cast<std::uint8_t>(right ? 60 : 100 + y * 3);
    }
  return f;
}

// The picture a player shows for a frame: bilinear chroma at its siting, the frame's
// matrix and range, rows top-down.
std::vector<int> ReferenceRgb(const AVFrame& f, float kr, float kb, bool full, double originX, double originY) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(f.format));
  const int cw = AV_CEIL_RSHIFT(f.width, d->log2_chroma_w), ch = AV_CEIL_RSHIFT(f.height, d->log2_chroma_h);
  const double sx = 1.0 / (1 << d->log2_chroma_w), sy = 1.0 / (1 << d->log2_chroma_h);
  // Takes a position in chroma samples where sample n has its centre at n + 0.5, and blends the
  // four nearest. Neighbours outside the plane repeat the edge sample, so the stride's padding
  // bytes are never read.
  auto chroma = [&](int plane, double cx, double cy) {
    const double tx = cx - 0.5, ty = cy - 0.5;
    // floor, not a cast, because the position can be negative. With centre siting, pixel 0 has cx
    // = (0.5 - 1.0) * 0.5 + 0.5 = 0.25, so tx = -0.25, x0 = -1 and fx = 0.75; both neighbours then
    // clamp to sample 0.
    const int x0 = static_cast<int>(std::floor(tx)), y0 = static_cast<int>(std::floor(ty));
    const double fx = tx - x0, fy = ty - y0;
    auto at = [&](int x, int y) {
      return static_cast<double>(f.data[plane][std::clamp(y, 0, ch - 1) * f.linesize[plane] + std::clamp(x, 0, cw - 1)]);
    };
    return (at(x0, y0) * (1 - fx) + at(x0 + 1, y0) * fx) * (1 - fy) + (at(x0, y0 + 1) * (1 - fx) + at(x0 + 1, y0 + 1) * fx) * fy;
  };
  std::vector<int> rgb;
  const double kg = 1.0 - kr - kb;
  for (int y = 0; y < f.height; ++y)
    for (int x = 0; x < f.width; ++x) {
      // Pixel centres are mapped to chroma positions relative to where sample 0 sits. With left
      // siting (originX 0.5) pixel 0 gives 0.5, exactly on sample 0, and pixel 1 gives 1.0,
      // halfway between samples 0 and 1.
      const double cx = (x + 0.5 - originX) * sx + 0.5, cy = (y + 0.5 - originY) * sy + 0.5;
      // Limited range puts luma on 219 steps above 16 and chroma on 224 steps around 128; full
      // range uses 255 for both, with no luma offset.
      const double Y = (f.data[0][y * f.linesize[0] + x] - (full ? 0.0 : 16.0)) / (full ? 255.0 : 219.0);
      const double U = (chroma(1, cx, cy) - 128.0) / (full ? 255.0 : 224.0);
      const double V = (chroma(2, cx, cy) - 128.0) / (full ? 255.0 : 224.0);
      // Red and blue follow from V and U; green is then what is left of Y = kr*r + kg*g + kb*b. It
      // must use the unclamped r and b, so clamping waits until the three are stored.
      const double r = Y + 2 * (1 - kr) * V, b = Y + 2 * (1 - kb) * U, g = (Y - kr * r - kb * b) / kg;
      for (double c : {r, g, b}) rgb.push_back(Clamp8(c * 255.0));
    }
  return rgb;
}

// swscale's conversion of the same frame (the CPU path, at its most exact).
std::vector<int> SwscaleRgb(const AVFrame& f, int space, bool full) {
  SwsContext* sws = sws_getContext(f.width, f.height, static_cast<AVPixelFormat>(f.format), f.width, f.height,
                                   AV_PIX_FMT_RGB24, SWS_BILINEAR | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr,
                                   nullptr, nullptr);
  // The source takes the frame's matrix and range, the RGB side is full range. Brightness 0 and 1
  // << 16, which is 1.0 in 16.16 fixed point, for contrast and saturation leave the picture
  // unadjusted.
  sws_setColorspaceDetails(sws, sws_getCoefficients(space), full ? 1 : 0, sws_getCoefficients(SWS_CS_DEFAULT), 1, 0,
                           1 << 16, 1 << 16);
  std::vector<std::uint8_t> out(static_cast<size_t>(f.width) * f.height * 3);
  uint8_t* dst[4] = {out.data(), nullptr, nullptr, nullptr};
  // Rows are packed without padding, so the output has the same three values per pixel, top row
  // first, as ReferenceRgb.
  int stride[4] = {f.width * 3, 0, 0, 0};
  sws_scale(sws, f.data, f.linesize, 0, f.height, dst, stride);
  sws_freeContext(sws);
  return std::vector<int>(out.begin(), out.end());
}

// How closely two pictures match: the largest difference of a single channel in 8-bit steps, and
// the PSNR in dB over all compared channels.
struct Agreement {
  int maxDiff = 0;
  double psnr = 0.0;
};

// Both lists hold three channels per pixel in rows of `width`; b must be at least as long as a.
// Rows before fromRow are left out of both figures.
Agreement Compare(const std::vector<int>& a, const std::vector<int>& b, int width, int fromRow = 0) {
  Agreement r;
  double se = 0.0;
  size_t n = 0;
  for (size_t i = static_cast<size_t>(fromRow) * width * 3; i < a.size(); ++i, ++n) {
    const int d = std::abs(a[i] - b[i]);
    r.maxDiff = std::max(r.maxDiff, d);
    se += static_cast<double>(d) * d;
  }
  // Identical pictures would divide by zero, so they score 99 dB. n counts channels, not pixels: a
  // difference of 1 everywhere gives about 48.1 dB, and 30 dB is an RMS error of about 8 steps.
  r.psnr = se == 0.0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * static_cast<double>(n) / se);
  return r;
}

using GpuColourTest = quortest::GLTest;

// Format, space, range and location are the tags the frame carries. The matrix weights, full flag
// and origin are the reading of those tags that the converter must arrive at, written out by hand
// so that the reference does not depend on the code under test.
struct InputCase {
  const char* name;
  AVPixelFormat format;
  AVColorSpace space;
  AVColorRange range;
  AVChromaLocation location;
  int width, height;
  float kr, kb;
  bool full;
  double originX, originY;  // where chroma sample 0 sits, in pixels
  int swsSpace;
};

TEST_F(GpuColourTest, DecodedPlanesBecomeTheRightOpaquePicture) {
  av_log_set_level(AV_LOG_ERROR);  // swscale warns about the yuvj formats
  // In the first case sample 0 sits on the centre of column 0 (0.5) and between rows 0 and 1
  // (1.0). The yuvj case leaves the range unspecified, so full range can only come from the pixel
  // format. 4:2:2 keeps every chroma row, hence originY 0.5. Odd sides exercise the rounded-up
  // planes.
  const InputCase cases[] = {
      {"4:2:0 limited, untagged SD (BT.601), left", AV_PIX_FMT_YUV420P, AVCOL_SPC_UNSPECIFIED, AVCOL_RANGE_MPEG,
       AVCHROMA_LOC_LEFT, 37, 21, 0.299f, 0.114f, false, 0.5, 1.0, SWS_CS_ITU601},
      {"4:2:0 full (yuvj), BT.709, centre", AV_PIX_FMT_YUVJ420P, AVCOL_SPC_BT709, AVCOL_RANGE_UNSPECIFIED,
       AVCHROMA_LOC_CENTER, 40, 24, 0.2126f, 0.0722f, true, 1.0, 1.0, SWS_CS_ITU709},
      {"4:2:2 limited, BT.709", AV_PIX_FMT_YUV422P, AVCOL_SPC_BT709, AVCOL_RANGE_MPEG, AVCHROMA_LOC_LEFT, 33, 20,
       0.2126f, 0.0722f, false, 0.5, 0.5, SWS_CS_ITU709},
      {"4:4:4 limited, BT.470BG", AV_PIX_FMT_YUV444P, AVCOL_SPC_BT470BG, AVCOL_RANGE_MPEG, AVCHROMA_LOC_UNSPECIFIED,
       30, 18, 0.299f, 0.114f, false, 0.5, 0.5, SWS_CS_ITU601},
  };
  // One converter serves all cases, so picture size and plane layout change between its draws.
  YuvToRgba toRgba;
  for (const InputCase& c : cases) {
    SCOPED_TRACE(c.name);
    FramePtr frame = MakeFrame(c.format, c.width, c.height, c.space, c.range, c.location);
    ASSERT_TRUE(GpuDrawable(*frame));
    InputTexture input(c.width, c.height);
    {
      // The habits go in before the capture, so the state to be kept is the unusual one; they are
      // undone at the end of the block, ahead of the readback.
      Habits habits;
      const GLStateCheck before = GLStateCheck::Capture();
      toRgba.draw(*frame, input);
      EXPECT_GL_CLEAN(before, "drawing the planes into the input");
    }
    // The whole texture is read, not only the picture, because it can be larger and the texels
    // past the picture are examined too.
    const std::vector<std::uint8_t> texels = ReadTexture(input.handle(), input.hardwareWidth(), input.hardwareHeight());
    std::vector<int> gpu;
    bool opaque = true, spareLoud = true;
    for (int y = 0; y < input.hardwareHeight(); ++y)
      for (int x = 0; x < input.hardwareWidth(); ++x) {
        const std::uint8_t* t = &texels[(static_cast<size_t>(y) * input.hardwareWidth() + x) * 4];
        if (x >= c.width || y >= c.height) {
          // Spare texels must still hold the loud colour; they are skipped in the opacity test,
          // which concerns the picture alone.
          spareLoud = spareLoud && std::equal(t, t + 4, InputTexture::kLoud);
          continue;
        }
        opaque = opaque && t[3] == 255;
      }
    for (int row = 0; row < c.height; ++row)  // top-down, as the references
      for (int x = 0; x < c.width; ++x) {
        // Texture rows run bottom-up while the references run top-down: for 21 rows, row 0 is read
        // from texture row 20.
        const std::uint8_t* t = &texels[(static_cast<size_t>(c.height - 1 - row) * input.hardwareWidth() + x) * 4];
        gpu.insert(gpu.end(), {t[0], t[1], t[2]});
      }
    EXPECT_TRUE(opaque);
    EXPECT_TRUE(spareLoud) << "the area past the picture must keep its colour";
    const Agreement reference = Compare(gpu, ReferenceRgb(*frame, c.kr, c.kb, c.full, c.originX, c.originY), c.width);
    EXPECT_LE(reference.maxDiff, 2) << "PSNR " << reference.psnr;
    // swscale places chroma its own way; on the smooth rows below the luma sweep the two agree.
    const Agreement sws = Compare(gpu, SwscaleRgb(*frame, c.swsSpace, c.full), c.width, 2);
    std::printf("[ %s ] against the reference: max %d, PSNR %.1f dB; against swscale: max %d, PSNR %.1f dB\n", c.name,
                reference.maxDiff, reference.psnr, sws.maxDiff, sws.psnr);
    // Only an average is asked for here, because the sharp chroma edge is still among the compared
    // rows and a few pixels there may differ more.
    EXPECT_GE(sws.psnr, 30.0);
  }
}

TEST_F(GpuColourTest, LimitedRangeStretchesWithoutWrapping) {
  // One grey row through every luma value: 16 is black, 235 white, and what lies
  // beyond them clamps instead of wrapping round.
  FramePtr frame = MakeFrame(AV_PIX_FMT_YUV444P, 256, 2, AVCOL_SPC_BT709, AVCOL_RANGE_MPEG, AVCHROMA_LOC_UNSPECIFIED);
  // Replaces the pattern from MakeFrame. Chroma 128 means no colour difference, so red, green and
  // blue all equal the stretched luma.
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 256; ++x) {
      frame->data[0][y * frame->linesize[0] + x] = static_cast<std::uint8_t>(x);
      frame->data[1][y * frame->linesize[1] + x] = 128;
      frame->data[2][y * frame->linesize[2] + x] = 128;
    }
  YuvToRgba toRgba;
  InputTexture input(256, 2);
  toRgba.draw(*frame, input);
  // One row is enough, since both rows of the frame are the same.
  const std::vector<std::uint8_t> texels = ReadTexture(input.handle(), input.hardwareWidth(), 1);
  for (int x = 0; x < 256; ++x) {
    // For example luma 126 gives 110 * 255 / 219 = 128.1, so 128; luma 15 gives -1.2 and clamps to
    // 0; luma 236 gives 256.2 and clamps to 255.
    const int expected = Clamp8((x - 16) * 255.0 / 219.0);
    ASSERT_NEAR(texels[x * 4], expected, 1) << "luma " << x;
    ASSERT_EQ(texels[x * 4], texels[x * 4 + 1]);
  }
  // The ends allow no tolerance: black, white and the values beyond them must be exact.
  EXPECT_EQ(texels[0], 0);
  EXPECT_EQ(texels[16 * 4], 0);
  EXPECT_EQ(texels[235 * 4], 255);
  EXPECT_EQ(texels[255 * 4], 255);
}

// A premultiplied picture with alpha from 0 to opaque, smooth colour and one sharp edge.
Image OutputPicture(int width, int height) {
  Image img(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      std::uint8_t* p = img.pixel(x, y);
      // Alpha climbs to 255 at half the width and stays there: at width 64, x = 32 is the first
      // opaque column. The max keeps a one-pixel width from dividing by zero.
      const int a = std::min(255, x * 255 / std::max(1, width / 2));
      const int r = x < width * 2 / 3 ? 40 + x * 3 : 230, g = 20 + y * 5, b = 200 - x;
      // Scaling by a / 255 rounds down, so no colour ends above its alpha and the picture is
      // validly premultiplied.
      p[0] = static_cast<std::uint8_t>(r * a / 255);
      p[1] = static_cast<std::uint8_t>(std::clamp(g, 0, 255) * a / 255);
      p[2] = static_cast<std::uint8_t>(std::clamp(b, 0, 255) * a / 255);
      p[3] = static_cast<std::uint8_t>(a);
    }
  return img;
}

// The planes the encoder should get: over the background, padding in the background,
// BT.601 limited range, chroma [1 2 1] / 4 across even columns and the mean of two rows.
std::vector<int> ReferenceNv12(const Image& picture, int fileWidth, int fileHeight, const std::uint8_t bg[3]) {
  const double kr = 0.299, kb = 0.114, kg = 1.0 - kr - kb;
  // Pixels past the picture are pure background, which covers the padding of odd sizes. The colour
  // is already multiplied by alpha, so only the background is weighted, by what the alpha leaves
  // uncovered.
  auto rgb = [&](int x, int y, int c) {  // y top-down, 0..1
    if (x >= picture.width || y >= picture.height) return bg[c] / 255.0;
    const std::uint8_t* p = picture.pixel(x, picture.height - 1 - y);
    return p[c] / 255.0 + bg[c] / 255.0 * (1.0 - p[3] / 255.0);
  };
  auto luma = [&](double r, double g, double b) { return kr * r + kg * g + kb * b; };
  std::vector<int> out;
  for (int y = 0; y < fileHeight; ++y)
    for (int x = 0; x < fileWidth; ++x)
      out.push_back(Clamp8(16.0 + 219.0 * luma(rgb(x, y, 0), rgb(x, y, 1), rgb(x, y, 2))));
  // One U, V pair for each 2x2 block, appended after the whole luma plane in NV12's interleaved
  // order.
  for (int y = 0; y < fileHeight; y += 2)
    for (int x = 0; x < fileWidth; x += 2) {
      double c[3];
      for (int k = 0; k < 3; ++k) {
        c[k] = 0.0;
        // Each row's weights add up to 0.5, so two rows make 1. Only the left neighbour needs
        // clamping: x is even and fileWidth is even, so x + 1 is still inside the file.
        for (int dy = 0; dy < 2; ++dy)
          c[k] += 0.125 * rgb(std::max(x - 1, 0), y + dy, k) + 0.25 * rgb(x, y + dy, k) + 0.125 * rgb(x + 1, y + dy, k);
      }
      const double Y = luma(c[0], c[1], c[2]);
      // Dividing by 2 * (1 - kb) brings the difference to -0.5..0.5. Pure blue has Y = 0.114, so
      // 0.886 / 1.772 = 0.5 and U = 128 + 112 = 240, the limited-range top.
      out.push_back(Clamp8(128.0 + 224.0 * (c[2] - Y) / (2.0 * (1.0 - kb))));
      out.push_back(Clamp8(128.0 + 224.0 * (c[0] - Y) / (2.0 * (1.0 - kr))));
    }
  return out;
}

TEST_F(GpuColourTest, OutputBecomesTheEncodersPlanesOverTheBackground) {
  struct Case {
    int width, height;  // the picture; the file rounds up to even sides
    std::uint8_t background[3];
  } cases[] = {{64, 36, {0, 0, 0}}, {37, 21, {32, 160, 255}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    // 37x21 becomes 38x22, leaving one column and one row of padding; 64x36 stays as it is.
    const int fileWidth = (c.width + 1) / 2 * 2, fileHeight = (c.height + 1) / 2 * 2;
    const Image picture = OutputPicture(c.width, c.height);
    HostFramebuffer source(c.width, c.height);
    glBindTexture(GL_TEXTURE_2D, source.texture());
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, c.width, c.height, GL_RGBA, GL_UNSIGNED_BYTE, picture.rgba.data());
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glBindTexture(GL_TEXTURE_2D, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);

    RgbaToNv12 toNv12(fileWidth, fileHeight, YuvMatrix{0.299f, 0.114f}, c.background);
    {
      Habits habits;
      const GLStateCheck before = GLStateCheck::Capture();
      toNv12.draw(source);
      EXPECT_GL_CLEAN(before, "drawing the encoder's planes");
    }
    GLint previousRead = 0;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previousRead);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, toNv12.framebuffer());
    std::vector<std::uint8_t> bytes(static_cast<size_t>(toNv12.readWidth()) * toNv12.readHeight() * 4);
    // Each RGBA texel read here carries four neighbouring bytes of a plane row. The first row read
    // is the top row of the picture, so no flip follows.
    glReadPixels(0, 0, toNv12.readWidth(), toNv12.readHeight(), GL_RGBA, GL_UNSIGNED_BYTE, bytes.data());
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(previousRead));
    ASSERT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

    std::vector<int> gpu;  // Y then interleaved UV, without the stride's spare bytes
    // The luma rows are followed by half as many chroma rows of the same byte width: a height of
    // 22 gives 22 + 11 = 33 rows.
    for (int y = 0; y < fileHeight * 3 / 2; ++y)
      for (int x = 0; x < fileWidth; ++x) gpu.push_back(bytes[static_cast<size_t>(y) * toNv12.stride() + x]);
    const std::vector<int> expected = ReferenceNv12(picture, fileWidth, fileHeight, c.background);
    const size_t lumaCount = static_cast<size_t>(fileWidth) * fileHeight;
    int lumaMax = 0, chromaMax = 0;
    // One index runs through both planes, and the conditional picks which maximum is updated.
    for (size_t i = 0; i < gpu.size(); ++i)
      (i < lumaCount ? lumaMax : chromaMax) = std::max(i < lumaCount ? lumaMax : chromaMax, std::abs(gpu[i] - expected[i]));
    EXPECT_LE(lumaMax, 1);
    EXPECT_LE(chromaMax, 2);

    // swscale's RGBA -> NV12 of the same picture over the same background (the CPU path).
    std::vector<std::uint8_t> straight(lumaCount * 4);
    // Builds the opaque, top-down picture swscale gets. Adding 127 rounds to nearest: colour 20 at
    // alpha 127 over background 160 gives 20 + (160 * 128 + 127) / 255 = 100.
    for (int y = 0; y < fileHeight; ++y)
      for (int x = 0; x < fileWidth; ++x)
        for (int k = 0; k < 4; ++k) {
          const bool inside = x < c.width && y < c.height;
          const std::uint8_t* p = inside ? picture.pixel(x, c.height - 1 - y) : nullptr;
          straight[(static_cast<size_t>(y) * fileWidth + x) * 4 + k] = static_cast<std::uint8_t>(
              k == 3 ? 255 : inside ? std::min(255, p[k] + (c.background[k] * (255 - p[3]) + 127) / 255) : c.background[k]);
        }
    SwsContext* sws = sws_getContext(fileWidth, fileHeight, AV_PIX_FMT_RGBA, fileWidth, fileHeight, AV_PIX_FMT_NV12,
                                     SWS_BILINEAR | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
    // The direction is reversed from SwscaleRgb: full-range RGB in, limited-range BT.601 out.
    sws_setColorspaceDetails(sws, sws_getCoefficients(SWS_CS_DEFAULT), 1, sws_getCoefficients(SWS_CS_ITU601), 0, 0,
                             1 << 16, 1 << 16);
    std::vector<std::uint8_t> swsPlanes(lumaCount * 3 / 2);
    const uint8_t* src[4] = {straight.data(), nullptr, nullptr, nullptr};
    const int srcStride[4] = {fileWidth * 4, 0, 0, 0};
    uint8_t* dst[4] = {swsPlanes.data(), swsPlanes.data() + lumaCount, nullptr, nullptr};
    int dstStride[4] = {fileWidth, fileWidth, 0, 0};
    sws_scale(sws, src, srcStride, 0, fileHeight, dst, dstStride);
    sws_freeContext(sws);
    int swsLuma = 0;
    double chromaSe = 0.0;
    for (size_t i = 0; i < gpu.size(); ++i) {
      const int d = std::abs(gpu[i] - swsPlanes[i]);
      if (i < lumaCount) swsLuma = std::max(swsLuma, d);
      else chromaSe += static_cast<double>(d) * d;
    }
    // The chroma plane holds half as many bytes as the luma plane, and that is the sample count of
    // this mean.
    const double chromaPsnr = chromaSe == 0.0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * (lumaCount / 2.0) / chromaSe);
    std::printf("[ %dx%d ] against swscale: luma max %d, chroma PSNR %.1f dB\n", c.width, c.height, swsLuma, chromaPsnr);
    EXPECT_LE(swsLuma, 2);
    EXPECT_GE(chromaPsnr, 30.0);
  }
}

}  // namespace
