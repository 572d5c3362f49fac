// The motion field and the motion reveal on a real instance: trail decay per second,
// sensitivity thresholds, noise rejection, and what the reveal lets through to the output.
#include <cmath>
#include <optional>
#include <string>

#include "gl/analysis_support.h"
#include "quorfx_analysis_glsl.h"
#include "support/RejectProgram.h"

namespace quor::analysis_test {
namespace {

class AnalysisMotion : public AnalysisTest {};

// A uniform trail of 1 fades by Motion_Decay per 1/60 s whatever the frame rate: at 0.92 it
// falls below 0.01 after 56 sixtieths of a second.
TEST_F(AnalysisMotion, TrailFadesPerSecond) {
  struct Case {
    double step;
    int firstFrameBelow;
  };
  for (const Case& c : {Case{1.0 / 60.0, 56}, Case{1.0 / 30.0, 28}}) {
    SCOPED_TRACE("step " + std::to_string(c.step));
    Rig rig(kThinW, kThinH, 64, 16, 64, 16);
    ASSERT_TRUE(rig.initialised);
    rig.fx.Set("Motion_Decay", 0.92f);
    ASSERT_TRUE(rig.Frames(4, Flat(64, 16, Grey(0.f)), c.step));
    ASSERT_TRUE(rig.Frame(Flat(64, 16, Grey(1.f)), c.step));  // every texel changes: trail 1
    Field motion = rig.Motion();
    EXPECT_NEAR(motion.at(240, 8)[0], 1.f, 1e-3f);
    EXPECT_NEAR(motion.at(240, 8)[1], 1.f, 1e-3f);
    int firstBelow = 0;
    for (int frame = 1; frame <= c.firstFrameBelow + 2; ++frame) {
      ASSERT_TRUE(rig.Frame(Flat(64, 16, Grey(1.f)), c.step));
      motion = rig.Motion();
      const float want = std::pow(0.92f, static_cast<float>(60.0 * c.step * frame));
      float worst = 0.f;
      for (int y = 0; y < motion.height; ++y) {
        for (int x = 0; x < motion.width; ++x) {
          const Vec4 m = motion.at(x, y);
          ASSERT_EQ(m[1], 0.f) << "a still picture has no raw motion, frame " << frame;
          worst = std::max(worst, std::fabs(m[0] - want) / want);
        }
      }
      // Half floats round every frame's product, about 0.03% a frame over 58 frames.
      EXPECT_LT(worst, 0.025f) << "frame " << frame << ", want " << want;
      if (firstBelow == 0 && motion.at(240, 8)[0] < 0.01f) firstBelow = frame;
    }
    EXPECT_EQ(firstBelow, c.firstFrameBelow);
  }
}

// One uniform step of the picture, read as raw motion in the field (g) and as a changed
// point in the reveal (g): the field ramps between its two thresholds, the reveal counts a
// point from one threshold on, and an alpha change alone counts with weight 0.8.
TEST_F(AnalysisMotion, SensitivityThresholds) {
  struct Case {
    float sens;
    Vec4 before, after;
    float reveal;
  };
  const Case cases[] = {
      {1.f, Bytes(100, 100, 100, 255), Bytes(102, 102, 102, 255), 0.f},
      {1.f, Bytes(100, 100, 100, 255), Bytes(107, 107, 107, 255), 0.f},  // 0.027: below 0.03
      {1.f, Bytes(100, 100, 100, 255), Bytes(108, 108, 108, 255), 1.f},  // 0.031
      {1.f, Bytes(100, 100, 100, 255), Bytes(113, 113, 113, 255), 1.f},  // the field is full at 0.05
      {0.f, Bytes(100, 100, 100, 255), Bytes(135, 135, 135, 255), 0.f},  // 0.137: below 0.14
      {0.f, Bytes(100, 100, 100, 255), Bytes(136, 136, 136, 255), 1.f},  // 0.141
      {0.f, Bytes(100, 100, 100, 255), Bytes(164, 164, 164, 255), 1.f},
      {0.f, Bytes(100, 100, 100, 255), Bytes(196, 196, 196, 255), 1.f},  // the field is full at 0.37
      // A black silhouette over transparency: alpha changes alone.
      {1.f, Bytes(0, 0, 0, 0), Bytes(0, 0, 0, 9), 0.f},   // 0.8 x 0.035 = 0.028
      {1.f, Bytes(0, 0, 0, 0), Bytes(0, 0, 0, 10), 1.f},  // 0.8 x 0.039 = 0.031
  };
  Rig rig(kThinW, kThinH, 64, 16, 64, 16);
  ASSERT_TRUE(rig.initialised);
  rig.fx.Set("Edge_Smooth", 0.f);  // the stabilisation then hands alpha changes on unchanged
  rig.fx.Set("Motion_Mode", 1.f);
  for (const Case& c : cases) {
    SCOPED_TRACE("sens " + std::to_string(c.sens) + ", luma " + std::to_string(Luma(c.before)) + " -> " +
                 std::to_string(Luma(c.after)) + ", alpha " + std::to_string(c.after[3]));
    rig.fx.Set("Motion_Sens", c.sens);
    ASSERT_TRUE(rig.Frames(3, Flat(64, 16, c.before)));
    ASSERT_TRUE(rig.Frame(Flat(64, 16, c.after)));
    const float thr = 0.14f + (0.012f - 0.14f) * c.sens;
    const float wantField = Smoothstep(thr, 2.5f * thr + 0.02f, std::fabs(Luma(c.after) - Luma(c.before)));
    // The stored luma is a half float: a few ten-thousandths, times the ramp's slope.
    EXPECT_NEAR(rig.Motion().at(240, 8)[1], wantField, 0.01f);
    EXPECT_EQ(rig.Reveal().at(32, 8)[1], c.reveal);
  }
}

// Sensor noise changes isolated points; the reveal wants at least three of nine around a
// point before it shows anything, and five for all of it.
TEST_F(AnalysisMotion, RevealIgnoresIsolatedChanges) {
  struct Case {
    const char* what;
    int w, h;
    float reveal;
  };
  const Case cases[] = {{"one texel", 1, 1, 0.f}, {"two texels", 2, 1, 0.f}, {"a 3x3 block", 3, 3, 1.f}};
  Rig rig(kThinW, kThinH, 64, 16, 64, 16);
  ASSERT_TRUE(rig.initialised);
  rig.fx.Set("Motion_Mode", 1.f);
  const Image still = Flat(64, 16, Grey(0.4f));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(rig.Frames(3, still));
    Image changed = still;
    for (int y = 8; y < 8 + c.h; ++y)
      for (int x = 30; x < 30 + c.w; ++x) changed.pixel(x, y)[0] = changed.pixel(x, y)[1] = changed.pixel(x, y)[2] = 255;
    ASSERT_TRUE(rig.Frame(changed));
    const Field reveal = rig.Reveal();
    float largestRaw = 0.f;
    for (int y = 0; y < reveal.height; ++y)
      for (int x = 0; x < reveal.width; ++x) largestRaw = std::max(largestRaw, reveal.at(x, y)[1]);
    EXPECT_EQ(largestRaw, c.reveal);
    if (c.reveal == 1.f) {
      EXPECT_EQ(reveal.at(31, 9)[1], 1.f) << "the block's centre";
    }
  }
}

// The stabilised pair and the reveal pair are made again when the input's size changes.
// Their first passes read the previous member: where the input's alpha has all but
// vanished the stabilisation takes its colour from there, and the reveal carries its trail
// forward. Both must start from transparent black, not from whatever memory the driver
// gave them.
TEST_F(AnalysisMotion, RemadePairsStartEmpty) {
  Rig rig(kThinW, kThinH, 96, 54, 64, 16);
  ASSERT_TRUE(rig.initialised);
  rig.fx.Set("Motion_Mode", 1.f);
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(rig.Frame(Flat(96, 54, Grey(i % 2 == 0 ? 1.f : 0.f))));
  ASSERT_GT(rig.Reveal().at(48, 27)[0], 0.5f) << "a trail to leave behind";

  const Image faint = Flat(32, 16, Bytes(0, 0, 0, 3));  // alpha 0.012: below the colour cut of 0.02
  rig.SetInput(faint);  // a smaller input texture
  const DirtyNewTargets dirty;
  for (int frame = 1; frame <= 2; ++frame) {
    SCOPED_TRACE("frame " + std::to_string(frame) + " after the re-make");
    ASSERT_TRUE(rig.Frame(faint));
    const Field stab = rig.Stabilised();
    const Field reveal = rig.Reveal();
    ASSERT_EQ(stab.width, quorhost::InputTexture::HardwareSize(32));
    float stabColour = 0.f, trail = 0.f;
    for (int y = 0; y < 16; ++y) {
      for (int x = 0; x < 32; ++x) {
        stabColour = std::max({stabColour, stab.at(x, y)[0], stab.at(x, y)[1], stab.at(x, y)[2]});
        trail = std::max(trail, reveal.at(x, y)[0]);
      }
    }
    EXPECT_EQ(stabColour, 0.f);
    EXPECT_EQ(trail, 0.f);
  }
}

// What the output shows under motion reveal at Motion 1: the untouched input where the
// picture is still, the effect where it moves; and the input everywhere when the reveal
// field was never made (its program failed), never whatever the unit held.
TEST_F(AnalysisMotion, RevealGatesTheEffect) {
  constexpr const char* kGreen = "void main() { fragColor = vec4(0.0, 1.0, 0.0, 1.0); }";
  for (const bool revealFails : {false, true}) {
    SCOPED_TRACE(revealFails ? "reveal program failed" : "reveal working");
    // The reveal's text is rejected while the instance prepares its programs; it would
    // compile afterwards, but a failed program is not tried again until the GL release.
    std::optional<quortest::RejectProgram> rejectReveal;
    if (revealFails) rejectReveal.emplace(glsl::reveal_glsl);
    Rig rig(kThinW, kThinH, 64, 16, 64, 16, kGreen);
    ASSERT_TRUE(rig.initialised);
    if (rejectReveal) {
      rejectReveal->Restore();
      ASSERT_GT(rejectReveal->rejected, 0);
    }
    rig.fx.Set("Motion_Mode", 1.f);
    rig.fx.Set("Motion", 1.f);
    const Vec4 background = Bytes(60, 80, 100, 255);
    auto picture = [&](float x0) { return Body(64, 16, x0, x0 + 0.2f, 0.25f, 0.75f, Grey(0.9f), background); };
    ASSERT_TRUE(rig.Frames(4, picture(0.1f)));
    auto expectInputAt = [](const Field& out, const Image& in, int x, int y, const std::string& what) {
      const Vec4 got = out.at(x, y);
      for (int k = 0; k < 4; ++k) {
        EXPECT_NEAR(got[k], in.pixel(x, y)[k] / 255.f, 1.01f / 255.f) << what << " (" << x << ", " << y << ")";
      }
    };
    const Image still = picture(0.1f);
    const Field stillOut = rig.Output();
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 64; ++x) expectInputAt(stillOut, still, x, y, "still picture");
    // The body jumps to the right: its old and new places change.
    const Image moved = picture(0.5f);
    ASSERT_TRUE(rig.Frame(moved));
    const Field out = rig.Output();
    if (revealFails) {
      expectInputAt(out, moved, 38, 8, "no reveal field");
    } else {
      EXPECT_NEAR(out.at(38, 8)[0], 0.f, 1.01f / 255.f);
      EXPECT_NEAR(out.at(38, 8)[1], 1.f, 1.01f / 255.f) << "the effect shows where the picture moved";
    }
    expectInputAt(out, moved, 62, 2, "far from any change");
  }
}

}  // namespace
}  // namespace quor::analysis_test
