// A new instance blocks only for what its first frame draws with; every other program a
// setting can reach is prepared in the frames after it (one link a frame where the driver
// does not compile in the background), so that switching a feature on never compiles.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "framework/gl/Pass.h"
#include "framework/gl/ProgramPreparation.h"
#include "framework/gl/SharedProgramCache.h"
#include "host/lib/BuiltInFigure.h"
#include "host/lib/GLStateCheck.h"
#include "tests/gl/pipeline_rig.h"
#include "tests/support/GLCensus.h"
#include "tests/support/GLTestContext.h"

namespace {

using pipetest::FxRig;
using Route = quor::ProgramPreparation::Route;

unsigned Compiles() { return quor::SharedProgramCache::Instance().CompileCount(); }

// Rigs made while this lives leave the preparation to their frames, on the route given.
struct HostLikeInstances {
  explicit HostLikeInstances(Route route) {
    quortest::FrameRig::prepareOnInit = false;
    quor::ProgramPreparation::ForceRoute(route);
  }
  ~HostLikeInstances() {
    quortest::FrameRig::prepareOnInit = true;
    quor::ProgramPreparation::ForceRoute(Route::kAuto);
  }
};

struct Knob {
  const char* name;
  std::vector<float> values;
};

// Every setting that chooses a program: the variants' switches, the reveal, debris and the
// scaled route (the wall draws with the same programs as one set).
const Knob kKnobs[] = {
    {"Studio_3D", {0.f, 1.f}},    {"Volume_3D", {0.f, 0.6f}}, {"Inertia", {0.f, 1.f, 2.f}},
    {"Motion_Mode", {0.f, 1.f}},  {"Material", {0.f, 3.f}},   {"Render_Scale", {1.f, 3.f}},
};

class ProgramPreparationRoutes : public quortest::GLTest, public ::testing::WithParamInterface<Route> {};

TEST_P(ProgramPreparationRoutes, SwitchingAnythingOnceReadyCompilesNothing) {
  const HostLikeInstances hostLike(GetParam());
  FxRig rig(64, 36);
  ASSERT_EQ(rig.initResult, ffgl::FF_SUCCESS);
  rig.Set("Debris", 1.f);
  ASSERT_EQ(rig.Frame(), ffgl::FF_SUCCESS);
  // A performer reaches for debris and the reveal before anything is ready: those frames
  // still link at most one program each, and the features start once their programs are.
  rig.Set("Material", 3.f);
  rig.Set("Motion_Mode", 1.f);
  int frames = 1;
  while (!rig.fx->PreparationDone()) {
    ASSERT_LT(frames, 60) << "the preparation never ends";
    const unsigned before = Compiles();
    ASSERT_EQ(rig.Frame(), ffgl::FF_SUCCESS);
    if (GetParam() == Route::kSpread) {
      EXPECT_LE(Compiles() - before, 1u) << "frame " << frames;
    }
    ++frames;
  }
  RecordProperty("framesToPrepare", frames);
  std::printf("prepared after %d frames\n", frames);
  ASSERT_EQ(rig.Frame(), ffgl::FF_SUCCESS);
  EXPECT_EQ(rig.fx->LastFrame().route, quor::OutputRoute::Debris) << "debris started once its programs were ready";

  // Every combination of the knobs, one frame each: not one compile or link.
  const unsigned compiles = Compiles();
  std::vector<std::size_t> at(std::size(kKnobs), 0);
  for (bool more = true; more;) {
    for (std::size_t k = 0; k < std::size(kKnobs); ++k) rig.Set(kKnobs[k].name, kKnobs[k].values[at[k]]);
    ASSERT_EQ(rig.Frame(), ffgl::FF_SUCCESS);
    more = false;
    for (std::size_t k = 0; k < std::size(kKnobs) && !more; ++k) {
      if (++at[k] < kKnobs[k].values.size()) {
        more = true;
      } else {
        at[k] = 0;
      }
    }
  }
  EXPECT_EQ(Compiles(), compiles);
}

INSTANTIATE_TEST_SUITE_P(Pipeline, ProgramPreparationRoutes, ::testing::Values(Route::kSpread, Route::kParallel),
                         [](const auto& info) { return info.param == Route::kSpread ? "spread" : "parallel"; });

// A first frame makes and draws with the variant of its settings; a setting changed after
// it draws with the full program until its own variant is ready, which must give the
// picture the variant gives.
class ProgramPreparationPicture : public quortest::GLTest {};

TEST_F(ProgramPreparationPicture, FramesBeforeTheVariantIsReadyShowTheSamePicture) {
  if (std::getenv("FX_DEMO_CLOCK") == nullptr) GTEST_SKIP() << "runs with FX_DEMO_CLOCK set";
  const int w = 96;
  const int h = 54;
  FxRig prepared(w, h);
  std::unique_ptr<FxRig> fresh;
  {
    const HostLikeInstances hostLike(Route::kSpread);
    fresh = std::make_unique<FxRig>(w, h);
  }
  ASSERT_EQ(prepared.initResult, ffgl::FF_SUCCESS);
  ASSERT_EQ(fresh->initResult, ffgl::FF_SUCCESS);
  const quorhost::BuiltInFigure source(w, h);
  quorhost::Image input(w, h);
  bool sawFull = false;
  for (int frame = 0; frame < 6; ++frame) {
    source.render(frame * 4, &input);
    for (FxRig* rig : {&prepared, fresh.get()}) {
      if (frame == 1) {
        rig->Set("Studio_3D", 1.f);
        rig->Set("Volume_3D", 0.f);
      }
      rig->SetInput(input);
      ASSERT_EQ(rig->Frame(0.1f * static_cast<float>(frame)), ffgl::FF_SUCCESS);
    }
    if (frame == 0) {
      EXPECT_NE(fresh->fx->mainPass.FrameVariant(), quor::MainPass::kFullVariant) << "the first frame's own variant";
    } else {
      sawFull = sawFull || fresh->fx->mainPass.FrameVariant() == quor::MainPass::kFullVariant;
    }
    ASSERT_NE(prepared.fx->mainPass.FrameVariant(), quor::MainPass::kFullVariant);
    ASSERT_EQ(fresh->Output().rgba, prepared.Output().rgba) << "frame " << frame;
  }
  EXPECT_TRUE(sawFull) << "the new instance drew the changed setting with the full program";
}

// Warm-ups draw after a frame's passes and, through FinishPreparation, outside any frame:
// each gives back exactly the state it found, the preparation is done only once every
// program has been drawn, and the targets they draw with are made once for all of them and
// go with the GL release.
class ProgramWarmUp : public quortest::GLTest {};

TEST_F(ProgramWarmUp, PutsBackTheStateAndMakesItsTargetsOnce) {
  const HostLikeInstances hostLike(Route::kSpread);
  ffgl::ScreenQuad quad;
  ASSERT_TRUE(quad.Initialise());
  const char* const fragment =
      "#version 410 core\nuniform sampler2D src;\nin vec2 uv;\nout vec4 colour;\n"
      "void main() { colour = texture(src, uv) * %s; }\n";
  char texts[3][256];
  const char* const gains[3] = {"0.5", "0.25", "2.0"};
  for (int i = 0; i < 3; ++i) std::snprintf(texts[i], sizeof texts[i], fragment, gains[i]);
  ffgl::Shader programs[3];
  ASSERT_TRUE(programs[2].Compile(quor::PassVertexShader(), texts[2]));
  // Two inputs' stand-ins and one target in all, however many programs.
  const quor::WarmUp floatInput{GL_RGBA16F, {{"src", 3, GL_RGBA32F, 3, 1}}};
  const quor::WarmUp byteInput{GL_RGBA16F, {{"src", 5, GL_RGBA8}}};

  // A state no pass would leave: the warm-ups must not rely on it, nor change it.
  GLint viewport[4] = {};
  glGetIntegerv(GL_VIEWPORT, viewport);
  quor::RenderTarget host, read;
  ASSERT_TRUE(quor::MakeTarget(host, 8, 8, GL_RGBA8));
  ASSERT_TRUE(quor::MakeTarget(read, 4, 4, GL_RGBA8));
  glBindFramebuffer(GL_FRAMEBUFFER, host.fbo);
  glViewport(1, 2, 5, 6);
  glActiveTexture(GL_TEXTURE3);
  glBindTexture(GL_TEXTURE_2D, host.texture);
  // The active unit holds a texture, as after a pass: making the warm-ups' targets (binds
  // on the active unit) must not take it away.
  glActiveTexture(GL_TEXTURE6);
  glBindTexture(GL_TEXTURE_2D, read.texture);
  glUseProgram(programs[2].GetGLID());
  const quortest::GLCensus before = quortest::GLCensus::Take();
  const auto check = quorhost::GLStateCheck::Capture();

  for (bool finish : {false, true}) {
    SCOPED_TRACE(finish ? "FinishPreparation" : "a step a frame");
    quor::ProgramPreparation preparation;
    preparation.Add(programs[0], quor::PassVertexShader(), texts[0], nullptr, false, floatInput);
    preparation.Add(programs[1], quor::PassVertexShader(), texts[1], nullptr, false, byteInput);
    preparation.AddWarmUp(programs[2], floatInput);
    int steps = 0;
    if (finish) {
      preparation.Finish(quad);
    } else {
      // One link and one warm-up a frame: the two made, then the one made already.
      while (!preparation.Done()) {
        ASSERT_LT(steps, 10) << "the preparation never ends";
        preparation.Step(quad);
        ++steps;
        EXPECT_EQ(quorhost::GLStateCheck::Describe(check.violations()), "") << "step " << steps;
      }
      EXPECT_EQ(steps, 3);
    }
    EXPECT_TRUE(preparation.Done());
    EXPECT_EQ(quorhost::GLStateCheck::Describe(check.violations()), "");
    const quortest::GLCensus warm = quortest::GLCensus::Take();
    EXPECT_EQ(warm.textures.size(), before.textures.size() + 3) << warm.Added(before);
    EXPECT_EQ(warm.framebuffers.size(), before.framebuffers.size() + 3) << warm.Added(before);
    preparation.Clear();
    for (ffgl::Shader* program : {&programs[0], &programs[1]}) program->FreeGLResources();
  }
  programs[2].FreeGLResources();
  EXPECT_EQ(quortest::GLCensus::Take().Added(before), "");
  // The shared context back as the next test expects it.
  glUseProgram(0);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glActiveTexture(GL_TEXTURE3);
  glBindTexture(GL_TEXTURE_2D, 0);
  glActiveTexture(GL_TEXTURE6);
  glBindTexture(GL_TEXTURE_2D, 0);
  glActiveTexture(GL_TEXTURE0);
  glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
  quor::ReleaseTarget(read);
  quor::ReleaseTarget(host);
  quad.Release();
}

}  // namespace
