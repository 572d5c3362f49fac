// The mask field and the edge stabilisation of the input, read back from a real instance
// and compared with CPU references of their formulas.
#include <cmath>
#include <string>

#include "gl/analysis_support.h"

namespace quor::analysis_test {
namespace {

// Every texel of the field, every channel, against one value per channel.
void ExpectUniform(const Field& f, const Vec4& want, float tolerance, const std::string& what) {
  int bad = 0;
  for (int y = 0; y < f.height; ++y) {
    for (int x = 0; x < f.width; ++x) {
      const Vec4 got = f.at(x, y);
      for (int k = 0; k < 4; ++k) {
        if (std::fabs(got[k] - want[k]) <= tolerance) continue;
        if (++bad <= 3) ADD_FAILURE() << what << ": texel (" << x << ", " << y << ") channel " << k << " is " << got[k]
                                      << ", want " << want[k];
      }
    }
  }
  EXPECT_EQ(bad, 0) << what;
}

class AnalysisMask : public AnalysisTest {};

// A flat picture gives a flat field: r (and its blurs g, b) the coverage of one point, a
// the premultiplied luma. The picture sits in a larger texture whose spare area is opaque
// magenta, so a field border that blends in texels beyond the picture shows at once.
TEST_F(AnalysisMask, CoverageOfEachSource) {
  struct Case {
    const char* what;
    float scope, source, key;
    Vec4 colour;
    float coverage;
  };
  const float halfBright = Byte(0.15f) / 255.f / (Byte(0.5f) / 255.f);
  const Case cases[] = {
      {"Full Frame over transparency", 0, 0, 0.12f, kClear, 1.f},
      {"Full Frame ignores the luma key", 0, 1, 0.12f, Grey(0.02f), 1.f},
      {"opaque alpha", 1, 0, 0.12f, Grey(0.4f), 1.f},
      {"transparent alpha", 1, 0, 0.12f, kClear, 0.f},
      {"half alpha", 1, 0, 0.12f, Grey(0.8f, 0.5f), Byte(0.5f) / 255.f},
      {"luma 0.08 is below the key", 1, 1, 0.12f, Grey(0.08f), 0.f},
      {"luma 0.16 is above the key", 1, 1, 0.12f, Grey(0.16f), 1.f},
      {"luma at the key is half way", 1, 1, 0.12f, Grey(0.12f), Smoothstep(0.08f, 0.16f, Byte(0.12f) / 255.f)},
      {"the key reads straight colour", 1, 1, 0.12f, {0.15f, 0.15f, 0.15f, 0.5f}, Smoothstep(0.08f, 0.16f, halfBright)},
      {"opaque black under a low key", 1, 1, 0.02f, Grey(0.f), Smoothstep(-0.02f, 0.06f, 0.f)},
      {"transparency never counts", 1, 1, 0.02f, kClear, 0.f},
  };
  Rig rig(kThinW, kThinH, 64, 16, 64, 16);
  ASSERT_TRUE(rig.initialised);
  rig.fx.Set("Edge_Smooth", 0.f);  // no temporal smoothing: one frame shows the pass
  for (const Case& c : cases) {
    rig.fx.Set("Scope", c.scope);
    rig.fx.Set("Mask_Source", c.source);
    rig.fx.Set("Luma_Key", c.key);
    ASSERT_TRUE(rig.Frame(Flat(64, 16, c.colour)));
    // Half floats carry about three decimal digits.
    ExpectUniform(rig.Mask(), {c.coverage, c.coverage, c.coverage, Luma(Quantised(c.colour))}, 2e-3f, c.what);
  }
}

TEST_F(AnalysisMask, FieldAndStabilisedSizes) {
  struct Case {
    int viewportW, viewportH, inputW, inputH;
    float renderScale;  // option index: 1 "Full", 3 "50%"
    int fieldH, stabW, stabH;
  };
  const int hw = quorhost::InputTexture::HardwareSize(64), hh = quorhost::InputTexture::HardwareSize(36);
  const Case cases[] = {
      {1920, 1080, 64, 36, 1, 270, hw, hh},
      {3840, 100, 64, 36, 1, 16, hw, hh},  // 13 would be too thin
      // A reduced render scale caps the stabilised copy at the scaled output size.
      {1920, 1080, 1920, 1080, 3, 270, 960, 540},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.viewportW) + "x" + std::to_string(c.viewportH));
    Rig rig(c.viewportW, c.viewportH, c.inputW, c.inputH, 64, 36);
    ASSERT_TRUE(rig.initialised);
    rig.SetHostViewport(c.viewportW, c.viewportH);  // only the frame buffer's corner is drawn
    rig.fx.Set("Render_Scale", c.renderScale);
    ASSERT_TRUE(rig.Frame(Flat(c.inputW, c.inputH, Grey(0.5f))));
    const Field mask = rig.Mask();
    EXPECT_EQ(mask.width, 480);
    EXPECT_EQ(mask.height, c.fieldH);
    const Field stab = rig.Stabilised();
    EXPECT_EQ(stab.width, c.stabW);
    EXPECT_EQ(stab.height, c.stabH);
  }
}

