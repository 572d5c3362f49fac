// The debris drawing pass on its own, with the particle state written directly: perspective
// and depth layering of one piece, measured on a float render.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "framework/FXBase.h"
#include "quorfx_glsl.h"
#include "support/ShaderHarness.h"
#include "tests/gl/debris_rig.h"

namespace debristest {
namespace {

using quor::test::ShaderHarness;
using quor::test::Vec4;

constexpr int kW = 320, kH = 180;
constexpr float kAspect = static_cast<float>(kW) / kH;
constexpr int kPiece = 5;

class DebrisDrawing : public quortest::GLTest {
 protected:
  void SetUp() override {
    GLTest::SetUp();
    ASSERT_TRUE(h_.Build(quor::PassVertexShader(), quor::glsl::debris_draw_glsl));
    const quor::MaterialPreset& m = Row(kSandDust);  // round grains: the simplest outline
    h_.Set("mLife", m.mLife);
    h_.Set("mStretch", m.mStretch);
    h_.Set("mExpand", m.mExpand);
    h_.Set("mTwinkle", m.mTwinkle);
    h_.Set("mAdditive", m.mAdditive);
    h_.Set("mQuant", m.mQuant);
    h_.Set("mFlutA", m.mFlutA);
    h_.Set("mFlutW", m.mFlutW);
    h_.SetInt("mShape", m.mShape);
    h_.Set("lastDt", 1.f / 60.f);
    h_.Set("aspect", kAspect);
    h_.Set("ptime", 1.f);
    // One colour in every atlas cell, so cell sampling needs no care.
    std::vector<float> atlas;
    for (int k = 0; k < 12 * 8; ++k) atlas.insert(atlas.end(), {0.8f, 0.5f, 0.3f, 1.f});
    h_.Texture("atlasTex", 1, 12, 8, atlas);
  }

  // One living piece at rest, full life, at depth z; the effect output one colour.
  std::vector<Vec4> Draw(float z, const Vec4& effect) {
    h_.Texture("fxTex", 0, effect);
    const Texel stages[4] = {{0.7f, 0.6f, 0.f, 0.f}, {1.f, 4.9f, 0.f, 0.f}, {0.08f, 3.f, 0.f, 1.f}, {z, 0.f, 0.f, 0.f}};
    const char* names[4] = {"s0Tex", "s1Tex", "s2Tex", "s3Tex"};
    for (int s = 0; s < 4; ++s) {
      std::vector<float> texels(quor::kDebrisPieces * 4, 0.f);
      for (int c = 0; c < 4; ++c) texels[kPiece * 4 + c] = stages[s][c];
      h_.Texture(names[s], 2 + s, quor::kDebrisPieces, 1, texels);
    }
    return h_.Render(kW, kH);
  }

  ShaderHarness h_;
};

// Coverage, its centre in aspect space, and the mean straight colour of the drawn piece.
struct Blot {
  double area = 0, cx = 0, cy = 0, r = 0, g = 0, b = 0;
};

Blot Measure(const std::vector<Vec4>& image) {
  Blot m;
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      const Vec4& p = image[y * kW + x];
      m.area += p[3];
      m.cx += p[3] * (x + 0.5) / kW * kAspect;
      m.cy += p[3] * (y + 0.5) / kH;
      m.r += p[0];
      m.g += p[1];
      m.b += p[2];
    }
  }
  m.cx /= m.area;
  m.cy /= m.area;
  m.r /= m.area;
  m.g /= m.area;
  m.b /= m.area;
  m.area *= 1.0 / (static_cast<double>(kH) * kH);  // in picture heights squared
  return m;
}

TEST_F(DebrisDrawing, NearPiecesAreBiggerFarOnesSmallerAndDimmer) {
  const Vec4 clear = {0, 0, 0, 0};
  const Blot base = Measure(Draw(0.f, clear));
  ASSERT_GT(base.area, 0.0);
  struct Case {
    float z;
    double scale;     // size and distance from the picture centre
    double coverage;  // depth of field
    double colour;    // far pieces are dimmer
  };
  const Case cases[] = {{-0.5f, 4.0 / 3.0, 1.0 - 0.35 * 0.175, 1.0}, {3.f, 0.4, 0.79, 0.55}};
  const double cx = kAspect / 2.0, cy = 0.5;
  for (const Case& c : cases) {
    SCOPED_TRACE("z = " + std::to_string(c.z));
    const Blot b = Measure(Draw(c.z, clear));
    // Sums over a pixel grid: 1 % for a blot a few pixels wide.
    EXPECT_NEAR(b.area / base.area, c.scale * c.scale * c.coverage, 0.01 * c.scale * c.scale);
    EXPECT_NEAR(b.cx - cx, (base.cx - cx) * c.scale, 1e-3);
    EXPECT_NEAR(b.cy - cy, (base.cy - cy) * c.scale, 1e-3);
    EXPECT_NEAR(b.r / base.r, c.colour, 1e-3);
    EXPECT_NEAR(b.g / base.g, c.colour, 1e-3);
    EXPECT_NEAR(b.b / base.b, c.colour, 1e-3);
  }
}

TEST_F(DebrisDrawing, AnOpaqueEffectHidesPiecesBehindItNotThoseInFront) {
  const Vec4 opaque = {0.2f, 0.3f, 0.4f, 1.f};
  auto differs = [&](const std::vector<Vec4>& image) {
    int n = 0;
    for (const Vec4& p : image) {
      if (std::fabs(p[0] - opaque[0]) + std::fabs(p[1] - opaque[1]) + std::fabs(p[2] - opaque[2]) > 1e-4f) ++n;
    }
    return n;
  };
  EXPECT_EQ(differs(Draw(0.f, opaque)), 0) << "behind the body";
  EXPECT_GT(differs(Draw(-0.5f, opaque)), 100) << "flying at the camera";
}

}  // namespace
}  // namespace debristest
