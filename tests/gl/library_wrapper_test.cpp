// The main program's wrapper around an effect (inertia displacement, Studio 3D, motion
// reveal, the final output guard), run through the real assembly, and the plug-in's own
// effect text compiled in every program form.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "quorplugin_glsl.h"
#include "support/GLTestContext.h"
#include "support/ShaderHarness.h"

namespace quor::test {
namespace {

class LibraryWrapper : public quortest::GLTest {};

float SmoothstepRef(float a, float b, float x) {
  const float d = b - a;
  const float t = std::fabs(d) < 1e-20f ? (x < a ? 0.f : 1.f) : std::clamp((x - a) / d, 0.f, 1.f);
  return t * t * (3.f - 2.f * t);
}

Vec4 Mix(const Vec4& a, const Vec4& b, float t) {
  Vec4 r;
  for (int k = 0; k < 4; ++k) r[k] = a[k] * (1.f - t) + b[k] * t;
  return r;
}

Vec4 SafePMRef(Vec4 c) {
  for (float v : c) {
    if (!std::isfinite(v)) return {0, 0, 0, 0};
  }
  for (float& v : c) v = std::clamp(v, 0.f, 1.f);
  for (int k = 0; k < 3; ++k) c[k] = std::min(c[k], c[3]);
  return c;
}

void ExpectNear(const Vec4& got, const Vec4& want, float tol, const std::string& what) {
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(got[k], want[k], tol) << what << ", component " << k;
}

constexpr int kSize = 4;
float PixelUV(int i) { return (i + 0.5f) / kSize; }

TEST_F(LibraryWrapper, EffectOutputPassesUnchangedWhileFeaturesAreOff) {
  // The effect writes valid premultiplied colour from its (possibly displaced) coordinate.
  const char* effect =
      "void main() { vec2 uv = i_uv / maxUV; fragColor = vec4(uv.x * 0.5, uv.y * 0.25, 0.1, 0.6); }\n";
  struct Case {
    float inertia, studio, motionMode, motion;
  };
  const Case cases[] = {
      {0.f, 0.f, 0.f, 1.f},
      {0.f, 0.001f, 1.f, 0.001f},  // both thresholds are "at most": still off
      {0.f, 0.0005f, 0.4f, 1.f},
  };
  ShaderHarness h;
  ASSERT_TRUE(h.BuildMain(effect));
  // A body moving and displaced everywhere: only Inertia > 0 may let it through.
  h.Texture("physField", 5, {0.5f, -0.3f, 0.015f, 0.01f});
  h.Texture("revealField", 6, {0.f, 0.f, 0.f, 0.f});
  h.Set("maxUV", 0.5f, 0.75f);
  for (const Case& c : cases) {
    h.Set("Inertia", c.inertia);
    h.Set("Studio_3D", c.studio);
    h.Set("Motion_Mode", c.motionMode);
    h.Set("Motion", c.motion);
    const std::vector<Vec4> out = h.Render(kSize, kSize);
    ASSERT_EQ(out.size(), std::size_t(kSize * kSize));
    for (int y = 0; y < kSize; ++y) {
      for (int x = 0; x < kSize; ++x) {
        const Vec4 want{PixelUV(x) * 0.5f, PixelUV(y) * 0.25f, 0.1f, 0.6f};
        ExpectNear(out[y * kSize + x], want, 1e-6f,
                   "Studio_3D " + std::to_string(c.studio) + ", Motion " + std::to_string(c.motion) + ", pixel " +
                       std::to_string(x) + "," + std::to_string(y));
      }
    }
  }
}

TEST_F(LibraryWrapper, InertiaDisplacesTheEffectCoordinate) {
  // The effect shows its coordinate: (fxUV, fxUV0.x) in texture space.
  const char* effect = "void main() { fragColor = vec4(i_uv, fxUV0.x, 1.0); }\n";
  struct Case {
    float dx, dy;      // spring displacement in the physics field (uv), the same everywhere
    float px, py;      // the precomputed low-pass in inertiaField
    float pre;         // fxInertiaPre
    float inertia;
  };
  const Case cases[] = {
      {0.001f, 0.f, 0, 0, 0, 1.f},          // below 0.0015: at rest, no displacement
      {0.003f, 0.f, 0, 0, 0, 1.f},          // faded in
      {0.f, -0.004f, 0, 0, 0, 2.f},
      {0.03f, 0.04f, 0, 0, 0, 1.5f},        // 0.05 long: cut to 0.02
      {0.01f, -0.005f, -0.006f, 0.008f, 1, 2.f},  // precomputed field wins over the nine taps
      {0.01f, 0.f, 0, 0, 0, 0.f},           // Inertia 0: exactly undisplaced
  };
  const float maxU = 0.5f, maxV = 0.75f;
  ShaderHarness h;
  ASSERT_TRUE(h.BuildMain(effect));
  h.Set("maxUV", maxU, maxV);
  for (const Case& c : cases) {
    h.Texture("physField", 5, {0.f, 0.f, c.dx, c.dy});
    h.Texture("inertiaField", 15, {c.px, c.py, 0.f, 0.f});
    h.Set("fxInertiaPre", c.pre);
    h.Set("Inertia", c.inertia);
    float mx = c.pre > 0.5f ? c.px : c.dx, my = c.pre > 0.5f ? c.py : c.dy;
    const float dl = std::sqrt(mx * mx + my * my);
    if (dl > 0.02f) {
      mx *= 0.02f / dl;
      my *= 0.02f / dl;
    }
    const float fade = c.inertia > 0.f ? SmoothstepRef(0.0015f, 0.005f, dl) * c.inertia : 0.f;
    const std::vector<Vec4> out = h.Render(kSize, kSize);
    ASSERT_EQ(out.size(), std::size_t(kSize * kSize));
    for (int y = 0; y < kSize; ++y) {
      for (int x = 0; x < kSize; ++x) {
        const float iu = PixelUV(x) * maxU, iv = PixelUV(y) * maxV;
        const Vec4 want{iu - mx * fade * maxU, iv - my * fade * maxV, iu, 1.f};
        ExpectNear(out[y * kSize + x], want, 2e-6f,
                   "displacement (" + std::to_string(c.dx) + ", " + std::to_string(c.dy) + "), Inertia " +
                       std::to_string(c.inertia) + ", pre " + std::to_string(c.pre));
      }
    }
  }
}

TEST_F(LibraryWrapper, MotionRevealShowsTheInputWhereNothingMoves) {
  const char* effect = "void main() { fragColor = vec4(0.1, 0.2, 0.3, 0.5); }\n";
  const Vec4 fx{0.1f, 0.2f, 0.3f, 0.5f}, input{0.6f, 0.4f, 0.2f, 0.8f};
  struct Case {
    float reveal, mode, motion;
  };
  const Case cases[] = {
      {0.f, 1.f, 1.f},     // still picture, full strength: the untouched input
      {0.f, 1.f, 0.5f},    // half strength
      {0.26f, 1.f, 1.f},   // partly moving
      {0.8f, 1.f, 1.f},    // moving: the effect
      {0.f, 1.f, 0.001f},  // off at Motion <= 0.001
      {0.f, 0.4f, 1.f},    // off at Motion_Mode <= 0.5
  };
  ShaderHarness h;
  ASSERT_TRUE(h.BuildMain(effect));
  h.Texture("inputTexture", 0, input);
  for (const Case& c : cases) {
    h.Texture("revealField", 6, {c.reveal, 0.f, 0.f, 1.f});
    h.Set("Motion_Mode", c.mode);
    h.Set("Motion", c.motion);
    const bool on = c.mode > 0.5f && c.motion > 0.001f;
    const float keep = on ? 1.f + (SmoothstepRef(0.02f, 0.5f, c.reveal) - 1.f) * c.motion : 1.f;
    const std::vector<Vec4> out = h.Render(2, 2);
    ASSERT_EQ(out.size(), 4u);
    for (const Vec4& px : out) {
      ExpectNear(px, Mix(input, fx, keep), 1e-6f,
                 "reveal " + std::to_string(c.reveal) + ", Motion_Mode " + std::to_string(c.mode) + ", Motion " +
                     std::to_string(c.motion));
    }
  }
}

TEST_F(LibraryWrapper, MotionRevealReadsItsFieldInTextureSpace) {
  // The picture fills the left half of the textures: the reveal field's right half (moving)
  // lies outside the picture and must never be read.
  ShaderHarness h;
  ASSERT_TRUE(h.BuildMain("void main() { fragColor = vec4(0.1, 0.2, 0.3, 0.5); }\n"));
  const Vec4 input{0.6f, 0.4f, 0.2f, 0.8f};
  h.Texture("inputTexture", 0, input);
  std::vector<float> reveal;
  for (int i = 0; i < 8; ++i) reveal.insert(reveal.end(), {i < 4 ? 0.f : 1.f, 0.f, 0.f, 1.f});
  h.Texture("revealField", 6, 8, 1, reveal);
  h.Set("maxUV", 0.5f, 1.f);
  h.Set("Motion_Mode", 1.f);
  h.Set("Motion", 1.f);
  const std::vector<Vec4> out = h.Render(kSize, 1);
  ASSERT_EQ(out.size(), std::size_t(kSize));
  for (int x = 0; x < kSize; ++x) ExpectNear(out[x], input, 1e-6f, "pixel " + std::to_string(x));
}

TEST_F(LibraryWrapper, Studio3DOutputIsValidPremultipliedColour) {
  // A saturated opaque blue lit by a key light it faces squarely: the tone-mapped colour
  // pushed away from grey ends above 1 in blue. The mask field is a tilted plane (8 x 8,
  // wide and soft blur equal) that turns the body's normal towards the key light.
  std::vector<float> field;
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      const float u = (x + 0.5f) / 8.f, v = (y + 0.5f) / 8.f;
      const float body = 1.1f + 0.215f * (u - 0.5f) - 0.296f * (v - 0.5f);
      field.insert(field.end(), {1.f, body, body, 0.1f});
    }
  }
  // The relief the frame works out once per field texel: the body's and the luma's
  // differences two texels either side, the edge texels repeating.
  std::vector<float> relief;
  auto at = [&](int x, int y, int k) {
    return field[(std::clamp(y, 0, 7) * 8 + std::clamp(x, 0, 7)) * 4 + k];
  };
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      auto body = [&](int px, int py) { return 0.65f * at(px, py, 2) + 0.35f * at(px, py, 1); };
      relief.insert(relief.end(), {body(x + 2, y) - body(x - 2, y), body(x, y + 2) - body(x, y - 2),
                                   at(x + 2, y, 3) - at(x - 2, y, 3), at(x, y + 2, 3) - at(x, y - 2, 3)});
    }
  }
  const Vec4 blue{0.f, 0.f, 1.f, 1.f};
  auto setUp = [&](ShaderHarness& h) {
    h.Texture("inputTexture", 0, blue);
    h.Texture("maskField", 1, 8, 8, field);
    h.Texture("physField", 5, {0.f, 0.f, 0.f, 0.f});
    h.Texture("reliefField", 14, 8, 8, relief);
    h.Set("fieldTexel", 1.f / 8.f, 1.f / 8.f);
  };

  // The relighting as the wrapper calls it at Studio_3D = 1, without any guard after it.
  ShaderHarness raw;
  ASSERT_TRUE(raw.BuildProbe(
      "uniform sampler2D reliefField;\n"
      "vec4 fxPre(vec2 uv) {\n"
      "    vec4 rel = texture(reliefField, clamp(uv, 0.0, 1.0));\n"
      "    return make3DPMWith(srcPM(uv), uv, 0.9, 0.6, 0.7, rel.rg, rel.ba);\n"
      "}\n"));
  setUp(raw);
  const std::vector<Vec4> relit = raw.Render(kSize, kSize);
  ASSERT_EQ(relit.size(), std::size_t(kSize * kSize));
  float worst = 0.f;
  for (const Vec4& c : relit) worst = std::max(worst, std::max({c[0], c[1], c[2]}) - c[3]);
  ASSERT_GT(worst, 0.01f) << "the picture no longer drives the relighting above alpha";

  ShaderHarness h;
  ASSERT_TRUE(h.BuildMain("void main() { fragColor = srcPM(i_uv / maxUV); }\n"));
  setUp(h);
  h.Set("Studio_3D", 1.f);
  const std::vector<Vec4> out = h.Render(kSize, kSize);
  ASSERT_EQ(out.size(), relit.size());
  for (std::size_t i = 0; i < out.size(); ++i) {
    const Vec4& c = out[i];
    for (int k = 0; k < 3; ++k) {
      EXPECT_GE(c[k], 0.f) << "pixel " << i;
      EXPECT_LE(c[k], c[3]) << "pixel " << i << ", channel " << k;
    }
    EXPECT_LE(c[3], 1.f) << "pixel " << i;
    ExpectNear(c, SafePMRef(relit[i]), 1e-5f, "pixel " + std::to_string(i));
  }
}

