// A CPU evaluation of the television-wall picture (the effect's `main`, `tvAt` and `finish`,
// with the library functions they call), in single precision like the GPU, for comparison
// with what the plug-in draws on the direct route with the wrapper's features off and
// `Volume_3D` at 0.
//
// Where the picture has a hard edge (the cabinet outline, the screen outline, the curved
// corners, scan lines, grille slats) or the input is sampled beyond the picture, a pixel is
// marked ambiguous: float rounding on either side may put it on the other side of the edge.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include "host/lib/Image.h"

namespace tvtest {

struct TvSettings {
  float mode = 0.f;  // 0 "Single", 1 "Wall"
  float count = 9.f;
  float bezel = 0.5f;
  float scan = 0.5f;
  float tint = 0.2f;
  float background = 0.f;
  float mix = 1.f;
};

struct Expected {
  std::array<float, 4> rgba{};  // premultiplied, 0..1
  bool ambiguous = false;
};

class TvWallModel {
 public:
  // `input` is the premultiplied picture the plug-in receives, as the same bytes; the output
  // has the input's size.
  TvWallModel(const quorhost::Image& input, const TvSettings& s) : in_(input), s_(s) {}

  Expected At(int x, int y) const {
    Expected e;
    bool& amb = e.ambiguous;
    const float w = static_cast<float>(in_.width), h = static_cast<float>(in_.height);
    const V2 uv{(static_cast<float>(x) + 0.5f) / w, (static_cast<float>(y) + 0.5f) / h};
    const float aspect = w / std::max(h, 1.f);
    const V2 p{uv.x * aspect, uv.y};
    V4 res{0.f, 0.f, 0.f, s_.background};
    if (static_cast<int>(std::floor(s_.mode + 0.5f)) == 0) {
      const V4 t = TvAt(p, {aspect * 0.5f, 0.5f}, {0.42f, 0.34f}, 0.f, amb);
      if (t.a > 0.f) res = t;
    } else {
      const int n = static_cast<int>(std::floor(s_.count + 0.5f));
      const float cols = std::ceil(std::sqrt(static_cast<float>(n) * aspect) - 1e-3f);
      const float rows = std::ceil(static_cast<float>(n) / cols);
      const int icols = std::max(static_cast<int>(cols), 1);
      for (int i = 0; i < n && i < 16; ++i) {
        const V3 hv = Hash32({static_cast<float>(i), 4.4f});
        const V2 cell{static_cast<float>(i % icols), static_cast<float>(i / icols)};
        const V2 c{(cell.x + 0.5f) / cols * aspect + (hv.r - 0.5f) * 0.03f,
                   (cell.y + 0.5f) / rows + (hv.g - 0.5f) * 0.03f};
        const float k = 0.5f * (0.8f + 0.15f * hv.b);
        const V2 hs{aspect / cols * k, 1.f / rows * k};
        const V4 t = TvAt(p, c, hs, hv.b, amb);
        if (t.a > 0.f) res = t;
      }
    }
    const V4 out = Finish({res.r, res.g, res.b}, res.a, uv);
    e.rgba = {out.r, out.g, out.b, out.a};
    return e;
  }

  // Grid of the "Wall" mode for `count` sets on this output.
  void Grid(int count, int* cols, int* rows) const {
    const float aspect = static_cast<float>(in_.width) / static_cast<float>(in_.height);
    const float c = std::ceil(std::sqrt(static_cast<float>(count) * aspect) - 1e-3f);
    *cols = static_cast<int>(c);
    *rows = static_cast<int>(std::ceil(static_cast<float>(count) / c));
  }

 private:
  struct V2 {
    float x, y;
  };
  struct V3 {
    float r, g, b;
  };
  struct V4 {
    float r, g, b, a;
  };
  // How close to a hard edge a pixel may be and still be compared: far above float
  // rounding (about 1e-6 here), far below the pixel pitch (1/90 in P units at 90 rows).
  static constexpr float kEdge = 2e-3f;
  static constexpr float kPeriodEdge = 0.02f;  // in periods of scan lines and slats

