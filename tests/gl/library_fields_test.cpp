// Input, field and memory access of the shader library, the person mask and the volume
// lighting, on small float textures filled by the tests, against CPU references.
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

class LibraryFields : public quortest::GLTest {};

void ExpectNear(const Vec4& got, const Vec4& want, float tol, const std::string& what) {
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(got[k], want[k], tol) << what << ", component " << k;
}

float SmoothstepRef(float a, float b, float x) {
  const float d = b - a;
  const float t = std::fabs(d) < 1e-20f ? (x < a ? 0.f : 1.f) : std::clamp((x - a) / d, 0.f, 1.f);
  return t * t * (3.f - 2.f * t);
}

float Luma(float r, float g, float b) { return 0.299f * r + 0.587f * g + 0.114f * b; }

TEST_F(LibraryFields, EchoAtPicksTheSlotAndReadsTheOldestForOtherIndices) {
  ShaderHarness h;
  ASSERT_TRUE(h.BuildProbe(CaseProbe("echoAt(int(c.x), c.yz)", 6)));
  const Vec4 slot[4] = {{0.1f, 0.9f, 0, 1}, {0.2f, 0.8f, 0, 1}, {0.3f, 0.7f, 0, 1}, {0.4f, 0.6f, 0, 1}};
  const char* names[4] = {"echoTex0", "echoTex1", "echoTex2", "echoTex3"};
  for (int k = 0; k < 4; ++k) h.Texture(names[k], 9 + k, slot[k]);
  const int index[] = {0, 1, 2, 3, 7, -1};
  const int want[] = {0, 1, 2, 3, 3, 3};
  std::vector<Vec4> in;
  for (int i : index) in.push_back({float(i), 0.5f, 0.5f, 0});
  const std::vector<Vec4> out = h.RunCases(in);
  ASSERT_EQ(out.size(), in.size());
  for (std::size_t i = 0; i < in.size(); ++i) ExpectNear(out[i], slot[want[i]], 1e-6f, "echoAt(" + std::to_string(index[i]) + ")");
}

TEST_F(LibraryFields, CellAccessorsFetchTheTexelUnderUvClamped) {
  // Both memory textures 4 x 2, texel (x, y) = (x, y, id, 1) with a per-texture id.
  ShaderHarness h;
  ASSERT_TRUE(h.BuildProbe(CaseProbe("d.x < 0.5 ? preCell(c.xy) : stateCell(c.xy)", 12)));
  auto fill = [](float id) {
    std::vector<float> t;
    for (int y = 0; y < 2; ++y) {
      for (int x = 0; x < 4; ++x) t.insert(t.end(), {float(x), float(y), id, 1.f});
    }
    return t;
  };
  h.Texture("preTex", 4, 4, 2, fill(10.f));
  h.Texture("stateTex", 8, 4, 2, fill(20.f));
  struct Case {
    float u, v;
    int x, y;
  };
  const Case cases[] = {
      {0.1f, 0.1f, 0, 0}, {0.3f, 0.6f, 1, 1},   {0.25f, 0.5f, 1, 1},  // a cell's lower edge belongs to it
      {0.99f, 0.99f, 3, 1}, {1.5f, -0.2f, 3, 0}, {-3.f, 7.f, 0, 1},     // outside: clamped to the border cells
  };
  std::vector<Vec4> in, sel;
  for (float which : {0.f, 1.f}) {
    for (const Case& c : cases) {
      in.push_back({c.u, c.v, 0, 0});
      sel.push_back({which, 0, 0, 0});
    }
  }
  const std::vector<Vec4> out = h.RunCases(in, sel);
  ASSERT_EQ(out.size(), in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    const Case& c = cases[i % 6];
    const bool pre = i < 6;
    ExpectNear(out[i], {float(c.x), float(c.y), pre ? 10.f : 20.f, 1.f}, 0.f,
               std::string(pre ? "preCell" : "stateCell") + " at (" + std::to_string(c.u) + ", " + std::to_string(c.v) + ")");
  }
}

