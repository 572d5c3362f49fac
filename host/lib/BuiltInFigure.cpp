#include "host/lib/BuiltInFigure.h"

#include <algorithm>
#include <cmath>

#include "host/lib/HostError.h"

namespace quorhost {
namespace {

constexpr float kPi = 3.14159265358979f;
constexpr float kLeftX = 0.3f, kRightX = 0.7f;
constexpr int kStrideFrames = 30;  // one full step cycle while walking
constexpr int kRampFrames = 8;     // limbs ease in and out of the walk

struct Vec {
  float x, y;
};
Vec operator+(Vec a, Vec b) { return {a.x + b.x, a.y + b.y}; }
Vec operator-(Vec a, Vec b) { return {a.x - b.x, a.y - b.y}; }
Vec operator*(Vec a, float s) { return {a.x * s, a.y * s}; }
float Dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y; }
float Length(Vec a) { return std::sqrt(Dot(a, a)); }
// Angle 0 points straight down, positive angles turn towards +x.
Vec Direction(float angle) { return {std::sin(angle), -std::cos(angle)}; }

struct Rgb {
  float r, g, b;
};
Rgb Mix(Rgb a, Rgb b, float t) { return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t}; }

const Rgb kOutline = {0.08f, 0.08f, 0.10f};
const Rgb kSkin = {0.94f, 0.75f, 0.59f};
const Rgb kHair = {0.27f, 0.16f, 0.08f};
const Rgb kEye = {0.08f, 0.08f, 0.12f};
const Rgb kShoe = {0.60f, 0.08f, 0.12f};
const Rgb kStripes[] = {{0.92f, 0.16f, 0.16f}, {0.98f, 0.55f, 0.10f}, {0.98f, 0.90f, 0.15f},
                        {0.20f, 0.78f, 0.30f}, {0.15f, 0.45f, 0.95f}, {0.55f, 0.25f, 0.85f}};

enum class Paint { Torso, Leg, Shoe, Arm, Skin, Head };
enum class Shape { Capsule, Circle, Box };

// One body part in figure units (1 unit = picture height), x relative to the
// figure's centre, y up from the bottom edge.
struct Part {
  Shape shape;
  Paint paint;
  Vec a, b;  // capsule ends; circle centre in a; box centre in a, half size in b
  float radius;
};

float SignedDistance(const Part& p, Vec q) {
  switch (p.shape) {
    case Shape::Circle: return Length(q - p.a) - p.radius;
    case Shape::Box: {
      const Vec d = {std::fabs(q.x - p.a.x) - p.b.x + p.radius, std::fabs(q.y - p.a.y) - p.b.y + p.radius};
      const Vec outside = {std::max(d.x, 0.0f), std::max(d.y, 0.0f)};
      return Length(outside) + std::min(std::max(d.x, d.y), 0.0f) - p.radius;
    }
    case Shape::Capsule:
    default: {
      const Vec ab = p.b - p.a, aq = q - p.a;
      const float t = std::clamp(Dot(aq, ab) / std::max(Dot(ab, ab), 1e-12f), 0.0f, 1.0f);
      return Length(aq - ab * t) - p.radius;
    }
  }
}

