// A framework instance driven frame by frame with our own pictures and clock on the shared
// frame rig, so that the analysis fields can be read back and compared with CPU references.
#pragma once

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "framework/FXBase.h"
#include "host/lib/Image.h"
#include "host/lib/InputTexture.h"
#include "support/FrameRig.h"
#include "support/GLTestContext.h"

namespace quor::analysis_test {

using Vec4 = std::array<float, 4>;
using quorhost::Image;

// Shows the input untouched: every picture difference then comes from the framework.
constexpr const char* kPassThrough = "void main() { fragColor = srcPM(i_uv / maxUV); }";

class ProbeEffect : public FXBase {
 public:
  explicit ProbeEffect(const char* text = kPassThrough) { BuildEffect(text, quor::EffectOptions{}); }
  void Set(const char* name, float value) {
    auto param = GetParam(name);
    ASSERT_TRUE(param != nullptr) << name;
    param->SetValue(value);
  }
};

// One float texture read back, rows bottom first.
struct Field {
  int width = 0, height = 0;
  std::vector<float> texels;

  Vec4 at(int x, int y) const {
    x = std::clamp(x, 0, width - 1);
    y = std::clamp(y, 0, height - 1);
    const float* p = &texels[(static_cast<size_t>(y) * width + x) * 4];
    return {p[0], p[1], p[2], p[3]};
  }
  // Linear filtering with clamp to edge, as every target samples.
  Vec4 sample(float u, float v) const {
    const float x = u * width - 0.5f, y = v * height - 0.5f;
    const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
    const float fx = x - x0, fy = y - y0;
    Vec4 out{};
    for (int k = 0; k < 4; ++k) {
      const float bottom = at(x0, y0)[k] * (1 - fx) + at(x0 + 1, y0)[k] * fx;
      const float top = at(x0, y0 + 1)[k] * (1 - fx) + at(x0 + 1, y0 + 1)[k] * fx;
      out[k] = bottom * (1 - fy) + top * fy;
    }
    return out;
  }
};

inline Field ReadTexture(GLuint texture) {
  Field f;
  GLint saved = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &saved);
  glBindTexture(GL_TEXTURE_2D, texture);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &f.width);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &f.height);
  f.texels.resize(static_cast<size_t>(f.width) * f.height * 4);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_FLOAT, f.texels.data());
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(saved));
  return f;
}

// ---- Pictures (premultiplied RGBA8, rows bottom first) ----

// The displacement as the wrapper sees it: the nine golden-angle taps of the inertia
// low-pass, round on a screen whose height over width is `aspect`. Answers (dx, dy, 0, 0).
inline Vec4 WrapperLowPass(const Field& phys, float u, float v, float aspect) {
  float dx = 0.f, dy = 0.f;
  for (int k = 0; k < 9; ++k) {
    const float angle = 2.39996f * k, r = k == 0 ? 0.f : 0.04f * std::sqrt(k / 8.f);
    const float w = k == 0 ? 2.f : 1.f;
    const Vec4 d = phys.sample(std::clamp(u + std::cos(angle) * r * aspect, 0.f, 1.f),
                               std::clamp(v + std::sin(angle) * r, 0.f, 1.f));
    dx += w * d[2];
    dy += w * d[3];
  }
  return {dx / 10.f, dy / 10.f, 0.f, 0.f};
}

inline std::uint8_t Byte(float v) { return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.f, 1.f) * 255.f)); }

inline Image Flat(int w, int h, const Vec4& rgba) {
  Image img(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int k = 0; k < 4; ++k) img.pixel(x, y)[k] = Byte(rgba[k]);
  return img;
}

// A rectangle [x0, x1) x [y0, y1) in picture fractions laid over a background, its edges
// anti-aliased by pixel coverage so that it can move by fractions of a pixel.
inline Image Body(int w, int h, float x0, float x1, float y0, float y1, const Vec4& body, const Vec4& background) {
  Image img(w, h);
  auto overlap = [](float lo, float hi, int px, int size) {
    const float a = std::max(lo * size, static_cast<float>(px)), b = std::min(hi * size, px + 1.f);
    return std::max(0.f, b - a);
  };
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const float cover = overlap(x0, x1, x, w) * overlap(y0, y1, y, h);
      for (int k = 0; k < 4; ++k) img.pixel(x, y)[k] = Byte(body[k] * cover + background[k] * (1.f - cover));
    }
  }
  return img;
}

inline Vec4 Grey(float v, float a = 1.f) { return {v * a, v * a, v * a, a}; }
inline Vec4 Bytes(int r, int g, int b, int a) { return {r / 255.f, g / 255.f, b / 255.f, a / 255.f}; }
// A colour as the GPU sees it after the 8-bit upload.
inline Vec4 Quantised(const Vec4& c) {
  return {Byte(c[0]) / 255.f, Byte(c[1]) / 255.f, Byte(c[2]) / 255.f, Byte(c[3]) / 255.f};
}
constexpr Vec4 kClear{0.f, 0.f, 0.f, 0.f};

