// The output routes of the frame pipeline: which target the main pass draws into at each
// render scale, the `resolution` and `fxInertiaPre` it sees, the pooled target it holds,
// and that the scaled picture is brought over the whole host viewport.
//
// Big outputs are taken with a host viewport larger than the host's frame buffer: the
// pipeline reads the size from GL_VIEWPORT, and only the pixels inside the frame buffer are
// shaded, so a 3840 x 2160 direct route costs as much as a small one.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "ffgl/ContextIdentity.h"
#include "framework/gl/RenderTargets.h"
#include "tests/gl/pipeline_rig.h"
#include "quorfx_gl_glsl.h"
#include "tests/support/GLTestContext.h"
#include "tests/support/RejectProgram.h"

namespace {

using pipetest::FxRig;
using quor::OutputRoute;

constexpr float kAuto = 0.f, kFull = 1.f, k75 = 2.f, k50 = 3.f;  // Render_Scale
constexpr float kNone = 0.f, kFragment = 2.f;                     // Material

struct RouteCase {
  const char* name;
  float renderScale;
  float material, debris;
  int fboW, fboH;    // the host's frame buffer (what is shaded on the direct route)
  int viewW, viewH;  // the host viewport, also the recorded one
  OutputRoute route;
  int scaledW, scaledH;  // the pooled target, 0 x 0 when none is held
  float resolutionX, resolutionY;
  float inertiaPre;
};

const RouteCase kRouteCases[] = {
    // From six times the field's texels on (1280 x 720 at 16:9) the inertia low-pass runs as
    // its own pass; half of 1920 x 1080 is below.
    {"p50_1920x1080", k50, kNone, 1.f, 192, 108, 1920, 1080, OutputRoute::Scaled, 960, 540, 960.f, 540.f, 0.f},
    {"full_1920x1080", kFull, kNone, 1.f, 192, 108, 1920, 1080, OutputRoute::Direct, 0, 0, 1920.f, 1080.f, 1.f},
    {"auto_1920x1080", kAuto, kNone, 1.f, 192, 108, 1920, 1080, OutputRoute::Direct, 0, 0, 1920.f, 1080.f, 1.f},
    {"auto_3840x2160", kAuto, kNone, 1.f, 64, 36, 3840, 2160, OutputRoute::Direct, 0, 0, 3840.f, 2160.f, 1.f},
    {"p50_1280x720", k50, kNone, 1.f, 128, 72, 1280, 720, OutputRoute::Scaled, 640, 360, 640.f, 360.f, 0.f},
    {"p75_64x36", k75, kNone, 1.f, 64, 36, 64, 36, OutputRoute::Scaled, 48, 27, 48.f, 27.f, 0.f},
    {"p50_20x20_minimum", k50, kNone, 1.f, 20, 20, 20, 20, OutputRoute::Scaled, 16, 16, 16.f, 16.f, 0.f},
    // The debris route takes the main pass at the scaled size, with no pooled output target.
    {"debris_p50", k50, kFragment, 1.f, 64, 36, 64, 36, OutputRoute::Debris, 0, 0, 32.f, 18.f, 0.f},
    {"debris_full", kFull, kFragment, 1.f, 64, 36, 64, 36, OutputRoute::Debris, 0, 0, 64.f, 36.f, 0.f},
    // Debris needs a material and an amount strictly above 0.001.
    {"debris_amount_at_threshold", k50, kFragment, 0.001f, 64, 36, 64, 36, OutputRoute::Scaled, 32, 18, 32.f, 18.f,
     0.f},
    {"material_none", kFull, kNone, 1.f, 64, 36, 64, 36, OutputRoute::Direct, 0, 0, 64.f, 36.f, 0.f},
};

void PrintTo(const RouteCase& c, std::ostream* os) { *os << c.name; }

class PipelineRoutes : public quortest::GLTest, public ::testing::WithParamInterface<RouteCase> {};

TEST_P(PipelineRoutes, MainPassTargetAndUniforms) {
  const RouteCase& c = GetParam();
  const int poolBefore = quor::SharedPoolSize();
  {
    FxRig rig(c.fboW, c.fboH, c.viewW, c.viewH, c.viewW, c.viewH);
    ASSERT_EQ(rig.initResult, ffgl::FF_SUCCESS);
    rig.Set("Render_Scale", c.renderScale);
    rig.Set("Material", c.material);
    rig.Set("Debris", c.debris);
    ASSERT_EQ(rig.Frame(), ffgl::FF_SUCCESS);

    const quor::FXBase& fx = *rig.fx;
    EXPECT_EQ(static_cast<int>(fx.LastFrame().route), static_cast<int>(c.route));
    EXPECT_EQ(fx.output.Counters().scaledWidth, c.scaledW);
    EXPECT_EQ(fx.output.Counters().scaledHeight, c.scaledH);
    const auto resolution = rig.MainUniform("resolution");
    EXPECT_FLOAT_EQ(resolution[0], c.resolutionX);
    EXPECT_FLOAT_EQ(resolution[1], c.resolutionY);
    EXPECT_FLOAT_EQ(rig.InertiaPreSeen(), c.inertiaPre);

    if (c.scaledW > 0) {
      ASSERT_FALSE(fx.output.Target() == nullptr);
      EXPECT_EQ(fx.output.Target()->width, c.scaledW);
      EXPECT_EQ(fx.output.Target()->height, c.scaledH);
      EXPECT_EQ(quor::SharedPoolRefCount(ffgl::ActiveContextId(), c.scaledW, c.scaledH), 1);
    } else {
      EXPECT_TRUE(fx.output.Target() == nullptr);
    }
  }
  EXPECT_EQ(quor::SharedPoolSize(), poolBefore);
}

INSTANTIATE_TEST_SUITE_P(Pipeline, PipelineRoutes, ::testing::ValuesIn(kRouteCases),
                         [](const auto& info) { return std::string(info.param.name); });

class PipelineRouteRuns : public quortest::GLTest {};

// "Auto" on 7680 x 4320 halves the scale: the main pass draws 3840 x 2160 into a pooled
// target. One frame of one set: the only big picture these tests shade.
TEST_F(PipelineRouteRuns, AutoOn7680x4320DrawsAtHalfSize) {
  FxRig rig(64, 36, 7680, 4320, 7680, 4320);
  ASSERT_EQ(rig.initResult, ffgl::FF_SUCCESS);
  ASSERT_EQ(rig.Frame(), ffgl::FF_SUCCESS);
  EXPECT_FLOAT_EQ(rig.fx->LastFrame().renderScale, 0.5f);
  EXPECT_EQ(static_cast<int>(rig.fx->LastFrame().route), static_cast<int>(OutputRoute::Scaled));
  EXPECT_EQ(rig.fx->output.Counters().scaledWidth, 3840);
  EXPECT_EQ(rig.fx->output.Counters().scaledHeight, 2160);
  const auto resolution = rig.MainUniform("resolution");
  EXPECT_FLOAT_EQ(resolution[0], 3840.f);
  EXPECT_FLOAT_EQ(resolution[1], 2160.f);
  EXPECT_FLOAT_EQ(rig.InertiaPreSeen(), 1.f);  // 8.3 million scaled pixels
}

// The blit stretches the reduced picture over the whole host viewport: with an opaque black
// background every corner is black, where a blit into the lower-left quarter would leave
// the host's colour, and the middle of the screen matches the full-size picture.
TEST_F(PipelineRouteRuns, ScaledPictureCoversTheHostViewport) {
  const int w = 160, h = 90;
  auto render = [&](float scale) {
    FxRig rig(w, h);
    EXPECT_EQ(rig.initResult, ffgl::FF_SUCCESS);
    rig.Quiet();
    rig.Set("Background", 1.f);
    rig.Set("Scan", 0.f);
    rig.Set("Render_Scale", scale);
    rig.Host().clear(0.f, 1.f, 0.f, 1.f);
    EXPECT_EQ(rig.Frame(), ffgl::FF_SUCCESS);
    return rig.Output();
  };
  const quorhost::Image half = render(k50);
  const quorhost::Image full = render(kFull);
  for (auto [x, y] : {std::pair{0, 0}, {w - 1, 0}, {0, h - 1}, {w - 1, h - 1}}) {
    const std::uint8_t* p = half.pixel(x, y);
    EXPECT_EQ(p[0], 0);
    EXPECT_EQ(p[1], 0) << "host colour left at " << x << "," << y;
    EXPECT_EQ(p[2], 0);
    EXPECT_EQ(p[3], 255);
  }
  // The screen's middle is smooth (flat input, glare and vignette only): bilinear
  // resampling of an 80 x 45 picture moves it by far less than 4 levels.
  const int cx = 72, cy = 45;  // the screen sits left of the cabinet's centre
  for (int c = 0; c < 4; ++c) EXPECT_NEAR(half.pixel(cx, cy)[c], full.pixel(cx, cy)[c], 4) << "channel " << c;
}

// The picture lands in the rectangle the host set, whatever the route: with an opaque
// background the viewport is black and the frame buffer around it keeps the host's colour.
TEST_F(PipelineRouteRuns, DrawsOnlyInsideAnOffsetHostViewport) {
  for (const float scale : {kFull, k50}) {
    SCOPED_TRACE(scale == kFull ? "Full" : "50%");
    FxRig rig(100, 60, 64, 36);
    ASSERT_EQ(rig.initResult, ffgl::FF_SUCCESS);
    rig.SetHostViewport(20, 10, 64, 36);
    rig.Set("Background", 1.f);
    rig.Set("Render_Scale", scale);
    rig.Host().clear(0.f, 1.f, 0.f, 1.f);
    ASSERT_EQ(rig.Frame(), ffgl::FF_SUCCESS);
    const quorhost::Image out = rig.Output();
    for (auto [x, y] : {std::pair{20, 10}, {83, 10}, {20, 45}, {83, 45}}) {
      EXPECT_EQ(out.pixel(x, y)[1], 0) << "inside, at " << x << "," << y;
      EXPECT_EQ(out.pixel(x, y)[3], 255);
    }
    for (auto [x, y] : {std::pair{19, 10}, {84, 10}, {20, 9}, {20, 46}, {0, 0}, {99, 59}}) {
      EXPECT_EQ(out.pixel(x, y)[1], 255) << "outside, at " << x << "," << y;
    }
  }
}

// The scale follows the viewport the host sets for the frame; the recorded one decides
// only the field height.
TEST_F(PipelineRouteRuns, ScaleFollowsTheFramesViewport) {
  FxRig rig(64, 36, 1920, 1080);
  ASSERT_EQ(rig.initResult, ffgl::FF_SUCCESS);
  rig.Set("Render_Scale", k50);
  ASSERT_EQ(rig.Frame(), ffgl::FF_SUCCESS);
  EXPECT_EQ(rig.fx->output.Counters().scaledWidth, 32);
  EXPECT_EQ(rig.fx->output.Counters().scaledHeight, 18);
  EXPECT_EQ(rig.fx->mask.Counters().fieldHeight, 270);
  rig.Resize(1280, 1080);
  ASSERT_EQ(rig.Frame(), ffgl::FF_SUCCESS);
  EXPECT_EQ(rig.fx->output.Counters().scaledWidth, 32);
  EXPECT_EQ(rig.fx->mask.Counters().fieldHeight, 405);
}

// A blit program that failed to compile keeps every frame on the direct route until the
// GL release, after which it is tried again.
TEST_F(PipelineRouteRuns, FailedBlitProgramKeepsTheDirectRouteUntilRelease) {
  // The blit's text is rejected while the instance prepares its programs; it would compile
  // afterwards.
  quortest::RejectProgram rejectBlit(quor::glsl::blit_glsl);
  FxRig rig(64, 36);
  ASSERT_EQ(rig.initResult, ffgl::FF_SUCCESS);
  rejectBlit.Restore();
  ASSERT_GT(rejectBlit.rejected, 0);
  EXPECT_TRUE(rig.fx->output.Counters().blitProgramFailed);
  rig.Set("Render_Scale", k50);
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(rig.Frame(), ffgl::FF_SUCCESS);
    EXPECT_EQ(static_cast<int>(rig.fx->LastFrame().route), static_cast<int>(OutputRoute::Direct));
    EXPECT_EQ(rig.fx->output.Counters().scaledWidth, 0);
  }
  rig.Release();
  EXPECT_FALSE(rig.fx->output.Counters().blitProgramFailed);
  rig.Reinit();
  ASSERT_EQ(rig.Frame(), ffgl::FF_SUCCESS);
  EXPECT_EQ(static_cast<int>(rig.fx->LastFrame().route), static_cast<int>(OutputRoute::Scaled));
}