// The field smoothing starts cold for two frames whenever the analysis targets are made,
// then eases small changes in by at least `amin` of the difference per frame.
TEST_F(AnalysisMask, SmoothingStartsColdAfterTargetsAreMade) {
  const float edgeSmooth = 0.8f;
  Rig rig(kThinW, kThinH, 64, 16, 64, 16);
  ASSERT_TRUE(rig.initialised);
  rig.fx.Set("Edge_Smooth", edgeSmooth);
  const float amin = 1.f - std::pow(0.9f * edgeSmooth, 1.f);  // 60 fps
  float alpha = 0.5f;
  for (int phase = 0; phase < 2; ++phase) {
    if (phase == 1) {
      // A new aspect ratio gives a new field height: the targets are made again.
      const FFGLViewportStruct vp{0, 0, kThinW, 2 * kThinH};
      rig.fx.Resize(&vp);
    }
    Field previous;
    for (int frame = 1; frame <= 3; ++frame) {
      SCOPED_TRACE("phase " + std::to_string(phase) + ", frame " + std::to_string(frame));
      alpha += 0.05f;  // small steps: the smoothing eases them in
      ASSERT_TRUE(rig.Frame(Body(64, 16, 0.25f, 0.75f, 0.2f, 0.8f, Grey(0.7f, alpha), kClear)));
      const Field field = rig.Mask();
      const Field raw = rig.Unsmoothed();
      ASSERT_EQ(field.height, phase == 0 ? 16 : 32);
      if (frame < 3) {
        // The sampler's sub-texel precision leaves a trace of the neighbours even at texel
        // centres; a smoothed frame would be off by a few hundredths here.
        size_t i = 0;
        while (i < raw.texels.size() && std::fabs(raw.texels[i] - field.texels[i]) <= 1e-3f) ++i;
        EXPECT_EQ(i, raw.texels.size()) << "a cold frame shows the unsmoothed field; first difference at " << i
                                        << ": " << field.texels[i] << " vs " << raw.texels[i];
      } else {
        int bad = 0;
        float largestEase = 0.f;
        for (size_t i = 0; i < raw.texels.size(); ++i) {
          const float c = raw.texels[i], p = previous.texels[i];
          const float a = std::clamp(amin + Smoothstep(0.06f, 0.35f, std::fabs(c - p)), 0.f, 1.f);
          const float want = p + (c - p) * a;
          if (std::fabs(field.texels[i] - want) > 2e-3f && ++bad <= 3) {
            ADD_FAILURE() << "value " << i << ": " << field.texels[i] << ", want " << want;
          }
          largestEase = std::max(largestEase, std::fabs(field.texels[i] - c));
        }
        EXPECT_EQ(bad, 0);
        EXPECT_GT(largestEase, 0.005f) << "the third frame must be smoothed";
      }
      previous = field;
    }
  }
}

