// Render targets over an instance's life: what a frame makes, what a change of the
// recorded viewport re-makes, how instances share the pooled scratch targets within a
// context and not across contexts, and that the GL release leaves no object behind.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "ffgl/ContextIdentity.h"
#include "framework/gl/RenderTargets.h"
#include "tests/gl/pipeline_rig.h"
#include "tests/support/PartPrograms.h"
#include "tests/support/GLTestContext.h"

namespace {

using pipetest::FramebufferGenCounter;
using pipetest::FxRig;
using pipetest::GLCensus;

constexpr float k50 = 3.f, k75 = 2.f;

// Field targets A and B, the smoothed pair, the "Studio 3D" relief, the motion pair, the
// physics and spring pairs, the inertia target, the coarse flow's signal pair, window pair
// and fill pair, and the fine window's gradient: the analysis targets of a relit effect with
// motion and generic inertia.
constexpr int kAnalysisTargets = 2 + 2 + 1 + 2 + 2 + 2 + 1 + 2 + 2 + 2 + 1;
// The copy of the input its levels are made in, and the frame buffer the input is read
// through, are made only by a frame that reads levels: none of the frames here (the single
// set over an input of the picture's size reads the input itself).

class PipelineTargets : public quortest::GLTest {};

TEST_F(PipelineTargets, SteadyFramesMakeNothing) {
  FxRig rig(64, 36);
  ASSERT_EQ(rig.initResult, ffgl::FF_SUCCESS);
  ASSERT_EQ(rig.Frame(), ffgl::FF_SUCCESS);
  ASSERT_EQ(rig.Frame(), ffgl::FF_SUCCESS);  // lazily made targets and programs are in place now

  const GLCensus before = GLCensus::Take();
  FramebufferGenCounter made;
  ASSERT_EQ(rig.Frame(), ffgl::FF_SUCCESS);
  EXPECT_EQ(made.Made(), 0);
  const GLCensus after = GLCensus::Take();
  EXPECT_EQ(after.Added(before), "");
  EXPECT_EQ(before.Added(after), "") << "objects deleted during a steady frame";
}

// The input's copy and its levels: made by the first frame that reads levels (a wall whose
// screens show the input at 7 texels a pixel), kept by the frames after it, which make
// nothing more. Where the copy cannot be made the frame still draws, reading the input
// itself, and the next frame makes it.
TEST_F(PipelineTargets, InputLevelsAreMadeByTheFirstFrameThatReadsThem) {
  for (const bool failFirst : {false, true}) {
    SCOPED_TRACE(failFirst ? "the copy fails once" : "the copy is made");
    FxRig rig(64, 36);
    ASSERT_EQ(rig.initResult, ffgl::FF_SUCCESS);
    rig.Quiet();
    ASSERT_EQ(rig.Frame(), ffgl::FF_SUCCESS);
    ASSERT_EQ(rig.Frame(), ffgl::FF_SUCCESS);
    EXPECT_EQ(rig.MainUniform("inputMipsTop")[0], 0.f);  // the single set reads the input itself

    rig.Set("Mode", 1.f);
    rig.Set("Count", 16.f);
    {
      FramebufferGenCounter made;
      if (failFirst) made.FailAfter(0);
      EXPECT_EQ(rig.Frame(), ffgl::FF_SUCCESS);
      EXPECT_EQ(rig.MainUniform("inputMipsTop")[0], failFirst ? 0.f : 2.f);
      EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
      // The copy, the frame buffer the input is read through, and the level read alone.
      if (!failFirst) {
        EXPECT_EQ(made.Made(), 3);
      }
    }
    FramebufferGenCounter made;
    ASSERT_EQ(rig.Frame(), ffgl::FF_SUCCESS);
    EXPECT_EQ(made.Made(), failFirst ? 3 : 0);
    EXPECT_EQ(rig.MainUniform("inputMipsTop")[0], 2.f);
  }
}

// Only the field height H_f = nearest(480 x h / w) of the recorded viewport decides the
// analysis targets: 1920 x 1080 -> 1280 x 720 keeps 270 and re-makes nothing;
// -> 1280 x 1080 gives 405 and re-makes them all, restarting the temporal passes cold.
TEST_F(PipelineTargets, FieldHeightChangeRemakesAnalysisTargets) {
  FxRig rig(64, 36, 1920, 1080);
  ASSERT_EQ(rig.initResult, ffgl::FF_SUCCESS);
  rig.Quiet();  // no stabilisation: its targets follow the input size, not H_f
  rig.Set("Volume_3D", 1.f);  // the relief reads the field, so the main program keeps fieldTexel
  for (int i = 0; i < 3; ++i) ASSERT_EQ(rig.Frame(), ffgl::FF_SUCCESS);
  quor::FXBase& fx = *rig.fx;
  ASSERT_EQ(fx.mask.Counters().fieldHeight, 270);
  EXPECT_EQ(fx.mask.Counters().maskWarmup, 0);
  EXPECT_EQ(fx.motion.Counters().motionWarmup, 0);
  EXPECT_EQ(fx.physics.Counters().physWarmup, 0);

  FramebufferGenCounter made;
  rig.Resize(1280, 720);
  ASSERT_EQ(rig.Frame(), ffgl::FF_SUCCESS);
  EXPECT_EQ(made.Made(), 0);
  EXPECT_EQ(fx.mask.Counters().fieldHeight, 270);

  rig.Resize(1280, 1080);
  ASSERT_EQ(rig.Frame(), ffgl::FF_SUCCESS);
  EXPECT_EQ(made.Made(), kAnalysisTargets);
  EXPECT_EQ(fx.mask.Counters().fieldWidth, 480);
  EXPECT_EQ(fx.mask.Counters().fieldHeight, 405);
  for (const quor::RenderTarget* t :
       {&fx.mask.MaskTarget(), &fx.mask.BlurTarget(), &fx.mask.FieldPair()[0], &fx.mask.FieldPair()[1],
        &fx.motion.FieldPair()[0], &fx.motion.FieldPair()[1], &fx.physics.PosPair()[0],
        &fx.physics.PosPair()[1], &fx.physics.VelPair()[0], &fx.physics.VelPair()[1],
        &fx.physics.GradientTarget(), &fx.mask.ReliefTarget()}) {
    EXPECT_EQ(t->width, 480);
    EXPECT_EQ(t->height, 405);
  }
  // The inertia low-pass: twice the field each way.
  EXPECT_EQ(fx.physics.InertiaTarget().width, 960);
  EXPECT_EQ(fx.physics.InertiaTarget().height, 810);
  // The coarse flow: a quarter of the field on each axis, rounded up.
  for (const quor::RenderTarget* t : {&fx.physics.CoarsePair()[0], &fx.physics.CoarsePair()[1],
                                      &fx.physics.FlowPair()[0], &fx.physics.FlowPair()[1],
                                      &fx.physics.FillPair()[0], &fx.physics.FillPair()[1]}) {
    EXPECT_EQ(t->width, 120);
    EXPECT_EQ(t->height, 102);
  }
  // Set to 2 by the re-making, lowered once by this frame's pass.
  EXPECT_EQ(fx.mask.Counters().maskWarmup, 1);
  EXPECT_EQ(fx.motion.Counters().motionWarmup, 1);
  EXPECT_EQ(fx.physics.Counters().physWarmup, 1);
  EXPECT_FLOAT_EQ(rig.MainUniform("fieldTexel")[1], 1.f / 405.f);
}

// When the analysis targets cannot all be made the frame fails before drawing anything,
// forgets the field size, and the next frame makes the whole set again.
TEST_F(PipelineTargets, UnmadeAnalysisTargetsFailTheFrameUntilTheyCanBeMade) {
  for (const int madeBeforeFailing : {0, 3, 8}) {
    SCOPED_TRACE(madeBeforeFailing);
    FxRig rig(64, 36);
    ASSERT_EQ(rig.initResult, ffgl::FF_SUCCESS);
    rig.Quiet();
    rig.Host().clear(0.f, 1.f, 0.f, 1.f);
    const quorhost::Image before = rig.Output();
    FramebufferGenCounter made;
    made.FailAfter(madeBeforeFailing);
    EXPECT_EQ(rig.Frame(), ffgl::FF_FAIL);
    EXPECT_EQ(rig.Output().rgba, before.rgba) << "drawn after a failed preparation";
    EXPECT_EQ(rig.fx->mask.Counters().fieldHeight, 0);

    made.FailAfter(-1);
    const int madeSoFar = made.Made();
    ASSERT_EQ(rig.Frame(), ffgl::FF_SUCCESS);
    EXPECT_EQ(made.Made() - madeSoFar, kAnalysisTargets);
    EXPECT_EQ(rig.fx->mask.Counters().fieldHeight, 270);
    EXPECT_EQ(rig.Output().pixel(32, 18)[3], 255);
  }
}

// A scaled target the pool cannot make sends that frame straight to the host's frame
// buffer; the next frame tries again.
TEST_F(PipelineTargets, UnmadeScaledTargetFallsBackToTheDirectRoute) {
  FxRig rig(64, 36);
  ASSERT_EQ(rig.initResult, ffgl::FF_SUCCESS);
  ASSERT_EQ(rig.Frame(), ffgl::FF_SUCCESS);
  rig.Set("Render_Scale", k50);
  rig.Set("Background", 1.f);
  FramebufferGenCounter made;
  made.FailAfter(0);
  rig.Host().clear(0.f, 1.f, 0.f, 1.f);
  ASSERT_EQ(rig.Frame(), ffgl::FF_SUCCESS);
  EXPECT_EQ(static_cast<int>(rig.fx->LastFrame().route), static_cast<int>(quor::OutputRoute::Direct));
  EXPECT_EQ(rig.fx->output.Counters().scaledWidth, 0);
  EXPECT_TRUE(rig.fx->output.Target() == nullptr);
  EXPECT_EQ(rig.Output().pixel(63, 35)[1], 0) << "the picture was not drawn";
  EXPECT_FLOAT_EQ(rig.MainUniform("resolution")[0], 64.f);

  made.FailAfter(-1);
  ASSERT_EQ(rig.Frame(), ffgl::FF_SUCCESS);
  EXPECT_EQ(static_cast<int>(rig.fx->LastFrame().route), static_cast<int>(quor::OutputRoute::Scaled));
  EXPECT_EQ(rig.fx->output.Counters().scaledWidth, 32);
}

TEST_F(PipelineTargets, ReleaseLeavesNoObjectBehind) {
  const GLCensus before = GLCensus::Take();
  {
    FxRig rig(64, 36);
    ASSERT_EQ(rig.initResult, ffgl::FF_SUCCESS);
    // Every lazily made thing: the scaled target and blit, the reveal pair and program,
    // the debris layer with its programs, particles, atlas and scene target.
    rig.Set("Render_Scale", k50);
    rig.Set("Motion_Mode", 1.f);
    rig.Set("Material", 2.f);  // "Fragment"
    rig.Set("Debris", 1.f);
    for (int i = 0; i < 4; ++i) ASSERT_EQ(rig.Frame(), ffgl::FF_SUCCESS);
    rig.Set("Material", 0.f);  // and the scaled route with its blit
    ASSERT_EQ(rig.Frame(), ffgl::FF_SUCCESS);
    EXPECT_TRUE(quortest::AllReady(rig.fx->motion.Programs()));
    EXPECT_TRUE(quortest::AllReady(rig.fx->output.Programs()));
    ASSERT_NE(GLCensus::Take().Added(before), "") << "the census sees no object at all";
    rig.Release();
    EXPECT_EQ(rig.fx->mask.Counters().fieldHeight, 0);
    EXPECT_EQ(rig.fx->output.Counters().scaledWidth, 0);
    EXPECT_TRUE(rig.fx->output.Target() == nullptr);
  }
  // The rig's own frame buffer and input texture are gone too: what is left is the instance's.
  EXPECT_EQ(GLCensus::Take().Added(before), "");
}

// ---- the shared pool ----

class PipelinePool : public quortest::GLTest {
 protected:
  ffgl::ContextId context_ = 0;
  void SetUp() override {
    GLTest::SetUp();
    context_ = ffgl::ActiveContextId();
  }
};

TEST_F(PipelinePool, SameSizeInOneContextSharesOneEntry) {
  const int poolBefore = quor::SharedPoolSize();
  auto a = std::make_unique<FxRig>(64, 36);
  auto b = std::make_unique<FxRig>(64, 36);
  for (FxRig* rig : {a.get(), b.get()}) {
    rig->Set("Render_Scale", k50);
    ASSERT_EQ(rig->Frame(), ffgl::FF_SUCCESS);
  }
  EXPECT_EQ(quor::SharedPoolSize(), poolBefore + 1);
  EXPECT_EQ(quor::SharedPoolRefCount(context_, 32, 18), 2);
  EXPECT_EQ(a->fx->output.Target(), b->fx->output.Target());
  const GLuint texture = a->fx->output.Target()->texture;

  a.reset();
  EXPECT_EQ(quor::SharedPoolRefCount(context_, 32, 18), 1);
  EXPECT_TRUE(glIsTexture(texture));
  ASSERT_EQ(b->Frame(), ffgl::FF_SUCCESS);  // the survivor still draws through it

  b.reset();
  EXPECT_EQ(quor::SharedPoolRefCount(context_, 32, 18), 0);
  EXPECT_EQ(quor::SharedPoolSize(), poolBefore);
  EXPECT_FALSE(glIsTexture(texture));
}

TEST_F(PipelinePool, SwitchingSizeJoinsTheOtherEntry) {
  const int poolBefore = quor::SharedPoolSize();
  FxRig a(64, 36);  // 50 % -> 32 x 18, then 75 % -> 48 x 27
  FxRig b(96, 54);  // 50 % -> 48 x 27
  a.Set("Render_Scale", k50);
  b.Set("Render_Scale", k50);
  ASSERT_EQ(a.Frame(), ffgl::FF_SUCCESS);
  ASSERT_EQ(b.Frame(), ffgl::FF_SUCCESS);
  EXPECT_EQ(quor::SharedPoolSize(), poolBefore + 2);
  EXPECT_EQ(quor::SharedPoolRefCount(context_, 32, 18), 1);
  EXPECT_EQ(quor::SharedPoolRefCount(context_, 48, 27), 1);

  a.Set("Render_Scale", k75);
  ASSERT_EQ(a.Frame(), ffgl::FF_SUCCESS);
  EXPECT_EQ(quor::SharedPoolSize(), poolBefore + 1);
  EXPECT_EQ(quor::SharedPoolRefCount(context_, 32, 18), 0);
  EXPECT_EQ(quor::SharedPoolRefCount(context_, 48, 27), 2);
}

TEST_F(PipelinePool, TwoContextsNeverShare) {
  const int poolBefore = quor::SharedPoolSize();
  FxRig a(64, 36);
  a.Set("Render_Scale", k50);
  ASSERT_EQ(a.Frame(), ffgl::FF_SUCCESS);

  std::unique_ptr<quorhost::GLContext> other = quortest::GLTestContext::Get().createContext();
  other->makeCurrent();
  const ffgl::ContextId otherContext = ffgl::ActiveContextId();
  ASSERT_NE(otherContext, context_);
  {
    FxRig b(64, 36);
    ASSERT_EQ(b.initResult, ffgl::FF_SUCCESS);
    b.Set("Render_Scale", k50);
    ASSERT_EQ(b.Frame(), ffgl::FF_SUCCESS);
    EXPECT_EQ(quor::SharedPoolSize(), poolBefore + 2);
    EXPECT_EQ(quor::SharedPoolRefCount(context_, 32, 18), 1);
    EXPECT_EQ(quor::SharedPoolRefCount(otherContext, 32, 18), 1);
    EXPECT_NE(a.fx->output.Target(), b.fx->output.Target());
  }  // released in its own context
  EXPECT_EQ(quor::SharedPoolRefCount(otherContext, 32, 18), 0);
  quortest::GLTestContext::Get().makeCurrent();
  other.reset();
  EXPECT_EQ(quor::SharedPoolRefCount(context_, 32, 18), 1);
  ASSERT_EQ(a.Frame(), ffgl::FF_SUCCESS);
}

// What a frame changes in the parts besides their GL objects, and the settings the effect
// chose at construction, as one list to compare.
std::vector<double> PartState(const quor::FXBase& fx) {
  return {double(fx.mask.Counters().maskFieldIndex),    double(fx.mask.Counters().stabIndex),      double(fx.mask.Counters().stabWarmup),
          double(fx.mask.Counters().fieldHeight),       double(fx.mask.Counters().stabActive),     double(fx.motion.Counters().motionFieldIndex),
          double(fx.motion.Counters().revealIndex),     double(fx.motion.Counters().revealActive), double(fx.physics.Counters().physIndex),
          double(fx.LastFrame().frameDt),     double(fx.debris.Counters().debrisFrame),
          double(fx.debris.Counters().debrisIndex),     double(fx.debris.Counters().ptime),        double(fx.debris.Counters().debrisWidth),
          double(fx.output.Counters().scaledWidth),     double(fx.motion.FieldEnabled()),
          double(fx.physics.GenericInertia())};
}

// The GL release returns every part to its state at construction, not only without GL
// objects: an index, clock, size or flag that survived would carry the old context's frames
// into the new one.
TEST_F(PipelineTargets, ReleaseReturnsEveryPartToItsConstructedState) {
  FxRig rig(64, 36);
  rig.Set("Motion_Mode", 1.f);
  rig.Set("Material", 2.f);  // "Fragment"
  rig.Set("Debris", 1.f);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(rig.Frame(), ffgl::FF_SUCCESS);
  ASSERT_EQ(rig.fx->LastFrame().route, quor::OutputRoute::Debris);
  rig.Set("Debris", 0.f);
  rig.Set("Render_Scale", k50);
  ASSERT_EQ(rig.Frame(), ffgl::FF_SUCCESS);
  ASSERT_EQ(rig.fx->LastFrame().route, quor::OutputRoute::Scaled);

  const quor::FXBase& used = *rig.fx;
  ASSERT_TRUE(used.mask.Counters().stabActive && used.motion.Counters().revealActive && used.debris.Counters().debrisFrame > 0 &&
              used.output.Counters().scaledWidth > 0);
  rig.Release();

  const Wexa_Plixet fresh;
  EXPECT_EQ(PartState(used), PartState(fresh));
  EXPECT_EQ(used.motion.BlackTexture(), 0u);
  EXPECT_TRUE(used.debris.Scene() == nullptr);
  EXPECT_TRUE(used.output.Target() == nullptr);
}

}  // namespace