TEST_F(LibraryFields, InputAccessIsClampedToThePictureWithinTheTexture) {
  // A 4 x 1 input texture of which the picture uses the left half (maxUV.x = 0.5).
  ShaderHarness h;
  ASSERT_TRUE(h.BuildProbe(CaseProbe("d.x < 0.5 ? srcPM(c.xy) : vec4(srcRGB(c.xy), 0.0)", 6)));
  h.Texture("inputTexture", 0, 4, 1,
            {0.2f, 0.1f, 0.f, 0.5f, 0.4f, 0.4f, 0.4f, 1.f, 0.f, 0.f, 0.f, 0.f, 0.9f, 0.9f, 0.9f, 1.f});
  h.Set("maxUV", 0.5f, 1.f);
  const Vec4 t0{0.2f, 0.1f, 0.f, 0.5f}, t1{0.4f, 0.4f, 0.4f, 1.f};
  // At the picture's right edge the sample stays half a texel inside: the texel beyond the
  // picture (the host's padding) must not bleed in.
  const Vec4 edge = t1;
  const std::vector<Vec4> in = {{0.25f, 0.5f, 0, 0}, {0.75f, 0.5f, 0, 0}, {3.f, 0.5f, 0, 0},
                                {-1.f, 0.5f, 0, 0},  {0.25f, 0.5f, 0, 0}, {3.f, 0.5f, 0, 0}};
  const std::vector<Vec4> sel = {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {1, 0, 0, 0}, {1, 0, 0, 0}};
  const std::vector<Vec4> out = h.RunCases(in, sel);
  ASSERT_EQ(out.size(), in.size());
  ExpectNear(out[0], t0, 1e-6f, "srcPM inside");
  ExpectNear(out[1], t1, 1e-6f, "srcPM inside");
  ExpectNear(out[2], edge, 1e-6f, "srcPM right of the picture");
  ExpectNear(out[3], t0, 1e-6f, "srcPM left of the picture");
  ExpectNear(out[4], {0.4f, 0.2f, 0.f, 0.f}, 1e-6f, "srcRGB un-premultiplies");
  ExpectNear(out[5], {0.4f, 0.4f, 0.4f, 0.f}, 1e-6f, "srcRGB at the edge");
  EXPECT_GT(out[2][3], 0.99f) << "the transparent padding texel bled into the picture's edge";
}

TEST_F(LibraryFields, MaskAtFollowsScopeAndMaskSource) {
  // Four input pixels, read at their centres: opaque bright, half-covered mid grey
  // (premultiplied), fully transparent, opaque dark.
  const std::vector<float> input = {0.9f, 0.8f, 0.7f, 1.f, 0.25f, 0.2f, 0.15f, 0.5f,
                                    0.f,  0.f,  0.f,  0.f, 0.05f, 0.02f, 0.03f, 1.f};
  auto reference = [&](float scope, float source, float key, int px) {
    const float* p = &input[px * 4];
    if (scope < 0.5f) return 1.f;
    const int m = int(source + 0.5f);
    if (m == 1) {
      const float a = p[3];
      const float l = a > 1e-4f ? Luma(p[0] / a, p[1] / a, p[2] / a) : 0.f;
      return SmoothstepRef(key - 0.04f, key + 0.04f, l) * (a < 1e-4f ? 0.f : 1.f);
    }
    if (m == 2) return 1.f;
    return p[3];
  };
  struct Case {
    float scope, source, key;
  };
  const Case cases[] = {
      {0.f, 0.f, 0.12f}, {0.f, 1.f, 0.12f}, {0.4f, 2.f, 0.5f},  // "Full Frame" ignores the source
      {1.f, 0.f, 0.12f},                                        // alpha
      {1.f, 1.f, 0.45f},                                        // luma key on straight colour
      {1.f, 1.4f, 0.02f},  // key so low that black would pass half-way: transparent must still give 0
      {1.f, 2.f, 0.12f},   {1.f, 1.6f, 0.9f},                   // "Full", also when rounded to it
  };
  ShaderHarness h;
  ASSERT_TRUE(h.BuildProbe("vec4 fxPre(vec2 uv) { return vec4(maskAt(uv)); }\n"));
  h.Texture("inputTexture", 0, 4, 1, input);
  for (const Case& c : cases) {
    h.Set("Scope", c.scope);
    h.Set("Mask_Source", c.source);
    h.Set("Luma_Key", c.key);
    const std::vector<Vec4> out = h.Render(4, 1);
    ASSERT_EQ(out.size(), 4u);
    for (int px = 0; px < 4; ++px) {
      EXPECT_NEAR(out[px][0], reference(c.scope, c.source, c.key, px), 1e-5f)
          << "Scope " << c.scope << ", Mask_Source " << c.source << ", Luma_Key " << c.key << ", pixel " << px;
    }
  }
}

// ---- vol3D ------------------------------------------------------------------------

// An 8 x 8 mask field; with fieldTexel = 1/8 and lookups at texel centres, vol3D's
// neighbours (two texels away) fall on texel centres too, so no filtering is involved.
constexpr int kField = 8;

struct Field {
  std::vector<float> texels;
  Vec4 At(int x, int y) const {
    x = std::clamp(x, 0, kField - 1);
    y = std::clamp(y, 0, kField - 1);
    const float* p = &texels[(y * kField + x) * 4];
    return {p[0], p[1], p[2], p[3]};
  }
};

Field FlatField() {
  Field f;
  for (int i = 0; i < kField * kField; ++i) f.texels.insert(f.texels.end(), {1.f, 1.f, 1.f, 0.4f});
  return f;
}

// A body that rises towards the middle with picture detail on top: every gradient term
// (body, silhouette, luma) and the occlusion take part.
Field ShapedField() {
  Field f;
  for (int y = 0; y < kField; ++y) {
    for (int x = 0; x < kField; ++x) {
      const float u = (x + 0.5f) / kField, v = (y + 0.5f) / kField;
      const float r = std::clamp(1.2f - 2.f * std::fabs(u - 0.45f), 0.f, 1.f);
      const float g = 0.2f + 0.6f * u * v;
      const float b = 0.15f + 0.5f * std::sin(3.f * u) * v;
      const float a = 0.5f + 0.3f * std::cos(5.f * u + 2.f * v);
      f.texels.insert(f.texels.end(), {r, g, b, a});
    }
  }
  return f;
}