// A scaled target stays held while later frames take the direct route, and is given back
// (deleted, as its count reaches 0) when another size is acquired.
TEST_F(PipelineRouteRuns, ScaledTargetKeptUntilAnotherSize) {
  const ffgl::ContextId context = ffgl::ActiveContextId();
  FxRig rig(64, 36);
  ASSERT_EQ(rig.initResult, ffgl::FF_SUCCESS);
  rig.Set("Render_Scale", k50);
  ASSERT_EQ(rig.Frame(), ffgl::FF_SUCCESS);
  EXPECT_EQ(quor::SharedPoolRefCount(context, 32, 18), 1);

  rig.Set("Render_Scale", kFull);
  ASSERT_EQ(rig.Frame(), ffgl::FF_SUCCESS);
  EXPECT_EQ(static_cast<int>(rig.fx->LastFrame().route), static_cast<int>(OutputRoute::Direct));
  EXPECT_FALSE(rig.fx->output.Target() == nullptr);
  EXPECT_EQ(quor::SharedPoolRefCount(context, 32, 18), 1);

  rig.Set("Render_Scale", k75);
  ASSERT_EQ(rig.Frame(), ffgl::FF_SUCCESS);
  EXPECT_EQ(quor::SharedPoolRefCount(context, 32, 18), 0);
  EXPECT_EQ(quor::SharedPoolRefCount(context, 48, 27), 1);
  EXPECT_EQ(rig.fx->output.Counters().scaledWidth, 48);
}

}  // namespace
