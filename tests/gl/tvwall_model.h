// A CPU evaluation of the television-wall picture (the effect's `main`, `tvAt` and `finish`,
// with the library functions they call), in single precision like the GPU, for comparison
// with what the plug-in draws on the direct route with the wrapper's features off and
// `Volume_3D` at 0.
//
// Outlines and line patterns are taken over the pixel as the shader takes them: coverage from
// the signed distance over its slope, scan lines and grille slats box-filtered over the
// pixel's reach. Every step is a continuous function of its inputs, so float rounding moves a
// pixel by a fraction of a level and no outline pixel need be set aside.
//
// A screen reads the input spread over the pixel, from the input's mip levels where it shows
// the input smaller than it is. The model reads it once at the pixel's centre: the same
// wherever the input is linear (the tests' gradients) and the reads stay inside the picture,
// so a pixel whose reads reach the picture's edge is marked ambiguous.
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
    const float px = 1.f / std::max(h, 1.f);
    V2 topC{aspect * 0.5f, 0.5f}, topHs{0.42f, 0.34f}, underC = topC, underHs = topHs;
    float topSeed = 0.f, topCover = 0.f, underCover = 0.f;
    if (static_cast<int>(std::floor(s_.mode + 0.5f)) == 0) {
      topCover = Cabinet(p, topC, topHs, px);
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
        const float cover = Cabinet(p, c, hs, px);
        if (cover > 0.f) {
          underC = topC, underHs = topHs, underCover = topCover;
          topC = c, topHs = hs, topSeed = hv.b, topCover = cover;
        }
      }
    }
    // Premultiplied: the top set over the plastic of the one beneath over the background.
    V4 res{0.f, 0.f, 0.f, s_.background};
    if (underCover > 0.f) res = Over(Plastic({(p.x - underC.x) / underHs.x, (p.y - underC.y) / underHs.y}), underCover, res);
    if (topCover > 0.f) res = Over(TvAt(p, topC, topHs, topSeed, px, amb), topCover, res);
    const V3 straight = res.a > 1e-4f ? V3{res.r / res.a, res.g / res.a, res.b / res.a} : V3{0.f, 0.f, 0.f};
    const V4 out = Finish(straight, res.a, uv);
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
  static float Fract(float v) { return v - std::floor(v); }
  static float Mix(float a, float b, float t) { return a + (b - a) * t; }
  static float Clamp01(float v) { return std::min(std::max(v, 0.f), 1.f); }
  static float Smoothstep(float a, float b, float v) {
    const float t = Clamp01((v - a) / (b - a));
    return t * t * (3.f - 2.f * t);
  }
  static float Length(float x, float y) { return std::sqrt(x * x + y * y); }
  static float Coverage(float d, float reach) { return Clamp01(0.5f - d / reach); }
  // The box filter of step(0.5, fract(t)) over a span w around t, fading to its mean once a
  // period spans under two pixels.
  static float UpperHalves(float t, float w) {
    w = std::max(w, 0.01f);
    auto integral = [](float e) { return std::floor(e) * 0.5f + std::max(Fract(e) - 0.5f, 0.f); };
    return Mix((integral(t + 0.5f * w) - integral(t - 0.5f * w)) / w, 0.5f, Smoothstep(0.5f, 1.f, w));
  }
  // The share of the pixel the cabinet covers.
  static float Cabinet(V2 p, V2 c, V2 hs, float px) {
    const float qx = std::fabs(p.x - c.x) - hs.x + 0.02f, qy = std::fabs(p.y - c.y) - hs.y + 0.02f;
    const float ox = std::max(qx, 0.f), oy = std::max(qy, 0.f), outLen = Length(ox, oy);
    const float d = outLen + std::min(std::max(qx, qy), 0.f) - 0.02f;
    return Coverage(d, px * std::max((ox + oy) / std::max(outLen, 1e-9f), 1.f));
  }
  V3 Plastic(V2 lp) const {
    const float v = Mix(0.07f, 0.2f, 0.5f + 0.5f * lp.y) * (0.9f + 0.2f * s_.bezel);
    return {v, v, v};
  }
  // An opaque colour with this cover over a premultiplied colour.
  static V4 Over(V3 col, float cover, V4 under) {
    return {Mix(under.r, col.r, cover), Mix(under.g, col.g, cover), Mix(under.b, col.b, cover), Mix(under.a, 1.f, cover)};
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

  V3 TvAt(V2 p, V2 c, V2 hs, float seed, float px, bool& amb) const {
    const V2 lp{(p.x - c.x) / hs.x, (p.y - c.y) / hs.y};
    const V2 lpx{px / hs.x, px / hs.y};
    V3 col = Plastic(lp);

    const V2 sd{(lp.x + 0.22f) / 0.68f, lp.y / 0.78f};
    const V2 spx{lpx.x / 0.68f, lpx.y / 0.78f};
    const V2 corner{std::max(std::fabs(sd.x) - 0.85f, 0.f), std::max(std::fabs(sd.y) - 0.85f, 0.f)};
    const float cornerLen = Length(corner.x, corner.y);
    const float n = std::max(cornerLen, 1e-9f);
    const float onScreen = Coverage(cornerLen - 0.15f, std::max(corner.x / n * spx.x + corner.y / n * spx.y, 1e-9f));
    if (onScreen < 1.f) {
      const float squash = hs.y / hs.x;
      const float knob1 = 1.f - Smoothstep(0.07f, 0.09f, Length(lp.x - 0.75f, (lp.y - 0.35f) * squash));
      col = {Mix(col.r, 0.35f, knob1), Mix(col.g, 0.35f, knob1), Mix(col.b, 0.35f, knob1)};
      const float knob2 = 1.f - Smoothstep(0.07f, 0.09f, Length(lp.x - 0.75f, (lp.y + 0.05f) * squash));
      col = {Mix(col.r, 0.3f, knob2), Mix(col.g, 0.3f, knob2), Mix(col.b, 0.3f, knob2)};
      const float grille = Clamp01((lp.x - 0.55f) / lpx.x + 0.5f) * Clamp01((-0.35f - lp.y) / lpx.y + 0.5f);
      const float slat = Mix(1.f, 0.7f + 0.3f * UpperHalves(lp.y * 20.f, lpx.y * 20.f), grille);
      col = {col.r * slat, col.g * slat, col.b * slat};
    }
    if (onScreen > 0.f) {
      const float bend = 1.f + 0.08f * (sd.x * sd.x + sd.y * sd.y);
      const V2 bs{sd.x * bend, sd.y * bend};
      const V2 suv{bs.x * 0.5f + 0.5f, bs.y * 0.5f + 0.5f};
      // The barrel's slope over one pixel, each way.
      const float cross = 0.16f * sd.x * sd.y;
      const V2 reach{0.5f * spx.x * (bend + 0.16f * sd.x * sd.x) + 0.5f * spx.y * std::fabs(cross),
                     0.5f * spx.x * std::fabs(cross) + 0.5f * spx.y * (bend + 0.16f * sd.y * sd.y)};
      if (std::fabs(suv.x - 0.5f) > 0.5f - reach.x || std::fabs(suv.y - 0.5f) > 0.5f - reach.y) amb = true;
      const float within = Clamp01((0.5f - std::fabs(suv.x - 0.5f)) / reach.x + 0.5f) *
                           Clamp01((0.5f - std::fabs(suv.y - 0.5f)) / reach.y + 0.5f);
      // The picture over the black tube: its premultiplied colour.
      const V4 s = SrcPM(suv, amb);
      V3 img{s.r * within, s.g * within, s.b * within};
      const V3 hue = HueRGB(0.6f + seed, 0.4f);
      img = {Mix(img.r, img.r * hue.r, s_.tint), Mix(img.g, img.g * hue.g, s_.tint), Mix(img.b, img.b * hue.b, s_.tint)};
      const float scanK = 1.f - s_.scan * 0.35f * UpperHalves(suv.y * 120.f, reach.y * 120.f);
      const float glare = 0.12f * Smoothstep(0.3f, 1.f, 1.f - Length(bs.x + 0.4f, bs.y - 0.5f));
      const float vignette = 1.f - 0.5f * Smoothstep(0.6f, 1.1f, Length(bs.x, bs.y));
      const V3 screen{(img.r * scanK + glare) * vignette, (img.g * scanK + glare) * vignette,
                      (img.b * scanK + glare) * vignette};
      col = {Mix(col.r, screen.r, onScreen), Mix(col.g, screen.g, onScreen), Mix(col.b, screen.b, onScreen)};
    }
    return col;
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