// ---- The plug-in's effect text --------------------------------------------------------

TEST_F(LibraryWrapper, TelevisionWallCompilesInEveryProgramForm) {
  const std::string wexa = glsl::wexa_glsl;
  // The framework enables its generic features by looking for these names.
  EXPECT_EQ(wexa.find("bodyVel"), std::string::npos);
  EXPECT_EQ(wexa.find("inertia"), std::string::npos);
  EXPECT_EQ(wexa.find("Motion_Sens"), std::string::npos);
  EXPECT_NE(wexa.find("void main() { SETUP"), std::string::npos);
  // So the plug-in builds it with all three framework features.
  EXPECT_EQ(PluginMainProgramText(), MainProgramText(wexa, true, true, true));
  ShaderHarness plugin;
  EXPECT_TRUE(plugin.Build(EffectVertexText(), PluginMainProgramText()));

  for (int bits = 0; bits < 8; ++bits) {
    ShaderHarness h;
    EXPECT_TRUE(h.Build(EffectVertexText(), MainProgramText(wexa, bits & 1, bits & 2, bits & 4)))
        << "switches " << (bits & 1) << (bits & 2 ? 1 : 0) << (bits & 4 ? 1 : 0);
  }
  // The pre and state programs carry the library without the wrapper's declarations.
  const std::string side = wexa +
                           "vec4 fxPre(vec2 uv) { return vec4(fbm3(vec3(uv, time)), stateCell(uv).r + preCell(uv).g,"
                           " echoAt(2, uv).b + maskAt(uv), make3DPM(srcPM(uv), uv, 1.0, 1.0, 1.0).a"
                           " + bodyVelP(uv).x + inertiaP(uv).y + vol3DPM(srcPM(uv), uv, 1.0).r); }\n"
                           "vec4 fxState(vec2 uv) { return fxPre(uv); }\n";
  ShaderHarness pre, state;
  EXPECT_TRUE(pre.Build(EffectVertexText(), PreProgramText(side)));
  EXPECT_TRUE(state.Build(EffectVertexText(), StateProgramText(side)));
}