  static float Fract(float v) { return v - std::floor(v); }
  static float Mix(float a, float b, float t) { return a + (b - a) * t; }
  static float Clamp01(float v) { return std::min(std::max(v, 0.f), 1.f); }
  static float Smoothstep(float a, float b, float v) {
    const float t = Clamp01((v - a) / (b - a));
    return t * t * (3.f - 2.f * t);
  }
  static float Step(float edge, float v) { return v < edge ? 0.f : 1.f; }
  static float Length(float x, float y) { return std::sqrt(x * x + y * y); }
  static bool NearPeriodEdge(float v) {
    const float f = Fract(v);
    return f < kPeriodEdge || f > 1.f - kPeriodEdge || std::fabs(f - 0.5f) < kPeriodEdge;
  }

  static V3 Hash32(V2 p) {
    float qx = Fract(p.x * 0.1031f), qy = Fract(p.y * 0.1030f), qz = Fract(p.x * 0.0973f);
    const float d = qx * (qy + 33.33f) + qy * (qx + 33.33f) + qz * (qz + 33.33f);
    qx += d;
    qy += d;
    qz += d;
    return {Fract((qx + qy) * qz), Fract((qx + qz) * qy), Fract((qy + qz) * qx)};
  }

  static V3 HueRGB(float hue, float sat) {
    const float hh = Fract(hue);
    const float offsets[3] = {0.f, 2.f / 3.f, 1.f / 3.f};
    float c[3];
    for (int i = 0; i < 3; ++i) {
      const float p = std::fabs(Fract(hh + offsets[i]) * 6.f - 3.f);
      c[i] = Mix(1.f, Clamp01(p - 1.f), sat);
    }
    return {c[0], c[1], c[2]};
  }

  // The input, premultiplied, at uv clamped to 0..1, bilinear over the stored bytes. The
  // texture beyond the picture holds something else: sampling it makes the pixel ambiguous.
  V4 SrcPM(V2 uv, bool& amb) const {
    const float w = static_cast<float>(in_.width), h = static_cast<float>(in_.height);
    const float tx = Clamp01(uv.x) * w - 0.5f, ty = Clamp01(uv.y) * h - 0.5f;
    const int x0 = static_cast<int>(std::floor(tx)), y0 = static_cast<int>(std::floor(ty));
    const float fx = tx - static_cast<float>(x0), fy = ty - static_cast<float>(y0);
    if ((x0 + 1 >= in_.width && fx > 1e-3f) || (y0 + 1 >= in_.height && fy > 1e-3f)) amb = true;
    auto texel = [&](int x, int y, int c) {
      x = std::min(std::max(x, 0), in_.width - 1);
      y = std::min(std::max(y, 0), in_.height - 1);
      return static_cast<float>(in_.pixel(x, y)[c]) / 255.f;
    };
    float out[4];
    for (int c = 0; c < 4; ++c) {
      const float bottom = Mix(texel(x0, y0, c), texel(x0 + 1, y0, c), fx);
      const float top = Mix(texel(x0, y0 + 1, c), texel(x0 + 1, y0 + 1, c), fx);
      out[c] = Mix(bottom, top, fy);
    }
    return {out[0], out[1], out[2], out[3]};
  }

