// The physics field against a rigid keyed body with known motion: the body velocity keeps
// up with the body at every speed the product meets, at 60 and 30 frames per second, and
// the spring rides the body (lag at a start, rest at a steady speed, overshoot at a stop)
// as one piece.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "gl/analysis_support.h"

namespace quor::analysis_test {
namespace {

// A 3:1 recorded viewport gives a 480 x 160 field: rows enough for a body that travels,
// at a cost llvmpipe bears. The picture is small: the field's passes set the cost.
constexpr int kViewW = 480, kViewH = 120;
constexpr int kW = 240, kH = 60;
constexpr float kBodyW = 0.16f, kBodyH = 0.3f;

struct Rect {
  float x0, y0;
};

Image BodyAt(Rect r) { return Body(kW, kH, r.x0, r.x0 + kBodyW, r.y0, r.y0 + kBodyH, Grey(0.7f), kClear); }

// Mean body velocity and displacement over the field texels well inside the body.
struct Sample {
  float vx = 0.f, vy = 0.f, dx = 0.f, dy = 0.f;
  int n = 0;
};

Sample Inside(const Field& phys, Rect r, float margin) {
  Sample s;
  for (int y = 0; y < phys.height; ++y) {
    for (int x = 0; x < phys.width; ++x) {
      const float u = (x + 0.5f) / phys.width, v = (y + 0.5f) / phys.height;
      if (u < r.x0 + margin || u > r.x0 + kBodyW - margin || v < r.y0 + margin || v > r.y0 + kBodyH - margin) continue;
      const Vec4 p = phys.at(x, y);
      s.vx += p[0];
      s.vy += p[1];
      s.dx += p[2];
      s.dy += p[3];
      ++s.n;
    }
  }
  if (s.n > 0) {
    s.vx /= s.n;
    s.vy /= s.n;
    s.dx /= s.n;
    s.dy /= s.n;
  }
  return s;
}

class BodyMotion : public AnalysisTest {};

struct SpeedCase {
  float speed;  // uv per second
  float dirX, dirY;
  int fps;
};

// The mean body velocity over the body, from 0.25 s after a sudden start on, is within 15 %
// of the true velocity (speed and direction), up to 1.5 uv/s, at 60 and at 30 fps.
TEST_F(BodyMotion, VelocityKeepsUp) {
  std::vector<SpeedCase> cases;
  for (int fps : {60, 30})
    for (float speed : {0.1f, 0.4f, 1.0f, 1.5f})
      for (auto d : {std::pair<float, float>{1.f, 0.f}, {0.f, 1.f}, {0.70710678f, 0.70710678f}})
        cases.push_back({speed, d.first, d.second, fps});
  for (const SpeedCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.fps) + " fps, " + std::to_string(c.speed) + " uv/s along (" +
                 std::to_string(c.dirX) + ", " + std::to_string(c.dirY) + ")");
    Rig rig(kViewW, kViewH, kW, kH);
    ASSERT_TRUE(rig.initialised);
    const double step = 1.0 / c.fps;
    Rect r{0.08f, 0.08f};
    ASSERT_TRUE(rig.Frames(4, BodyAt(r), step));
    const float vx = c.speed * c.dirX, vy = c.speed * c.dirY;
    float sumX = 0.f, sumY = 0.f;
    int frames = 0;
    const int total = static_cast<int>(std::lround(0.32 * c.fps));
    for (int i = 0; i < total; ++i) {
      r.x0 += vx * static_cast<float>(step);
      r.y0 += vy * static_cast<float>(step);
      ASSERT_TRUE(rig.Frame(BodyAt(r), step));
      if ((i + 1) * step < 0.25) continue;
      const Sample s = Inside(rig.Physics(), r, 0.f);
      sumX += s.vx;
      sumY += s.vy;
      ++frames;
    }
    const float mx = sumX / frames, my = sumY / frames;
    const float error = std::hypot(mx - vx, my - vy) / c.speed;
    EXPECT_LT(error, 0.15f) << "measured (" << mx << ", " << my << ")";
    std::printf("  %d fps, %.1f uv/s along (%.2f, %.2f): measured (%.3f, %.3f), %.0f %% of the speed, error %.1f %%\n",
                c.fps, c.speed, c.dirX, c.dirY, mx, my, 100.f * (mx * c.dirX + my * c.dirY) / c.speed,
                100.f * error);
  }
}

// The displacement as the wrapper sees it, on a screen of the recorded viewport's shape.
Vec4 LowPassed(const Field& phys, float u, float v) {
  return WrapperLowPass(phys, u, v, static_cast<float>(kViewH) / kViewW);
}