Rgb PaintAt(const Part& p, Vec q) {
  switch (p.paint) {
    case Paint::Torso: {
      const int band = static_cast<int>(std::floor(q.y / 0.03f));
      const Rgb stripe = kStripes[((band % 6) + 6) % 6];
      const float shade = 0.8f + 0.2f * std::clamp((q.x - p.a.x) / (2.0f * p.b.x) + 0.5f, 0.0f, 1.0f);
      return {stripe.r * shade, stripe.g * shade, stripe.b * shade};
    }
    case Paint::Leg: {
      const int cx = static_cast<int>(std::floor(q.x / 0.03f)), cy = static_cast<int>(std::floor(q.y / 0.03f));
      return ((cx + cy) & 1) ? Rgb{0.12f, 0.24f, 0.80f} : Rgb{0.25f, 0.80f, 0.92f};
    }
    case Paint::Arm: {
      const Vec ab = p.b - p.a;
      const float t = std::clamp(Dot(q - p.a, ab) / std::max(Dot(ab, ab), 1e-12f), 0.0f, 1.0f);
      return Mix({0.15f, 0.75f, 0.35f}, {0.98f, 0.85f, 0.20f}, t);
    }
    case Paint::Shoe: return kShoe;
    case Paint::Skin: return kSkin;
    case Paint::Head: {
      const Vec c = p.a;
      const float r = p.radius;
      for (float side : {-1.0f, 1.0f}) {
        const Vec eye = {c.x + side * 0.36f * r, c.y + 0.12f * r};
        if (Length(q - eye) < 0.14f * r) return kEye;
      }
      const Vec mouth = {c.x, c.y - 0.42f * r};
      if (std::fabs(Length(q - (mouth + Vec{0.0f, 0.25f * r})) - 0.3f * r) < 0.05f * r && q.y < mouth.y + 0.05f * r)
        return {0.75f, 0.10f, 0.15f};
      if (q.y > c.y + 0.3f * r || (q.y > c.y && std::fabs(q.x - c.x) > 0.75f * r)) return kHair;
      return kSkin;
    }
  }
  return kSkin;
}

int CycleFrame(int frame) { return ((frame % BuiltInFigure::kCycle) + BuiltInFigure::kCycle) % BuiltInFigure::kCycle; }

// Frames spent walking since frame 0, which drives the step cycle.
int WalkedFrames(int frame) {
  const int cycle = BuiltInFigure::kCycle;
  const int cycles = frame >= 0 ? frame / cycle : (frame - cycle + 1) / cycle;
  const int f = CycleFrame(frame);
  int walked = 0;
  if (f >= BuiltInFigure::kStillLeft) walked += std::min(f - BuiltInFigure::kStillLeft, BuiltInFigure::kMoveRight);
  const int leftStart = BuiltInFigure::kStillLeft + BuiltInFigure::kMoveRight + BuiltInFigure::kStillRight;
  if (f >= leftStart) walked += f - leftStart;
  return cycles * (BuiltInFigure::kMoveRight + BuiltInFigure::kMoveLeft) + walked;
}

// 0 while standing, easing to 1 over the first and last frames of a walk.
float WalkAmount(int frame) {
  const int f = CycleFrame(frame);
  int k = -1, length = 0;
  if (f >= BuiltInFigure::kStillLeft && f < BuiltInFigure::kStillLeft + BuiltInFigure::kMoveRight) {
    k = f - BuiltInFigure::kStillLeft;
    length = BuiltInFigure::kMoveRight;
  }
  const int leftStart = BuiltInFigure::kStillLeft + BuiltInFigure::kMoveRight + BuiltInFigure::kStillRight;
  if (f >= leftStart) {
    k = f - leftStart;
    length = BuiltInFigure::kMoveLeft;
  }
  if (k < 0) return 0.0f;
  return std::min(1.0f, static_cast<float>(std::min(k + 1, length - k)) / kRampFrames);
}

