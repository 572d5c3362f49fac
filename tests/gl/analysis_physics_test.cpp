// The physics field on a real instance: body velocity from the mask field's flow, the
// inertial spring's lag, overshoot and ring-down, and the inertia low-pass of large outputs.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "framework/gl/Pass.h"
#include "quorfx_analysis_glsl.h"
#include "gl/analysis_support.h"

namespace quor::analysis_test {
namespace {

// A 160 x 40 picture; the recorded viewport 480 x 40 gives a 480 x 40 field, rows enough for
// a body with a top and a bottom at a cost llvmpipe can bear for a few hundred frames.
constexpr int kW = 160, kH = 40;
constexpr int kViewW = 480, kViewH = 40;

// Mean velocity and displacement over the texels the body covers.
struct BodyMotion {
  float velX = 0.f, dispX = 0.f, largestDisp = 0.f, largestVel = 0.f;
};

BodyMotion Measure(Rig& rig) {
  const Field mask = rig.Mask();
  const Field phys = rig.Physics();
  BodyMotion m;
  int n = 0;
  for (int y = 0; y < phys.height; ++y) {
    for (int x = 0; x < phys.width; ++x) {
      const Vec4 p = phys.at(x, y);
      m.largestVel = std::max({m.largestVel, std::fabs(p[0]), std::fabs(p[1])});
      m.largestDisp = std::max({m.largestDisp, std::fabs(p[2]), std::fabs(p[3])});
      if (mask.at(x, y)[1] < 0.5f) continue;
      m.velX += p[0];
      m.dispX += p[2];
      ++n;
    }
  }
  if (n > 0) {
    m.velX /= n;
    m.dispX /= n;
  }
  return m;
}

Image Person(float x0) { return Body(kW, kH, x0, x0 + 0.2f, 0.2f, 0.8f, Grey(0.8f), kClear); }

class AnalysisPhysics : public AnalysisTest {};

// A keyed body rests, moves sideways at a steady speed, stops and rests again. With inertia
// the spring lags (displacement against the motion), overshoots when the body stops, rings
// down and settles; without it nothing is displaced but the velocity is still measured.
TEST_F(AnalysisPhysics, BodyStartsAndStops) {
  const float speed = 0.15f;  // uv per second: about a field texel per frame
  const int rest = 20, moving = 45, after = 150;
  for (const float inertia : {1.f, 0.f}) {
    SCOPED_TRACE("Inertia " + std::to_string(inertia));
    Rig rig(kViewW, kViewH, kW, kH);
    ASSERT_TRUE(rig.initialised);
    rig.fx.Set("Inertia", inertia);
    float x0 = 0.2f;
    ASSERT_TRUE(rig.Frames(rest, Person(x0)));
    BodyMotion m = Measure(rig);
    EXPECT_LT(m.largestVel, 1e-3f) << "a body at rest";
    EXPECT_LT(m.largestDisp, 1e-4f);

    float lag = 0.f, fastest = 0.f, largestDisp = 0.f;
    for (int i = 0; i < moving; ++i) {
      x0 += speed / 60.f;
      ASSERT_TRUE(rig.Frame(Person(x0)));
      m = Measure(rig);
      if (i < 20) lag = std::min(lag, m.dispX);
      fastest = std::max(fastest, m.velX);
      largestDisp = std::max(largestDisp, m.largestDisp);
    }
    // The mean over the body: the flow is measured at its edges and spreads inwards.
    EXPECT_GT(fastest, 0.15f * speed) << "the body's velocity is measured";
    EXPECT_LT(fastest, 1.5f * speed);

    std::vector<float> settling;
    for (int i = 0; i < after; ++i) {
      ASSERT_TRUE(rig.Frame(Person(x0)));
      m = Measure(rig);
      settling.push_back(m.dispX);
      largestDisp = std::max(largestDisp, m.largestDisp);
    }
    if (inertia > 0.f) {
      EXPECT_LT(lag, -0.002f) << "the spring lags behind a body that starts moving";
      const auto peak = std::max_element(settling.begin(), settling.begin() + 40);
      EXPECT_GT(*peak, 0.002f) << "and swings past the rest position when it stops";
      const float swingBack = *std::min_element(peak, settling.end());
      EXPECT_LT(swingBack, -0.05f * *peak) << "then swings back";
      EXPECT_GT(swingBack, -*peak) << "by less: it rings down";
    } else {
      EXPECT_EQ(largestDisp, 0.f) << "no inertia, no displacement";
    }
    // Settled 2.5 s after the stop.
    EXPECT_LT(m.largestVel, 0.01f);
    EXPECT_LT(m.largestDisp, 1e-3f);
  }
}

// The physics pass writes the spring pair and the physics-field pair in one draw. What it
// writes must be, bit for bit, what two separate draws of stage 0 and stage 1 give from the
// same previous state.
TEST_F(AnalysisPhysics, OneDrawGivesWhatTwoStagesWould) {
  Rig rig(kViewW, kViewH, kW, kH);
  ASSERT_TRUE(rig.initialised);
  float x0 = 0.2f;
  ASSERT_TRUE(rig.Frames(4, Person(x0)));
  for (int i = 0; i < 12; ++i) {
    x0 += 0.3f / 60.f;
    ASSERT_TRUE(rig.Frame(Person(x0)));
  }
  // This frame read the members that are not current now; nothing has written them since.
  FXBase& fx = rig.fx;
  const FrameState& frame = fx.LastFrame();
  const int current = fx.physics.Counters().physIndex, previous = 1 - current;
  RenderTarget stages[2];
  // The passes are drawn here as the frame draws them, so as inside a host call, with the
  // physics pass's own text.
  const ffgl::HostStateGuard guard;
  ffgl::Shader physProgram;
  ASSERT_TRUE(physProgram.Compile(PassVertexShader(), glsl::phys_glsl));
  for (int stage = 0; stage < 2; ++stage) {
    ASSERT_TRUE(MakeTarget(stages[stage], kFieldWidth, frame.fieldHeight, GL_RGBA16F));
    Pass pass(fx.Quad(), stages[stage], physProgram);
    pass.Texture("fieldTex", 0, fx.mask.Current());
    pass.Texture("physTex", 1, fx.physics.PosPair()[previous].texture);
    pass.Texture("physVTex", 2, fx.physics.VelPair()[previous].texture);
    pass.Texture("flowTex", 3, fx.physics.FillPair()[current].texture);
    pass.Texture("flowPrevTex", quor::unit::kAnalysisSpare, fx.physics.FillPair()[previous].texture);
    pass.Texture("gradTex", quor::unit::kAnalysisSpare2, fx.physics.GradientTarget().texture);
    pass.Program().Set("fieldTexel", frame.fieldTexelX, frame.fieldTexelY);
    pass.Program().Set("dt", frame.frameDt);
    pass.Program().Set("warm", 1.f);
    pass.Program().Set("inertia", frame.inertia);
    pass.Program().Set("stage", static_cast<float>(stage));
    pass.Draw();
  }
  const Field spring = ReadTexture(fx.physics.VelPair()[current].texture);
  const Field field = rig.Physics();
  EXPECT_TRUE(spring.texels == ReadTexture(stages[0].texture).texels) << "spring pair";
  EXPECT_TRUE(field.texels == ReadTexture(stages[1].texture).texels) << "physics-field pair";
  float largest = 0.f;
  for (float v : field.texels) largest = std::max(largest, std::fabs(v));
  EXPECT_GT(largest, 0.01f) << "a state worth comparing";
  ReleaseTarget(stages[0]);
  ReleaseTarget(stages[1]);
  physProgram.FreeGLResources();
}

// A flat picture has no structure to track: however its brightness flickers, the full-frame
// field gives no velocity and no displacement.
TEST_F(AnalysisPhysics, FlatFullFrameHasNoVelocity) {
  Rig rig(kViewW, kViewH, kW, kH);
  ASSERT_TRUE(rig.initialised);
  rig.fx.Set("Scope", 0.f);
  const float lumas[] = {0.3f, 0.5f, 0.35f, 0.9f, 0.1f, 0.6f};
  for (int i = 0; i < 24; ++i) {
    ASSERT_TRUE(rig.Frame(Flat(kW, kH, Grey(lumas[i % 6]))));
    const BodyMotion m = Measure(rig);
    ASSERT_EQ(m.largestVel, 0.f) << "frame " << i;
    ASSERT_EQ(m.largestDisp, 0.f) << "frame " << i;
  }
}

// From six times the field's texels of output on, the displacement is low-passed once per
// frame into the inertia target: the nine golden-angle taps of the physics field, round on
// screen. Below, the pass does not run (the main program filters for itself).
TEST_F(AnalysisPhysics, InertiaLowPassOfLargeOutputs) {
  Rig rig(kViewW, kViewH, kW, kH);
  ASSERT_TRUE(rig.initialised);
  // Only the frame buffer's corner is drawn, but the size rules see a 4K output.
  rig.SetHostViewport(3840, 2160);
  float x0 = 0.2f;
  ASSERT_TRUE(rig.Frames(4, Person(x0)));
  for (int i = 0; i < 14; ++i) {
    x0 += 0.3f / 60.f;
    ASSERT_TRUE(rig.Frame(Person(x0)));
  }
  const Field phys = rig.Physics();
  const Field filtered = ReadTexture(rig.fx.physics.InertiaTarget().texture);
  // Twice the field's size each way: read between its texels, it is closer to the disc
  // taken at the pixel.
  ASSERT_EQ(filtered.width, 2 * phys.width);
  ASSERT_EQ(filtered.height, 2 * phys.height);
  const float aspect = 2160.f / 3840.f;
  float largest = 0.f;
  int bad = 0;
  for (int y = 0; y < filtered.height; ++y) {
    for (int x = 0; x < filtered.width; ++x) {
      const float u = (x + 0.5f) / filtered.width, v = (y + 0.5f) / filtered.height;
      const Vec4 want = WrapperLowPass(phys, u, v, aspect);
      const Vec4 got = filtered.at(x, y);
      largest = std::max(largest, std::fabs(want[0]));
      // Half-float storage: about one unit in the last place (3e-5 at 0.04 uv).
      auto near = [](float a, float b) { return std::fabs(a - b) <= 4e-5f + 1e-3f * std::fabs(b); };
      const bool close = near(got[0], want[0]) && near(got[1], want[1]) &&
                         got[2] == 0.f && got[3] == 1.f;
      if (!close && ++bad <= 3) {
        ADD_FAILURE() << "texel (" << x << ", " << y << "): (" << got[0] << ", " << got[1] << ", " << got[2] << ", "
                      << got[3] << "), want (" << want[0] << ", " << want[1] << ", 0, 1)";
      }
    }
  }
  EXPECT_EQ(bad, 0);
  EXPECT_GT(largest, 0.002f) << "the body must have been displaced for this to mean anything";

  // Below six times the field's texels (480 x 40 here) the pass does not run: the target keeps
  // what it held.
  rig.SetHostViewport(160, 40);
  const float marker[4] = {7.f, 7.f, 7.f, 7.f};
  glBindFramebuffer(GL_FRAMEBUFFER, rig.fx.physics.InertiaTarget().fbo);
  glClearBufferfv(GL_COLOR, 0, marker);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  ASSERT_TRUE(rig.Frame(Person(x0)));
  EXPECT_EQ(ReadTexture(rig.fx.physics.InertiaTarget().texture).at(240, 20)[0], 7.f);
}

}  // namespace
}  // namespace quor::analysis_test