TEST_F(LibraryWrapper, TelevisionWallSingleSetOverBackground) {
  // 32 x 18 (16:9) in "Single" mode: the centre is on the screen, the corners are off the
  // set and show the background at its opacity.
  ShaderHarness h;
  ASSERT_TRUE(h.BuildMain(glsl::wexa_glsl));
  h.Texture("inputTexture", 0, {0.3f, 0.5f, 0.7f, 1.f});
  h.Set("Mix", 1.f);
  h.Set("Count", 9.f);
  for (const float background : {0.f, 1.f}) {
    h.Set("Background", background);
    const std::vector<Vec4> out = h.Render(32, 18);
    ASSERT_EQ(out.size(), 32u * 18u);
    for (const Vec4& c : out) {
      for (int k = 0; k < 3; ++k) EXPECT_LE(c[k], c[3] + 1e-6f);
    }
    for (int corner : {0, 31, 17 * 32, 17 * 32 + 31}) {
      ExpectNear(out[corner], {0.f, 0.f, 0.f, background}, 1e-6f, "corner " + std::to_string(corner));
    }
    // Centre of the cabinet, on the screen (left of centre): opaque and lit by the picture.
    const Vec4 centre = out[9 * 32 + 14];
    EXPECT_NEAR(centre[3], 1.f, 1e-6f);
    EXPECT_GT(centre[2], 0.3f);
  }
}

}  // namespace
}  // namespace quor::test