// The stabilised alpha against its recurrence: two cold frames after the start, then each
// frame takes at least `amin` of the change, and a jump of 0.45 or more at once.
TEST_F(AnalysisMask, StabilisedAlphaFollowsItsRecurrence) {
  const float alphas[] = {1.f, 0.9f, 1.f, 0.94f, 0.3f, 0.34f, 0.34f, 0.9f};
  const float straight = 0.6f;
  for (const float edgeSmooth : {0.f, 0.5f, 1.f}) {
    SCOPED_TRACE("Edge_Smooth " + std::to_string(edgeSmooth));
    Rig rig(kThinW, kThinH, 32, 16, 32, 16);
    ASSERT_TRUE(rig.initialised);
    rig.fx.Set("Edge_Smooth", edgeSmooth);
    rig.fx.Set("Motion_Mode", 1.f);  // with no smoothing the reveal keeps the stabilisation running
    const float amin = 1.f - std::pow(0.9f * edgeSmooth, 1.f);
    float previous = 0.f;
    int frame = 0;
    for (const float alpha : alphas) {
      const Vec4 colour = Quantised(Grey(straight, alpha));
      ASSERT_TRUE(rig.Frame(Flat(32, 16, colour)));
      const float c = colour[3];
      const float k = std::clamp(amin + Smoothstep(0.1f, 0.45f, std::fabs(c - previous)), 0.f, 1.f);
      const float want = ++frame <= 2 ? c : previous + (c - previous) * k;
      const Field stab = rig.Stabilised();
      // The picture's texels; 8-bit storage rounds each frame's result.
      const float tolerance = edgeSmooth == 0.f ? 0.25f / 255.f : 1.01f / 255.f;
      const Vec4 got = stab.at(16, 8);
      EXPECT_NEAR(got[3], want, tolerance) << "frame " << frame;
      EXPECT_NEAR(got[0], colour[0] / c * got[3], 1.01f / 255.f) << "colour follows the smoothed alpha";
      for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 32; ++x) ASSERT_EQ(stab.at(x, y)[3], got[3]) << "texel " << x << ", " << y;
      previous = got[3];
    }
  }
}

// A faint edge that vanishes must fade out completely, as valid colour. In 8-bit storage a
// fade by the fraction amin rounds back to one level above 0 (20 -> 14 -> 10 -> ... -> 1 -> 1),
// which left a permanent ghost of every place the body had been, drawn at full straight colour.
TEST_F(AnalysisMask, FaintEdgesFadeOutCompletely) {
  Rig rig(kThinW, kThinH, 32, 16, 32, 16);
  ASSERT_TRUE(rig.initialised);
  rig.fx.Set("Edge_Smooth", 0.8f);
  ASSERT_TRUE(rig.Frames(3, Flat(32, 16, Quantised(Grey(0.6f, 20.f / 255.f)))));
  const Image empty = Flat(32, 16, {0.f, 0.f, 0.f, 0.f});
  int frames = 0;
  while (frames < 40 && rig.Stabilised().at(16, 8)[3] > 0.f) {
    ASSERT_TRUE(rig.Frame(empty));
    ++frames;
    // The fading edge stays valid premultiplied colour: its colour, rebuilt from 8-bit
    // values near zero alpha, may not come out above its alpha.
    const Vec4 t = rig.Stabilised().at(16, 8);
    EXPECT_LE(t[0], t[3]) << "frame " << frames;
  }
  EXPECT_EQ(rig.Stabilised().at(16, 8)[3], 0.f) << "alpha stuck after " << frames << " frames";
  EXPECT_LE(frames, 25);  // about 1 / amin frames per level near the end, fewer at the start
}

}  // namespace
}  // namespace quor::analysis_test
