// Hashes and noise of the shader library against float32 CPU references of the same
// formulas. The hashes end in fract() of products that grow with the input, where one
// rounding step of difference shows in the result; the inputs here keep those products
// small enough (below a few hundred) for a 1e-4 comparison to be meaningful.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "support/GLTestContext.h"
#include "support/ShaderHarness.h"

namespace quor::test {
namespace {

using V3 = std::array<float, 3>;
using V4f = std::array<float, 4>;

// Uses floor rather than truncation, so negatives wrap upwards as in GLSL: -0.25 gives 0.75.
float Fract(float x) { return x - std::floor(x); }

// ---- CPU references ---------------------------------------------------------------

float Hash11(float p) {
  // For p = 0.5 the steps give 0.05155, then 0.05155 * 33.38155 = 1.7208, then 2 * 1.7208 squared
  // = 5.922, and the result is about 0.922.
  p = Fract(p * 0.1031f);
  p *= p + 33.33f;
  p *= p + p;
  return Fract(p);
}

// q = fract(p.xyx * k); q += dot(q, swizzled q + 33.33), with the swizzle as indices.
V3 HashQ(float px, float py, V3 k, std::array<int, 3> sw) {
  V3 q{Fract(px * k[0]), Fract(py * k[1]), Fract(px * k[2])};
  // The dot product must be complete before the loop below changes q, because each term reads two
  // components and all three need the same shift.
  const float d = q[0] * (q[sw[0]] + 33.33f) + q[1] * (q[sw[1]] + 33.33f) + q[2] * (q[sw[2]] + 33.33f);
  for (float& c : q) c += d;
  return q;
}

float Hash21(float x, float y) {
  const V3 q = HashQ(x, y, {0.1031f, 0.1031f, 0.1031f}, {1, 2, 0});
  return Fract((q[0] + q[1]) * q[2]);
}

std::array<float, 2> Hash22(float x, float y) {
  const V3 q = HashQ(x, y, {0.1031f, 0.1030f, 0.0973f}, {1, 2, 0});
  return {Fract((q[0] + q[1]) * q[2]), Fract((q[0] + q[2]) * q[1])};
}

V3 Hash32(float x, float y) {
  // The constants equal those of Hash22 but the swizzle is yxz instead of yzx, so the shift d
  // differs and the first two results are not Hash22's.
  const V3 q = HashQ(x, y, {0.1031f, 0.1030f, 0.0973f}, {1, 0, 2});
  return {Fract((q[0] + q[1]) * q[2]), Fract((q[0] + q[2]) * q[1]), Fract((q[1] + q[2]) * q[0])};
}

float Mix(float a, float b, float t) { return a * (1.f - t) + b * t; }

// Blends the hashes of the four lattice corners around the point. Each blend is a weighted
// average, so the result stays within the 0..1 range of the hash, and at a lattice point it is
// that corner's hash.
float VNoise(float px, float py) {
  const float ix = std::floor(px), iy = std::floor(py);
  const float fx = px - ix, fy = py - iy;
  // The smooth weight has zero slope at both cell edges, which hides the lattice: a fraction of
  // 0.25 gives 0.0625 * 2.5 = 0.15625.
  const float ux = fx * fx * (3.f - 2.f * fx), uy = fy * fy * (3.f - 2.f * fy);
  return Mix(Mix(Hash21(ix, iy), Hash21(ix + 1.f, iy), ux), Mix(Hash21(ix, iy + 1.f), Hash21(ix + 1.f, iy + 1.f), ux),
             uy);
}

float Fbm2(float px, float py) {
  const float c = std::cos(0.5f), s = std::sin(0.5f);
  float sum = 0.f, amp = 0.5f;
  for (int k = 0; k < 5; ++k) {
    sum += amp * VNoise(px, py);
    // Both rotated coordinates need the old px and py, so they are held in locals before either is
    // overwritten.
    const float rx = c * px - s * py, ry = s * px + c * py;
    px = rx * 2.03f + 11.7f;
    py = ry * 2.03f + 11.7f;
    amp *= 0.5f;
  }
  // 0.96875 is the sum of the five amplitudes, 0.5 down to 0.03125, and brings the result back to
  // 0..1. A different octave count needs a different divisor.
  return sum / 0.96875f;
}

// The published 3D simplex noise (Ashima Arts), component by component.
float Mod289(float x) { return x - std::floor(x * (1.f / 289.f)) * 289.f; }
// Permutes the integers modulo 289: 3 gives 103 * 3 = 309, which wraps to 20.
float Perm(float x) { return Mod289(((x * 34.f) + 1.f) * x); }
float Dot3(V3 a, V3 b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

float SNoise(V3 v) {
  const float cx = 1.f / 6.f, cy = 1.f / 3.f;
  // Skews space so that the simplex grid becomes a cubic one and floor finds the cell. For (1.25,
  // 2.5, -0.75) the skew is 1, the cell is (2, 3, 0), and unskewing by 5/6 leaves x0 near (0.083,
  // 0.333, 0.083).
  const float s = v[0] * cy + v[1] * cy + v[2] * cy;
  V3 i, x0;
  for (int k = 0; k < 3; ++k) i[k] = std::floor(v[k] + s);
  const float t = i[0] * cx + i[1] * cx + i[2] * cx;
  for (int k = 0; k < 3; ++k) x0[k] = v[k] - i[k] + t;
  // Ranks the components of x0 to choose the tetrahedron. With x0 = (0.3, 0.2, 0.1), g is (1, 1,
  // 0) and lz is (1, 0, 0), so i1 = (1, 0, 0) steps along the largest axis and i2 = (1, 1, 0)
  // along the two largest.
  const V3 g{x0[0] < x0[1] ? 0.f : 1.f, x0[1] < x0[2] ? 0.f : 1.f, x0[2] < x0[0] ? 0.f : 1.f};
  const V3 l{1.f - g[0], 1.f - g[1], 1.f - g[2]};
  const V3 lz{l[2], l[0], l[1]};
  V3 i1, i2, x1, x2, x3;
  for (int k = 0; k < 3; ++k) {
    i1[k] = std::min(g[k], lz[k]);
    i2[k] = std::max(g[k], lz[k]);
    // Each unit step in the skewed grid adds 1/6 to every component when unskewed: one step gives
    // 1/6, two give 1/3, and three give 1/2, hence -1 + 1/2 = -0.5 for the last corner.
    x1[k] = x0[k] - i1[k] + cx;
    x2[k] = x0[k] - i2[k] + cy;
    x3[k] = x0[k] - 0.5f;
  }
  // Wrapping keeps the arguments of Perm below about 577, where 34 * x * x is near 11.3 million
  // and still an exact integer in float32. Negative cells wrap too: -1 becomes 288.
  for (float& c : i) c = Mod289(c);
  V4f p;
  const V4f oz{0.f, i1[2], i2[2], 1.f}, oy{0.f, i1[1], i2[1], 1.f}, ox{0.f, i1[0], i2[0], 1.f};
  for (int k = 0; k < 4; ++k) p[k] = Perm(Perm(Perm(i[2] + oz[k]) + i[1] + oy[k]) + i[0] + ox[k]);

  const float n = 0.142857142857f;
  const V3 ns{n * 2.f - 0.f, n * 0.5f - 1.f, n * 1.f - 0.f};
  V4f x, y, h;
  for (int k = 0; k < 4; ++k) {
    // Reduces the hash modulo 49 and splits it into a 7 x 7 grid position. For p = 120, j is 22,
    // xs is 3 and ys is 1, giving x = -1/14, y = -9/14 and h = 4/14.
    const float j = p[k] - 49.f * std::floor(p[k] * ns[2] * ns[2]);
    const float xs = std::floor(j * ns[2]);
    const float ys = std::floor(j - 7.f * xs);
    x[k] = xs * ns[0] + ns[1];
    y[k] = ys * ns[0] + ns[1];
    h[k] = 1.f - std::fabs(x[k]) - std::fabs(y[k]);
  }
  const V4f b0{x[0], x[1], y[0], y[1]}, b1{x[2], x[3], y[2], y[3]};
  V4f s0, s1, sh;
  for (int k = 0; k < 4; ++k) {
    // The values lie strictly between -1 and 1, so floor yields only -1 or 0 and this is a sign,
    // with zero counted as positive.
    s0[k] = std::floor(b0[k]) * 2.f + 1.f;
    s1[k] = std::floor(b1[k]) * 2.f + 1.f;
    sh[k] = h[k] <= 0.f ? -1.f : 0.f;
  }
  // Folds corners with h at or below 0 onto the lower half of the octahedron: x = y = -13/14 with
  // h = -12/14 becomes x = y = 1/14, so the absolute values again add up to 1. The indices also
  // regroup b0 from x, x, y, y into one x, y pair per corner.
  const V4f a0{b0[0] + s0[0] * sh[0], b0[2] + s0[2] * sh[0], b0[1] + s0[1] * sh[1], b0[3] + s0[3] * sh[1]};
  const V4f a1{b1[0] + s1[0] * sh[2], b1[2] + s1[2] * sh[2], b1[1] + s1[1] * sh[3], b1[3] + s1[3] * sh[3]};
  std::array<V3, 4> grad{V3{a0[0], a0[1], h[0]}, V3{a0[2], a0[3], h[1]}, V3{a1[0], a1[1], h[2]},
                         V3{a1[2], a1[3], h[3]}};
  const std::array<V3, 4> corner{x0, x1, x2, x3};
  float sum = 0.f;
  for (int k = 0; k < 4; ++k) {
    // First-order approximation of 1 / sqrt(r) around r = 0.7, so the gradients come out only
    // nearly unit length. An exact square root here would no longer be the same formula.
    const float norm = 1.79284291400159f - 0.85373472095314f * Dot3(grad[k], grad[k]);
    for (float& c : grad[k]) c *= norm;
    // The clamp has to come before the squaring, otherwise a corner beyond the squared radius of
    // 0.6 would contribute again with a positive weight.
    float m = std::max(0.6f - Dot3(corner[k], corner[k]), 0.f);
    m = m * m;
    sum += m * m * Dot3(grad[k], corner[k]);
  }
  return 42.f * sum;
}

float Fbm3(V3 p) {
  float sum = 0.f, amp = 0.5f;
  for (int k = 0; k < 4; ++k) {
    sum += amp * SNoise(p);
    p = {p[0] * 2.02f + 5.1f, p[1] * 2.02f + 1.7f, p[2] * 2.02f + 9.3f};
    amp *= 0.5f;
  }
  // Divides by the amplitude sum of four octaves, 0.9375, then maps -1..1 to 0..1.
  return 0.5f + 0.5f * sum / 0.9375f;
}

// ---- Tests --------------------------------------------------------------------------

class LibraryNoise : public quortest::GLTest {
 protected:
  std::vector<Vec4> Run(const std::string& expression, const std::vector<Vec4>& c, const std::vector<Vec4>& d = {}) {
    ShaderHarness h;
    // A failed build is recorded but does not stop the test, so callers assert the result size
    // before indexing.
    EXPECT_TRUE(h.BuildProbe(CaseProbe(expression, static_cast<int>(c.size()))));
    return h.RunCases(c, d);
  }
};

// Inputs in 0..0.5: every intermediate of the hash stays small (see the file comment).
const std::vector<Vec4> kHashPoints = {{0.f, 0.f, 0, 0},     {0.05f, 0.11f, 0, 0}, {0.13f, 0.42f, 0, 0},
                                       {0.37f, 0.08f, 0, 0}, {0.5f, 0.5f, 0, 0},   {0.21f, 0.29f, 0, 0},
                                       {0.44f, 0.03f, 0, 0}, {0.25f, 0.375f, 0, 0}};

TEST_F(LibraryNoise, HashesMatchCpuReference) {
  const std::vector<Vec4> two = Run("vec4(hash11(c.x), hash21(c.xy), hash22(c.xy))", kHashPoints);
  const std::vector<Vec4> three = Run("vec4(hash32(c.xy), 0.0)", kHashPoints);
  ASSERT_EQ(two.size(), kHashPoints.size());
  ASSERT_EQ(three.size(), kHashPoints.size());
  for (std::size_t i = 0; i < kHashPoints.size(); ++i) {
    const float x = kHashPoints[i][0], y = kHashPoints[i][1];
    const std::string at = "at (" + std::to_string(x) + ", " + std::to_string(y) + ")";
    EXPECT_NEAR(two[i][0], Hash11(x), 1e-4f) << "hash11 " << at;
    EXPECT_NEAR(two[i][1], Hash21(x, y), 1e-4f) << "hash21 " << at;
    const auto h22 = Hash22(x, y);
    EXPECT_NEAR(two[i][2], h22[0], 1e-4f) << "hash22.x " << at;
    EXPECT_NEAR(two[i][3], h22[1], 1e-4f) << "hash22.y " << at;
    const V3 h32 = Hash32(x, y);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(three[i][k], h32[k], 1e-4f) << "hash32[" << k << "] " << at;
  }
}

TEST_F(LibraryNoise, ValueNoiseAndFbm2MatchCpuReference) {
  // All points lie in the cell at the origin, so vnoise hashes only corners with coordinates 0 and
  // 1.
  const std::vector<Vec4> points = {{0.1f, 0.2f, 0, 0},   {0.5f, 0.5f, 0, 0},  {0.93f, 0.07f, 0, 0},
                                    {0.31f, 0.77f, 0, 0}, {0.66f, 0.41f, 0, 0}, {0.f, 0.f, 0, 0}};
  const std::vector<Vec4> out = Run("vec4(vnoise(c.xy), fbm2(c.xy), 0.0, 0.0)", points);
  ASSERT_EQ(out.size(), points.size());
  for (std::size_t i = 0; i < points.size(); ++i) {
    const float x = points[i][0], y = points[i][1];
    EXPECT_NEAR(out[i][0], VNoise(x, y), 1e-4f) << "vnoise at (" << x << ", " << y << ")";
    // Later octaves hash large coordinates, where float rounding shows: a looser bound,
    // still far below what a wrong offset, factor or normalisation would give.
    EXPECT_NEAR(out[i][1], Fbm2(x, y), 2e-3f) << "fbm2 at (" << x << ", " << y << ")";
  }
}

TEST_F(LibraryNoise, SimplexNoiseMatchesCpuReference) {
  const std::vector<Vec4> points = {{0.3f, 0.7f, 1.1f, 0},   {-2.4f, 5.3f, 0.8f, 0}, {10.5f, -3.2f, 7.7f, 0},
                                    {1.25f, 2.5f, -0.75f, 0}, {0.05f, 0.1f, 0.15f, 0}, {40.2f, 17.9f, -8.6f, 0}};
  const std::vector<Vec4> out = Run("vec4(snoise(c.xyz), fbm3(c.xyz), 0.0, 0.0)", points);
  ASSERT_EQ(out.size(), points.size());
  for (std::size_t i = 0; i < points.size(); ++i) {
    const V3 p{points[i][0], points[i][1], points[i][2]};
    const std::string at = "at (" + std::to_string(p[0]) + ", " + std::to_string(p[1]) + ", " + std::to_string(p[2]) + ")";
    EXPECT_NEAR(out[i][0], SNoise(p), 2e-4f) << "snoise " << at;
    EXPECT_NEAR(out[i][1], Fbm3(p), 2e-4f) << "fbm3 " << at;
  }
}

TEST_F(LibraryNoise, FbmStaysInItsRangeOverAWideDomain) {
  // A 32 x 32 grid over -300..300: fbm2 within 0..1, fbm3 within about 0..1, and both
  // actually vary (a constant would pass the range check).
  ShaderHarness h;
  ASSERT_TRUE(h.BuildProbe(
      "vec4 fxPre(vec2 uv) { vec2 p = (uv - 0.5) * 600.0; "
      "return vec4(fbm2(p), fbm3(vec3(p * 0.05, p.x * 0.013)), vnoise(p), 0.0); }\n"));
  const std::vector<Vec4> out = h.Render(32, 32);
  ASSERT_EQ(out.size(), 32u * 32u);
  // The bounds start inverted so that the first pixel replaces both.
  float lo[3] = {1e9f, 1e9f, 1e9f}, hi[3] = {-1e9f, -1e9f, -1e9f};
  for (const Vec4& v : out) {
    for (int k = 0; k < 3; ++k) {
      lo[k] = std::min(lo[k], v[k]);
      hi[k] = std::max(hi[k], v[k]);
    }
  }
  EXPECT_GE(lo[0], 0.f);
  EXPECT_LE(hi[0], 1.f);
  EXPECT_GT(hi[0] - lo[0], 0.3f) << "fbm2 barely varies";
  // The slack allows for simplex noise being scaled to -1..1 only approximately, whereas the value
  // noise bounds above and below are strict.
  EXPECT_GE(lo[1], -0.02f);
  EXPECT_LE(hi[1], 1.02f);
  EXPECT_GT(hi[1] - lo[1], 0.3f) << "fbm3 barely varies";
  EXPECT_GE(lo[2], 0.f);
  EXPECT_LE(hi[2], 1.f);
}

}  // namespace
}  // namespace quor::test