  V4 TvAt(V2 p, V2 c, V2 hs, float seed, bool& amb) const {
    const V2 d{p.x - c.x, p.y - c.y};
    const V2 q{std::fabs(d.x) - hs.x, std::fabs(d.y) - hs.y};
    const float box = Length(std::max(q.x + 0.02f, 0.f), std::max(q.y + 0.02f, 0.f)) +
                      std::min(std::max(q.x + 0.02f, q.y + 0.02f), 0.f) - 0.02f;
    if (std::fabs(box) < kEdge) amb = true;
    if (box > 0.f) return {0.f, 0.f, 0.f, 0.f};

    const V2 lp{d.x / hs.x, d.y / hs.y};
    const float plastic = Mix(0.07f, 0.2f, 0.5f + 0.5f * lp.y) * (0.9f + 0.2f * s_.bezel);
    V3 col{plastic, plastic, plastic};

    const V2 sd{(lp.x + 0.22f) / 0.68f, lp.y / 0.78f};
    const float scr = Length(std::max(std::fabs(sd.x) - 0.85f, 0.f), std::max(std::fabs(sd.y) - 0.85f, 0.f)) - 0.15f;
    if (std::fabs(scr) < kEdge) amb = true;
    if (scr < 0.f) {
      const float bend = 1.f + 0.08f * (sd.x * sd.x + sd.y * sd.y);
      const V2 bs{sd.x * bend, sd.y * bend};
      const V2 suv{bs.x * 0.5f + 0.5f, bs.y * 0.5f + 0.5f};
      for (float v : {suv.x, suv.y}) {
        if (std::fabs(v) < kEdge || std::fabs(v - 1.f) < kEdge) amb = true;
      }
      const bool inside = suv.x >= 0.f && suv.y >= 0.f && suv.x <= 1.f && suv.y <= 1.f;
      // The picture over the black tube: its premultiplied colour.
      V3 img{0.f, 0.f, 0.f};
      if (inside) {
        const V4 s = SrcPM(suv, amb);
        img = {s.r, s.g, s.b};
      }
      const V3 hue = HueRGB(0.6f + seed, 0.4f);
      img = {Mix(img.r, img.r * hue.r, s_.tint), Mix(img.g, img.g * hue.g, s_.tint), Mix(img.b, img.b * hue.b, s_.tint)};
      if (s_.scan > 0.f && NearPeriodEdge(suv.y * 120.f)) amb = true;
      const float scanK = 1.f - s_.scan * 0.35f * Step(0.5f, Fract(suv.y * 120.f));
      const float glare = 0.12f * Smoothstep(0.3f, 1.f, 1.f - Length(bs.x + 0.4f, bs.y - 0.5f));
      const float vignette = 1.f - 0.5f * Smoothstep(0.6f, 1.1f, Length(bs.x, bs.y));
      col = {(img.r * scanK + glare) * vignette, (img.g * scanK + glare) * vignette, (img.b * scanK + glare) * vignette};
    } else {
      const float squash = hs.y / hs.x;
      const float knob1 = 1.f - Smoothstep(0.07f, 0.09f, Length(lp.x - 0.75f, (lp.y - 0.35f) * squash));
      col = {Mix(col.r, 0.35f, knob1), Mix(col.g, 0.35f, knob1), Mix(col.b, 0.35f, knob1)};
      const float knob2 = 1.f - Smoothstep(0.07f, 0.09f, Length(lp.x - 0.75f, (lp.y + 0.05f) * squash));
      col = {Mix(col.r, 0.3f, knob2), Mix(col.g, 0.3f, knob2), Mix(col.b, 0.3f, knob2)};
      if (std::fabs(lp.x - 0.55f) < kEdge || std::fabs(lp.y + 0.35f) < kEdge) amb = true;
      if (lp.x > 0.55f && lp.y < -0.35f) {
        if (NearPeriodEdge(lp.y * 20.f)) amb = true;
        const float slat = 0.7f + 0.3f * Step(0.5f, Fract(lp.y * 20.f));
        col = {col.r * slat, col.g * slat, col.b * slat};
      }
    }
    return {col.r, col.g, col.b, 1.f};
  }

  V4 Finish(V3 col, float alpha, V2 uv) const {
    bool unused = false;
    const V4 o = SrcPM(uv, unused);  // at a pixel centre: one texel exactly
    const V3 orig = o.a > 1e-4f ? V3{o.r / o.a, o.g / o.a, o.b / o.a} : V3{0.f, 0.f, 0.f};
    // `Volume_3D` 0: the relief lighting returns its colour unchanged.
    const V3 c{Mix(orig.r, Clamp01(col.r), s_.mix), Mix(orig.g, Clamp01(col.g), s_.mix),
               Mix(orig.b, Clamp01(col.b), s_.mix)};
    const float aa = Mix(o.a, Clamp01(alpha), s_.mix);
    // safePM: every component to 0..1, colour no higher than alpha.
    const float a = Clamp01(aa);
    return {std::min(Clamp01(c.r * aa), a), std::min(Clamp01(c.g * aa), a), std::min(Clamp01(c.b * aa), a), a};
  }

  const quorhost::Image& in_;
  TvSettings s_;
};

}  // namespace tvtest
