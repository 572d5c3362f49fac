// The debris drawing pass on its own, with the particle state written directly: perspective
// and depth layering of one piece, measured on a float render.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "debris/DebrisLayer.h"
#include "framework/FXBase.h"
#include "framework/gl/Pass.h"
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
    ASSERT_TRUE(h_.Build(quor::PassVertexShader(), quor::DebrisDrawProgramText()));
    const quor::MaterialPreset& m = Row(kSandDust);  // round grains: the simplest outline
    quor::SetMaterialUniforms(h_, quor::DebrisStage::Drawing, m);
    h_.Set("lastDt", 1.f / 60.f);
    h_.Set("aspect", kAspect);
    h_.Set("ptime", 1.f);
    // One colour in every atlas cell, so cell sampling needs no care.
    std::vector<float> atlas;
    for (int k = 0; k < quor::kDebrisPieces; ++k) atlas.insert(atlas.end(), {0.8f, 0.5f, 0.3f, 1.f});
    h_.Texture("atlasTex", 1, quor::kDebrisAtlasColumns, quor::kDebrisAtlasRows, atlas);
    ListEveryPiece(h_);
  }

  // One tile over the whole picture that lists all 96 pieces: the drawing then tests every
  // piece itself, as it does where the tile pass lists them all.
  static void ListEveryPiece(ShaderHarness& h) {
    const float all = 16777215.f;  // 24 bits per channel
    h.Texture("tileTex", 6, {all, all, all, all});
    h.Set("tileCount", 1.f, 1.f);
  }

  // Writes the four stage textures of `harness` from per-piece texels.
  static void Stages(ShaderHarness& harness, const std::vector<Texel>* stages) {
    const char* names[4] = {"s0Tex", "s1Tex", "s2Tex", "s3Tex"};
    for (int s = 0; s < 4; ++s) {
      std::vector<float> texels;
      for (const Texel& t : stages[s]) texels.insert(texels.end(), t.begin(), t.end());
      harness.Texture(names[s], 2 + s, quor::kDebrisPieces, 1, texels);
    }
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

// Every shape of the table draws the piece; a shape number the drawing has no branch for
// draws nothing (it once fell into the last branch and drew Digital's pixels).
TEST_F(DebrisDrawing, EveryNamedShapeDrawsAnUnknownOneDrawsNothing) {
  const Vec4 clear = {0, 0, 0, 0};
  for (int shape = 0; shape <= quor::kDebrisShapes; ++shape) {
    SCOPED_TRACE(shape < quor::kDebrisShapes ? quor::kDebrisShapeNames[static_cast<std::size_t>(shape)] : "unknown");
    h_.SetInt("mShape", shape);
    const double area = Measure(Draw(0.f, clear)).area;
    if (shape < quor::kDebrisShapes) {
      EXPECT_GT(area, 0.0);
    } else {
      EXPECT_EQ(area, 0.0);
    }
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

// The tile pass may list more pieces than touch a tile, never fewer: drawing with its lists
// gives exactly the picture of drawing with every piece tested, for pieces near and far,
// at tile corners, on the floor strip (the contact shadow) and beyond the picture's edge.
TEST_F(DebrisDrawing, TileListsDrawExactlyWhatTestingEveryPieceDraws) {
  std::vector<Texel> stages[4];
  for (auto& s : stages) s.assign(quor::kDebrisPieces, Texel{0.f, 0.f, 0.f, 0.f});
  struct Placed {
    float x, y, size, z;
  };
  const Placed placed[] = {{0.7f, 0.6f, 0.08f, 0.f},   {0.05f, 0.02f, 0.05f, 0.f}, {0.5f, 0.5f, 0.12f, -0.6f},
                           {0.95f, 0.1f, 0.03f, 2.5f}, {1.02f, 0.5f, 0.06f, 0.f},  {0.25f, 0.9f, 0.02f, 0.f},
                           {0.6f, 0.04f, 0.04f, 1.f},  {0.3f, 0.3f, 0.001f, 0.f}};
  int id = 3;
  for (const Placed& p : placed) {
    stages[0][id] = {p.x, p.y, 0.2f, -0.1f};
    stages[1][id] = {0.9f, 4.9f, 0.7f, 0.f};
    stages[2][id] = {p.size, 3.f + id, 0.f, 1.f};
    stages[3][id] = {p.z, 0.f, 0.3f, 0.f};
    id += 11;
  }
  const Vec4 effect = {0.1f, 0.1f, 0.1f, 0.3f};
  h_.Texture("fxTex", 0, effect);
  Stages(h_, stages);
  const std::vector<Vec4> everyPiece = h_.Render(kW, kH);

  ShaderHarness tiles;
  ASSERT_TRUE(tiles.Build(quor::PassVertexShader(), quor::DebrisTileProgramText()));
  const quor::MaterialPreset& m = Row(kSandDust);
  quor::SetMaterialUniforms(tiles, quor::DebrisStage::Drawing, m);
  tiles.Set("lastDt", 1.f / 60.f);
  tiles.Set("aspect", kAspect);
  const int tw = kW / 16, th = (kH + 15) / 16;
  tiles.Set("tileCount", static_cast<float>(tw), static_cast<float>(th));
  Stages(tiles, stages);
  const std::vector<Vec4> lists = tiles.Render(tw, th);
  int listed = 0;
  for (const Vec4& t : lists) listed += t[0] != 0.f || t[1] != 0.f || t[2] != 0.f || t[3] != 0.f;
  EXPECT_LT(listed, tw * th) << "some tile lists no piece";

  std::vector<float> texels;
  for (const Vec4& t : lists) texels.insert(texels.end(), t.begin(), t.end());
  h_.Texture("tileTex", 6, tw, th, texels);
  h_.Set("tileCount", static_cast<float>(tw), static_cast<float>(th));
  const std::vector<Vec4> tiled = h_.Render(kW, kH);
  int differing = 0;
  for (std::size_t i = 0; i < tiled.size(); ++i) differing += tiled[i] != everyPiece[i];
  EXPECT_EQ(differing, 0);
  ListEveryPiece(h_);
}

}  // namespace
}  // namespace debristest