// ---- The formulas' building blocks, on the CPU ----

inline float Smoothstep(float e0, float e1, float x) {
  const float t = std::clamp((x - e0) / (e1 - e0), 0.f, 1.f);
  return t * t * (3.f - 2.f * t);
}
inline float Luma(const Vec4& c) { return 0.299f * c[0] + 0.587f * c[1] + 0.114f * c[2]; }

// ---- Dirty memory ----

// While it lives, every texture attached to a frame buffer first fills with opaque white,
// as on drivers that hand out recycled memory for a new texture (llvmpipe hands out zeros,
// which would hide a target that is read before anything was drawn into it). It works on
// GLEW's entry point, so the framework's own target making goes through it.
class DirtyNewTargets {
 public:
  DirtyNewTargets() : saved_(__glewFramebufferTexture2D) {
    real_ = saved_;
    __glewFramebufferTexture2D = &Attach;
  }
  ~DirtyNewTargets() { __glewFramebufferTexture2D = saved_; }
  DirtyNewTargets(const DirtyNewTargets&) = delete;
  DirtyNewTargets& operator=(const DirtyNewTargets&) = delete;

 private:
  static void GLAPIENTRY Attach(GLenum target, GLenum attachment, GLenum textarget, GLuint texture, GLint level) {
    if (texture != 0) {
      GLint saved = 0, w = 0, h = 0;
      glGetIntegerv(GL_TEXTURE_BINDING_2D, &saved);
      glBindTexture(GL_TEXTURE_2D, texture);
      glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_WIDTH, &w);
      glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_HEIGHT, &h);
      const std::vector<std::uint8_t> white(static_cast<size_t>(w) * h * 4, 255);
      glTexSubImage2D(GL_TEXTURE_2D, level, 0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, white.data());
      glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(saved));
    }
    real_(target, attachment, textarget, texture, level);
  }
  static inline PFNGLFRAMEBUFFERTEXTURE2DPROC real_ = nullptr;
  PFNGLFRAMEBUFFERTEXTURE2DPROC saved_;
};

// ---- The rig ----

// A recorded viewport this wide gives the thinnest field (480 x 16): the field's passes are
// what llvmpipe spends its time on, and many cases need no more rows.
constexpr int kThinW = 480, kThinH = 16;

// One instance initialised with a recorded viewport (which sets the field height), an
// input texture with spare area around the picture, and a host frame buffer, on the shared
// frame rig, with a clock of its own. The host's GL viewport defaults to the frame buffer; a
// test may ask for a larger one (only the part inside the frame buffer is drawn) to reach
// the size rules of large outputs.
class Rig {
 public:
  // hostW x hostH is the host's frame buffer (0: the recorded viewport's size).
  Rig(int viewportW, int viewportH, int inputW, int inputH, int hostW = 0, int hostH = 0,
      const char* text = kPassThrough)
      : fx(text), rig_(fx, hostW > 0 ? hostW : viewportW, hostH > 0 ? hostH : viewportH, inputW, inputH) {
    initialised = rig_.Init(viewportW, viewportH) == ffgl::FF_SUCCESS;
  }

  // Draws one frame at the rig's clock, then advances the clock by `step` seconds.
  bool Frame(const Image& picture, double step = 1.0 / 60.0) {
    rig_.SetInput(picture);
    const bool ok = rig_.Frame(time) == ffgl::FF_SUCCESS;
    time += step;
    return ok;
  }
  bool Frames(int count, const Image& picture, double step = 1.0 / 60.0) {
    bool ok = true;
    for (int i = 0; i < count; ++i) ok = Frame(picture, step) && ok;
    return ok;
  }
  // The picture the next frames get, ahead of them (a new texture when its size differs).
  void SetInput(const Image& picture) { rig_.SetInput(picture); }
  // The size of the viewport the host asks the picture in, from its lower-left corner.
  void SetHostViewport(int w, int h) { rig_.SetHostViewport(0, 0, w, h); }

  Field Mask() { return ReadTexture(fx.mask.Current()); }
  Field Unsmoothed() { return ReadTexture(fx.mask.MaskTarget().texture); }
  Field Motion() { return ReadTexture(fx.motion.Current()); }
  Field Physics() { return ReadTexture(fx.physics.Current()); }
  Field Stabilised() { return ReadTexture(fx.mask.Stabilised().current); }
  Field Reveal() { return ReadTexture(fx.motion.RevealPair()[fx.motion.Counters().revealIndex].texture); }
  Field Output() { return ReadTexture(rig_.Host().texture()); }

  ProbeEffect fx;
  double time = 10.0;
  bool initialised = false;

 private:
  quortest::FrameRig rig_;
};

// Fixture: the shared context, and the rig's GL objects gone before the next test.
class AnalysisTest : public quortest::GLTest {};

}  // namespace quor::analysis_test