// Spread of the low-passed displacement over the body: largest distance from the mean,
// and the mean.
struct Spread {
  float meanX = 0.f, worst = 0.f;
};
Spread OnePiece(const Field& phys, Rect r) {
  std::vector<float> xs;
  for (int y = 0; y < phys.height; ++y) {
    for (int x = 0; x < phys.width; ++x) {
      const float u = (x + 0.5f) / phys.width, v = (y + 0.5f) / phys.height;
      if (u < r.x0 || u > r.x0 + kBodyW || v < r.y0 || v > r.y0 + kBodyH) continue;
      xs.push_back(LowPassed(phys, u, v)[0]);
    }
  }
  Spread s;
  for (float x : xs) s.meanX += x;
  s.meanX /= static_cast<float>(xs.size());
  for (float x : xs) s.worst = std::max(s.worst, std::fabs(x - s.meanX));
  return s;
}

// A body starts sideways at 0.4 uv/s, runs for 1 s and stops. The spring lags at the start
// and comes to rest while the speed holds; at the stop it swings along the motion, rings
// down and settles; all along, the body's displacement is one piece. Without inertia
// nothing is displaced.
TEST_F(BodyMotion, SpringRidesTheBody) {
  for (const float inertia : {1.f, 0.f}) {
    SCOPED_TRACE("Inertia " + std::to_string(inertia));
    Rig rig(kViewW, kViewH, kW, kH);
    ASSERT_TRUE(rig.initialised);
    rig.fx.Set("Inertia", inertia);
    Rect r{0.1f, 0.35f};
    ASSERT_TRUE(rig.Frames(10, BodyAt(r)));
    auto centre = [&](const Field& phys) { return LowPassed(phys, r.x0 + kBodyW / 2, r.y0 + kBodyH / 2)[0]; };
    float largest = 0.f;
    auto track = [&largest](const Field& phys) {
      for (size_t k = 0; k < phys.texels.size(); k += 4)
        largest = std::max({largest, std::fabs(phys.texels[k + 2]), std::fabs(phys.texels[k + 3])});
    };
    std::vector<float> run, stop;
    std::vector<Spread> runSpread, stopSpread;
    for (int i = 0; i < 60; ++i) {
      r.x0 += 0.4f / 60.f;
      ASSERT_TRUE(rig.Frame(BodyAt(r)));
      const Field phys = rig.Physics();
      track(phys);
      run.push_back(centre(phys));
      runSpread.push_back(OnePiece(phys, r));
    }
    for (int i = 0; i < 90; ++i) {
      ASSERT_TRUE(rig.Frame(BodyAt(r)));
      const Field phys = rig.Physics();
      track(phys);
      stop.push_back(centre(phys));
      stopSpread.push_back(OnePiece(phys, r));
    }
    if (inertia == 0.f) {
      EXPECT_EQ(largest, 0.f) << "no inertia, no displacement";
      continue;
    }
    const float lag = *std::min_element(run.begin(), run.begin() + 20);
    const float runPeak = *std::max_element(run.begin(), run.begin() + 20);
    EXPECT_LT(lag, -0.02f) << "the spring lags behind a body that starts";
    EXPECT_LT(runPeak, 0.1f * -lag) << "it points against the motion first";
    EXPECT_LT(std::fabs(run.back()), 0.1f * -lag) << "after 1 s at a steady speed it has come to rest";

    const auto swing = std::max_element(stop.begin(), stop.begin() + 30);
    EXPECT_GT(*swing, 0.02f) << "a stop swings along the motion";
    const float back = *std::min_element(swing, stop.end());
    EXPECT_LT(back, -0.05f * *swing) << "then swings back";
    EXPECT_GT(back, -*swing) << "by less: it rings down";
    EXPECT_LT(std::fabs(stop.back()), 0.0015f) << "settled within 1.5 s";
    EXPECT_LT(largest, 0.08f + 1e-4f);

    // One piece: while the lag and the swing are large (half their peak or more), the
    // low-passed displacement over the body stays near its mean.
    auto worstSpread = [](const std::vector<Spread>& spreads) {
      float peak = 0.f, worst = 0.f;
      for (const Spread& s : spreads) peak = std::max(peak, std::fabs(s.meanX));
      for (const Spread& s : spreads)
        if (std::fabs(s.meanX) >= 0.5f * peak) worst = std::max(worst, s.worst / std::fabs(s.meanX));
      return worst;
    };
    const float startSpread = worstSpread(runSpread), endSpread = worstSpread(stopSpread);
    EXPECT_LT(startSpread, 0.2f);
    EXPECT_LT(endSpread, 0.2f);
    std::printf("  lag %.4f, swing %.4f, back %.4f, after 1 s %.4f, after the stop %.5f; spread start %.0f %%, stop %.0f %%\n",
                lag, *swing, back, run.back(), stop.back(), 100.f * startSpread, 100.f * endSpread);
  }
}

}  // namespace
}  // namespace quor::analysis_test