int BuildFigure(int frame, Part* parts) {
  const float walk = WalkAmount(frame);
  const float phase = 2.0f * kPi * static_cast<float>(WalkedFrames(frame)) / kStrideFrames;
  const float time = static_cast<float>(frame) / 60.0f;
  const float bob = 0.012f * walk * std::fabs(std::sin(phase));
  int n = 0;

  // Legs first (behind the torso), each with its shoe.
  for (float side : {-1.0f, 1.0f}) {
    const float swing = 0.38f * walk * std::sin(phase + (side > 0 ? kPi : 0.0f));
    const float bend = 0.45f * walk * std::max(0.0f, std::sin(phase + (side > 0 ? kPi : 0.0f) + 0.8f));
    const Vec hip = {side * 0.045f, 0.41f + bob};
    const Vec knee = hip + Direction(swing) * 0.16f;
    const Vec ankle = knee + Direction(swing - bend) * 0.16f;
    parts[n++] = {Shape::Capsule, Paint::Leg, hip, knee, 0.036f};
    parts[n++] = {Shape::Capsule, Paint::Leg, knee, ankle, 0.032f};
    parts[n++] = {Shape::Capsule, Paint::Shoe, ankle, ankle + Vec{side * 0.045f, -0.005f}, 0.024f};
  }
  parts[n++] = {Shape::Box, Paint::Torso, {0.0f, 0.525f + bob}, {0.088f, 0.125f}, 0.045f};
  parts[n++] = {Shape::Capsule, Paint::Skin, {0.0f, 0.64f + bob}, {0.0f, 0.70f + bob}, 0.028f};
  parts[n++] = {Shape::Circle, Paint::Head, {0.0f, 0.765f + bob}, {0.0f, 0.0f}, 0.072f};

  // Arms in front: the left one swings with the walk, the right one waves.
  {
    const float swing = -0.15f + 0.45f * walk * std::sin(phase);
    const Vec shoulder = {-0.1f, 0.615f + bob};
    const Vec elbow = shoulder + Direction(swing) * 0.13f;
    const Vec hand = elbow + Direction(swing + 0.25f * walk) * 0.12f;
    parts[n++] = {Shape::Capsule, Paint::Arm, shoulder, elbow, 0.03f};
    parts[n++] = {Shape::Capsule, Paint::Arm, elbow, hand, 0.026f};
    parts[n++] = {Shape::Circle, Paint::Skin, hand, {0.0f, 0.0f}, 0.032f};
  }
  {
    const float raise = walk * 2.2f;
    const float upper = 0.15f + raise;
    const float wave = walk * (0.35f + 0.55f * std::sin(2.0f * kPi * 2.0f * time));
    const Vec shoulder = {0.1f, 0.615f + bob};
    const Vec elbow = shoulder + Direction(upper) * 0.13f;
    const Vec hand = elbow + Direction(upper + wave) * 0.12f;
    parts[n++] = {Shape::Capsule, Paint::Arm, shoulder, elbow, 0.03f};
    parts[n++] = {Shape::Capsule, Paint::Arm, elbow, hand, 0.026f};
    parts[n++] = {Shape::Circle, Paint::Skin, hand, {0.0f, 0.0f}, 0.032f};
  }
  return n;
}

constexpr int kMaxParts = 16;

}  // namespace

BuiltInFigure::BuiltInFigure(int width, int height) : width_(width), height_(height) {
  if (width <= 0 || height <= 0)
    throw HostError("BuiltInFigure: size " + std::to_string(width) + "x" + std::to_string(height) + " is not positive");
}

float BuiltInFigure::FigureX(int frame) {
  const int f = CycleFrame(frame);
  if (f < kStillLeft) return kLeftX;
  if (f < kStillLeft + kMoveRight) return kLeftX + (kRightX - kLeftX) * static_cast<float>(f - kStillLeft) / kMoveRight;
  if (f < kStillLeft + kMoveRight + kStillRight) return kRightX;
  return kRightX - (kRightX - kLeftX) * static_cast<float>(f - kStillLeft - kMoveRight - kStillRight) / kMoveLeft;
}

bool BuiltInFigure::IsMoving(int frame) {
  const int f = CycleFrame(frame);
  return (f >= kStillLeft && f < kStillLeft + kMoveRight) || f >= kStillLeft + kMoveRight + kStillRight;
}

