// The safe-math guards and the output guard, run on the GPU through the same assembly
// and call rewrite that effect code goes through, against CPU references.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "support/GLTestContext.h"
#include "support/ShaderHarness.h"

namespace quor::test {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

class LibraryGuards : public quortest::GLTest {
 protected:
  // Builds a probe of `expression` for `c.size()` cases and runs it.
  std::vector<Vec4> Run(const std::string& expression, const std::vector<Vec4>& c, const std::vector<Vec4>& d = {}) {
    ShaderHarness h;
    EXPECT_TRUE(h.BuildProbe(CaseProbe(expression, static_cast<int>(c.size()))));
    return h.RunCases(c, d);
  }
};

void ExpectNear(const Vec4& got, const Vec4& want, float relTol, const std::string& what) {
  for (int k = 0; k < 4; ++k) {
    const float tol = relTol * std::max(1.f, std::fabs(want[k])) + 1e-6f;
    EXPECT_NEAR(got[k], want[k], tol) << what << ", component " << k;
  }
}

std::string Str(const Vec4& v) {
  return "(" + std::to_string(v[0]) + ", " + std::to_string(v[1]) + ", " + std::to_string(v[2]) + ", " +
         std::to_string(v[3]) + ")";
}

TEST_F(LibraryGuards, SafePMYieldsValidPremultipliedColour) {
  struct Case {
    Vec4 in, want;
  };
  const Case cases[] = {
      {{0.8f, 0.2f, 0.1f, 0.5f}, {0.5f, 0.2f, 0.1f, 0.5f}},   // rgb above alpha is cut to alpha
      {{kNaN, 0.2f, 0.1f, 0.5f}, {0.f, 0.f, 0.f, 0.f}},       // any NaN: transparent black
      {{0.1f, 0.2f, 0.1f, kNaN}, {0.f, 0.f, 0.f, 0.f}},
      {{0.1f, -kInf, 0.1f, 1.f}, {0.f, 0.f, 0.f, 0.f}},       // infinities too
      {{0.1f, 0.2f, 0.1f, kInf}, {0.f, 0.f, 0.f, 0.f}},
      {{1.3f, -0.2f, 0.4f, 1.5f}, {1.f, 0.f, 0.4f, 1.f}},     // clamped, then rgb <= a
      {{0.3f, 0.3f, 0.3f, -0.5f}, {0.f, 0.f, 0.f, 0.f}},      // negative alpha leaves nothing
      {{0.2f, 0.1f, 0.3f, 0.6f}, {0.2f, 0.1f, 0.3f, 0.6f}},   // valid colour passes unchanged
  };
  std::vector<Vec4> in;
  for (const Case& c : cases) in.push_back(c.in);
  const std::vector<Vec4> out = Run("safePM(c)", in);
  ASSERT_EQ(out.size(), in.size());
  for (std::size_t i = 0; i < in.size(); ++i) ExpectNear(out[i], cases[i].want, 0.f, "safePM" + Str(cases[i].in));
}

TEST_F(LibraryGuards, CompositingHelpers) {
  // d.x selects: 0 over(c, d2), 1 outPM(c.rgb, c.a), 2 hudOver onto (c.rgb, c.a).
  const std::string expr =
      "d.x < 0.5 ? over(c, vec4(0.1, 0.2, 0.3, 0.4))"
      " : d.x < 1.5 ? outPM(c.rgb, c.a)"
      " : hudTest(c)";
  const std::string helpers =
      "vec4 hudTest(vec4 c) { vec3 col = c.rgb; float a = c.a; hudOver(col, a, vec4(0.2, 0.1, 0.0, 0.25)); "
      "return vec4(col, a); }\n";
  const std::vector<Vec4> in = {{0.2f, 0.3f, 0.1f, 0.5f}, {1.4f, -0.3f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f, 1.7f},
                                {0.4f, 0.8f, 0.6f, 0.5f}, {0.9f, 0.9f, 0.9f, 0.f}};
  const std::vector<Vec4> sel = {{0, 0, 0, 0}, {1, 0, 0, 0}, {1, 0, 0, 0}, {2, 0, 0, 0}, {2, 0, 0, 0}};
  ShaderHarness h;
  ASSERT_TRUE(h.BuildProbe(CaseProbe(expr, static_cast<int>(in.size()), helpers)));
  const std::vector<Vec4> out = h.RunCases(in, sel);
  ASSERT_EQ(out.size(), in.size());

  auto over = [](Vec4 t, Vec4 u) {
    return Vec4{t[0] + u[0] * (1 - t[3]), t[1] + u[1] * (1 - t[3]), t[2] + u[2] * (1 - t[3]), t[3] + u[3] * (1 - t[3])};
  };
  auto outPM = [](Vec4 c) {
    const float a = std::clamp(c[3], 0.f, 1.f);
    return Vec4{std::clamp(c[0], 0.f, 1.f) * a, std::clamp(c[1], 0.f, 1.f) * a, std::clamp(c[2], 0.f, 1.f) * a, a};
  };
  auto hud = [](Vec4 c) {
    const Vec4 o{0.2f, 0.1f, 0.f, 0.25f};
    const float na = o[3] + c[3] * (1 - o[3]);
    Vec4 r = c;
    if (na > 1e-4f) {
      for (int k = 0; k < 3; ++k) r[k] = (o[k] + c[k] * c[3] * (1 - o[3])) / na;
    }
    r[3] = na;
    return r;
  };
  ExpectNear(out[0], over(in[0], {0.1f, 0.2f, 0.3f, 0.4f}), 1e-6f, "over");
  ExpectNear(out[1], outPM(in[1]), 1e-6f, "outPM");
  ExpectNear(out[2], outPM(in[2]), 1e-6f, "outPM");
  ExpectNear(out[3], hud(in[3]), 1e-6f, "hudOver");
  // Nothing underneath: the overlay's own straight colour, not a division by a tiny alpha.
  ExpectNear(out[4], hud(in[4]), 1e-6f, "hudOver onto transparent");
}

TEST_F(LibraryGuards, NormalizeOfZeroVectorsIsDefined) {
  // d.x is the vector size; the result is padded with zeros.
  const std::string expr =
      "d.x == 2.0 ? vec4(normalize(c.xy), 0.0, 0.0) : d.x == 3.0 ? vec4(normalize(c.xyz), 0.0) : normalize(c)";
  struct Case {
    float size;
    Vec4 in, want;
  };
  const Case cases[] = {
      {2, {0, 0, 0, 0}, {0, 0, 0, 0}},
      {2, {1e-25f, 0, 0, 0}, {0, 0, 0, 0}},
      {2, {3, 4, 0, 0}, {0.6f, 0.8f, 0, 0}},
      {3, {0, 0, 0, 0}, {0, 0, 1, 0}},  // a zero normal faces the viewer
      {3, {0, 3, 4, 0}, {0, 0.6f, 0.8f, 0}},
      {4, {0, 0, 0, 0}, {0, 0, 0, 0}},
      {4, {1, 1, 1, 1}, {0.5f, 0.5f, 0.5f, 0.5f}},
  };
  std::vector<Vec4> in, sel;
  for (const Case& c : cases) {
    in.push_back(c.in);
    sel.push_back({c.size, 0, 0, 0});
  }
  const std::vector<Vec4> out = Run(expr, in, sel);
  ASSERT_EQ(out.size(), in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    ExpectNear(out[i], cases[i].want, 1e-5f, "normalize vec" + std::to_string(int(cases[i].size)) + Str(cases[i].in));
  }
}

TEST_F(LibraryGuards, AtanOfOriginIsZero) {
  const float pi = 3.14159265f;
  struct Case {
    float y, x, want2, want1;  // atan(y, x) and atan(y)
  };
  const Case cases[] = {
      {0.f, 0.f, 0.f, 0.f},
      {-1e-25f, 1e-25f, 0.f, -1e-25f},  // both below the guard's 1e-20
      {1e-25f, -1.f, pi, 1e-25f},       // only one tiny: the true angle
      {1.f, -1.f, 0.75f * pi, 0.25f * pi},
      {-2.f, 0.f, -0.5f * pi, std::atan(-2.f)},
  };
  std::vector<Vec4> in;
  for (const Case& c : cases) in.push_back({c.y, c.x, 0, 0});
  const std::vector<Vec4> out = Run("vec4(atan(c.x, c.y), atan(c.x), 0.0, 1.0)", in);
  ASSERT_EQ(out.size(), in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    ExpectNear(out[i], {cases[i].want2, cases[i].want1, 0, 1}, 1e-5f,
               "atan(" + std::to_string(cases[i].y) + ", " + std::to_string(cases[i].x) + ")");
  }
}

float SmoothstepRef(float a, float b, float x) {
  const float d = b - a;
  const float t = std::fabs(d) < 1e-20f ? (x < a ? 0.f : 1.f) : std::clamp((x - a) / d, 0.f, 1.f);
  return t * t * (3.f - 2.f * t);
}

TEST_F(LibraryGuards, SmoothstepWithEqualAndReversedEdges) {
  // Scalar form on c = (a, b, x); the vector forms with edges and x in d.
  struct Case {
    float a, b, x;
  };
  const Case scalar[] = {
      {0.5f, 0.5f, 0.49f}, {0.5f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.7f},  // equal edges: a step at the edge
      {1.f, 0.f, 0.25f},   {1.f, 0.f, -1.f},   {1.f, 0.f, 2.f},     // reversed edges fall from 1 to 0
      {0.f, 1.f, 0.25f},   {0.2f, 0.6f, 0.5f},
  };
  std::vector<Vec4> in;
  for (const Case& c : scalar) in.push_back({c.a, c.b, c.x, 0});
  {
    const std::vector<Vec4> out = Run("vec4(smoothstep(c.x, c.y, c.z))", in);
    ASSERT_EQ(out.size(), in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
      const Case& c = scalar[i];
      const float want = SmoothstepRef(c.a, c.b, c.x);
      EXPECT_NEAR(out[i][0], want, 1e-6f) << "smoothstep(" << c.a << ", " << c.b << ", " << c.x << ")";
    }
  }
  // Per-component edges (vec3), shared edges over a vec4: every component takes its own path.
  const Vec4 a{0.f, 0.5f, 1.f, 0.f}, b{1.f, 0.5f, 0.f, 0.f}, x{0.25f, 0.5f, 0.25f, 0.f};
  const Vec4 xs{0.4f, 0.5f, 0.6f, 0.45f};
  const std::vector<Vec4> out = Run(
      "d.w == 0.0 ? vec4(smoothstep(c.xyz, d.xyz, caseC[1].xyz), 0.0) : smoothstep(0.5, 0.5, c)",
      {a, x, xs}, {b, {0, 0, 0, 0}, {0, 0, 0, 1}});
  ASSERT_EQ(out.size(), 3u);
  for (int k = 0; k < 3; ++k) {
    EXPECT_NEAR(out[0][k], SmoothstepRef(a[k], b[k], x[k]), 1e-6f) << "vec3 edges, component " << k;
  }
  for (int k = 0; k < 4; ++k) {
    EXPECT_NEAR(out[2][k], SmoothstepRef(0.5f, 0.5f, xs[k]), 1e-6f) << "float edges over vec4, component " << k;
  }
}

TEST_F(LibraryGuards, PowSqrtAndLogStayFinite) {
  // d.x selects the function, d.y scales the result into the probe's output range, d.z is
  // the exponent of the vector form.
  const std::string expr =
      "d.x == 0.0 ? vec4(pow(c.x, c.y) * d.y)"
      " : d.x == 1.0 ? pow(c, vec4(d.z)) * d.y"
      " : d.x == 2.0 ? vec4(sqrt(c.x), sqrt(c.xyz))"
      " : d.x == 3.0 ? vec4(log(c.x), log(c.xyz))"
      " : vec4(log2(c.x), log2(c.xyz))";
  auto pw = [](float x, float y) { return std::pow(std::max(x, 1e-30f), y); };
  auto sq = [](float x) { return std::sqrt(std::max(x, 0.f)); };
  auto ln = [](float x) { return std::log(std::max(x, 1e-30f)); };
  auto l2 = [](float x) { return std::log2(std::max(x, 1e-30f)); };
  struct Case {
    Vec4 in;
    float fn, scale;
    Vec4 want;
    float exponent = 0.f;
  };
  const Case cases[] = {
      {{-2.f, 0.5f, 0, 0}, 0, 1e15f, Vec4{1, 1, 1, 1}},                          // negative base: 1e-30^0.5
      {{-2.f, 2.f, 0, 0}, 0, 1.f, Vec4{0, 0, 0, 0}},                             // even exponent gives no 4
      {{0.f, -1.f, 0, 0}, 0, 1e-26f, Vec4{1e4f, 1e4f, 1e4f, 1e4f}},              // zero base: large, finite
      {{2.f, 3.f, 0, 0}, 0, 1.f, Vec4{8, 8, 8, 8}},
      {{-4.f, 0.25f, 9.f, 0.f}, 1, 1e4f, {pw(-4, .5f) * 1e4f, 5e3f, 3e4f, pw(0, .5f) * 1e4f}, 0.5f},
      {{-4.f, 9.f, 0.25f, 0}, 2, 1.f, {sq(-4), sq(-4), sq(9), sq(.25f)}},
      {{0.f, -1.f, 2.718281828f, 0}, 3, 1.f, {ln(0), ln(0), ln(-1), ln(2.718281828f)}},
      {{-1.f, 0.f, 8.f, 0}, 4, 1.f, {l2(-1), l2(-1), l2(0), l2(8)}},
  };
  std::vector<Vec4> in, sel;
  for (const Case& c : cases) {
    in.push_back(c.in);
    sel.push_back({c.fn, c.scale, c.exponent, 0});
  }
  const std::vector<Vec4> out = Run(expr, in, sel);
  ASSERT_EQ(out.size(), in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    for (int k = 0; k < 4; ++k) EXPECT_TRUE(std::isfinite(out[i][k])) << "case " << i;
    ExpectNear(out[i], cases[i].want, 1e-3f, "case " + std::to_string(i) + " " + Str(cases[i].in));
  }
}

}  // namespace
}  // namespace quor::test