std::array<float, 3> Normalize3(float x, float y, float z) {
  const float l = std::sqrt(x * x + y * y + z * z);
  return {x / l, y / l, z / l};
}

// vol3D at the centre of texel (x, y).
std::array<float, 3> Vol3DRef(const std::array<float, 3>& col, const Field& f, int x, int y, float amt) {
  if (amt <= 0.001f) return col;
  const Vec4 F = f.At(x, y), X1 = f.At(x + 2, y), X0 = f.At(x - 2, y), Y1 = f.At(x, y + 2), Y0 = f.At(x, y - 2);
  auto body = [](const Vec4& t) { return t[2] * 0.65f + t[1] * 0.35f; };
  const float gBx = body(X1) - body(X0), gBy = body(Y1) - body(Y0);
  const float inside = F[0] < 0.2f ? 0.f : 1.f;
  const float gLx = (X1[3] - X0[3]) * inside, gLy = (Y1[3] - Y0[3]) * inside;
  const float gMx = X1[0] - X0[0], gMy = Y1[0] - Y0[0];
  const auto N = Normalize3(-(gBx * 7.f + gMx * 1.2f + gLx * 1.8f), -(gBy * 7.f + gMy * 1.2f + gLy * 1.8f), 1.f);
  const auto L = Normalize3(-0.45f, 0.55f, 0.7f);
  const auto H = Normalize3(L[0], L[1], L[2] + 1.f);
  const float flatD = 0.3f + L[2], flatS = std::pow(H[2], 40.f);
  const float nl = N[0] * L[0] + N[1] * L[1] + N[2] * L[2];
  const float nh = N[0] * H[0] + N[1] * H[1] + N[2] * H[2];
  const float dif = (0.3f + std::clamp(nl, 0.f, 1.f)) / flatD;
  const float rim = std::pow(std::max(1.f - std::clamp(N[2], 0.f, 1.f), 1e-30f), 1.6f);
  const float spc = std::max(std::pow(std::max(std::clamp(nh, 0.f, 1.f), 1e-30f), 40.f) - flatS, 0.f);
  const float ao = F[2] > 0.98f ? 1.f : 0.55f + 0.45f * SmoothstepRef(0.f, 0.6f, F[2]);
  const float w = amt * SmoothstepRef(0.02f, 0.25f, F[0] + F[1] * 0.5f);
  std::array<float, 3> out;
  for (int k = 0; k < 3; ++k) {
    const float lit = col[k] * dif * ao + (col[k] * 0.6f + 0.4f) * rim * 0.7f + spc * 0.55f;
    out[k] = col[k] + (lit - col[k]) * w;
  }
  return out;
}

TEST_F(LibraryFields, Vol3DRelightsFromTheMaskField) {
  struct Case {
    std::array<float, 3> col;
    int x, y;
    float amt;
  };
  const Case cases[] = {
      {{0.8f, 0.3f, 0.1f}, 2, 3, 1.f},   {{0.2f, 0.5f, 0.9f}, 3, 4, 0.6f}, {{0.5f, 0.5f, 0.5f}, 4, 2, 1.f},
      {{0.9f, 0.9f, 0.2f}, 5, 5, 0.3f},  {{0.1f, 0.1f, 0.1f}, 3, 2, 1.f},
      {{0.7f, 0.2f, 0.6f}, 2, 5, 0.001f},  // at or below 0.001: the input, whatever the field
      {{0.3f, 0.6f, 0.2f}, 4, 4, 0.f},
  };
  const std::string expr = "vec4(vol3D(c.rgb, d.xy, d.z), 0.0)";
  for (const bool flat : {true, false}) {
    const Field field = flat ? FlatField() : ShapedField();
    ShaderHarness h;
    ASSERT_TRUE(h.BuildProbe(CaseProbe(expr, 7)));
    h.Texture("maskField", 1, kField, kField, field.texels);
    h.Set("fieldTexel", 1.f / kField, 1.f / kField);
    std::vector<Vec4> in, at;
    for (const Case& c : cases) {
      in.push_back({c.col[0], c.col[1], c.col[2], 0});
      at.push_back({(c.x + 0.5f) / kField, (c.y + 0.5f) / kField, c.amt, 0});
    }
    const std::vector<Vec4> out = h.RunCases(in, at);
    ASSERT_EQ(out.size(), in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
      const Case& c = cases[i];
      // A flat field (mask, soft and wide 1, constant luma) keeps the colour for every amount.
      const std::array<float, 3> want = flat ? c.col : Vol3DRef(c.col, field, c.x, c.y, c.amt);
      for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(out[i][k], want[k], flat ? 1e-5f : 1e-4f)
            << (flat ? "flat" : "shaped") << " field, case " << i << ", channel " << k;
      }
    }
  }
}

}  // namespace
}  // namespace quor::test