void BuiltInFigure::render(int frame, Image* out) const {
  if (out->width != width_ || out->height != height_ ||
      out->rgba.size() != static_cast<size_t>(width_) * height_ * 4)
    *out = Image(width_, height_);
  std::fill(out->rgba.begin(), out->rgba.end(), std::uint8_t{0});

  Part parts[kMaxParts];
  const int count = BuildFigure(frame, parts);
  const float scale = static_cast<float>(height_);  // pixels per figure unit
  const float centreX = FigureX(frame) * static_cast<float>(width_);
  const float outlinePx = std::max(1.0f, 0.006f * scale);

  // Only the figure's bounding box is evaluated, and in it each part only
  // inside its own box; the rest stays transparent.
  struct Box {
    int x0, x1, y0, y1;
  };
  Box boxes[kMaxParts];
  Box all = {width_, -1, height_, -1};
  for (int i = 0; i < count; ++i) {
    const Part& p = parts[i];
    Vec lo = p.a, hi = p.a;
    if (p.shape == Shape::Capsule) {
      lo = {std::min(p.a.x, p.b.x), std::min(p.a.y, p.b.y)};
      hi = {std::max(p.a.x, p.b.x), std::max(p.a.y, p.b.y)};
    }
    if (p.shape == Shape::Box) lo = p.a - p.b, hi = p.a + p.b;
    const float r = p.shape == Shape::Box ? 0.0f : p.radius;
    // Two pixels of margin cover the anti-aliasing ramp.
    Box& b = boxes[i];
    b.x0 = std::max(0, static_cast<int>(std::floor(centreX + (lo.x - r) * scale)) - 2);
    b.x1 = std::min(width_ - 1, static_cast<int>(std::ceil(centreX + (hi.x + r) * scale)) + 2);
    b.y0 = std::max(0, static_cast<int>(std::floor((lo.y - r) * scale)) - 2);
    b.y1 = std::min(height_ - 1, static_cast<int>(std::ceil((hi.y + r) * scale)) + 2);
    all = {std::min(all.x0, b.x0), std::max(all.x1, b.x1), std::min(all.y0, b.y0), std::max(all.y1, b.y1)};
  }
  const int x0 = all.x0, x1 = all.x1, y0 = all.y0, y1 = all.y1;

  for (int y = y0; y <= y1; ++y) {
    for (int x = x0; x <= x1; ++x) {
      const Vec q = {(static_cast<float>(x) + 0.5f - centreX) / scale, (static_cast<float>(y) + 0.5f) / scale};
      float r = 0.0f, g = 0.0f, b = 0.0f, a = 0.0f;  // premultiplied, painted back to front
      for (int i = 0; i < count; ++i) {
        if (x < boxes[i].x0 || x > boxes[i].x1 || y < boxes[i].y0 || y > boxes[i].y1) continue;
        const float d = SignedDistance(parts[i], q) * scale;
        // A 1.5-pixel ramp keeps the key edge soft without blurring the shape.
        const float coverage = std::clamp((0.75f - d) / 1.5f, 0.0f, 1.0f);
        if (coverage <= 0.0f) continue;
        const float inner = std::clamp(-d - outlinePx + 0.5f, 0.0f, 1.0f);
        const Rgb colour = Mix(kOutline, PaintAt(parts[i], q), inner);
        r = colour.r * coverage + r * (1.0f - coverage);
        g = colour.g * coverage + g * (1.0f - coverage);
        b = colour.b * coverage + b * (1.0f - coverage);
        a = coverage + a * (1.0f - coverage);
      }
      if (a <= 0.0f) continue;
      std::uint8_t* px = out->pixel(x, y);
      const auto byte = [](float v) { return static_cast<std::uint8_t>(std::clamp(v * 255.0f + 0.5f, 0.0f, 255.0f)); };
      px[3] = byte(a);
      // Rounding each channel on its own could leave rgb a step above alpha.
      px[0] = std::min(byte(r), px[3]);
      px[1] = std::min(byte(g), px[3]);
      px[2] = std::min(byte(b), px[3]);
    }
  }
}

}  // namespace quorhost
