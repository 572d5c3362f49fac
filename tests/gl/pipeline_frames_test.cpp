// What one frame of the pipeline does with the host's inputs: the bar counter behind
// `beatClock`, and a frame without an input texture, which must fail and leave the host's
// frame buffer as it was.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "host/lib/HostSession.h"
#include "host/lib/LoadedPlugin.h"
#include "tests/gl/pipeline_rig.h"
#include "tests/support/GLTestContext.h"

namespace {

using pipetest::FxRig;

// The television wall never reads `beatClock`, so its program drops the uniform; this
// effect keeps it alive to be read back.
class BeatProbe : public quor::FXBase {
 public:
  BeatProbe() { BuildEffect("void main() { fragColor = vec4(fract(beatClock), 0.0, 0.0, 1.0); }", quor::EffectOptions{}); }
};

struct BeatCase {
  const char* name;
  std::vector<float> phases;      // the host's bar phase, one per frame
  std::vector<float> beatClocks;  // `beatClock` in the main program after each frame
};

const BeatCase kBeatCases[] = {
    {"wrap_adds_a_bar", {0.95f, 0.05f}, {0.95f, 1.05f}},
    {"step_back_adds_nothing", {0.3f, 0.2f}, {0.3f, 0.2f}},
    // A bar is counted when the phase falls by more than a half: 0.6 -> 0.05 does,
    // 0.55 -> 0.1 does not.
    {"fall_over_a_half", {0.6f, 0.05f}, {0.6f, 1.05f}},
    {"fall_under_a_half", {0.55f, 0.1f}, {0.55f, 0.1f}},
    {"bars_accumulate", {0.9f, 0.1f, 0.9f, 0.1f, 0.5f}, {0.9f, 1.1f, 1.9f, 2.1f, 2.5f}},
};

void PrintTo(const BeatCase& c, std::ostream* os) { *os << c.name; }

class PipelineBeat : public quortest::GLTest, public ::testing::WithParamInterface<BeatCase> {};

TEST_P(PipelineBeat, BeatClockCountsBars) {
  const BeatCase& c = GetParam();
  FxRig rig(std::make_unique<BeatProbe>(), 32, 18);
  ASSERT_EQ(rig.initResult, ffgl::FF_SUCCESS);
  for (size_t i = 0; i < c.phases.size(); ++i) {
    ASSERT_EQ(rig.Frame(c.phases[i]), ffgl::FF_SUCCESS);
    EXPECT_FLOAT_EQ(rig.MainUniform("beatClock")[0], c.beatClocks[i]) << "frame " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Pipeline, PipelineBeat, ::testing::ValuesIn(kBeatCases),
                         [](const auto& info) { return std::string(info.param.name); });

class PipelineBarCount : public quortest::GLTest {};

// The bar count belongs to the instance, not to its GL life.
TEST_F(PipelineBarCount, SurvivesAGLRelease) {
  FxRig rig(std::make_unique<BeatProbe>(), 32, 18);
  ASSERT_EQ(rig.Frame(0.95f), ffgl::FF_SUCCESS);
  rig.Release();
  rig.Reinit();
  ASSERT_EQ(rig.initResult, ffgl::FF_SUCCESS);
  ASSERT_EQ(rig.Frame(0.05f), ffgl::FF_SUCCESS);
  EXPECT_FLOAT_EQ(rig.MainUniform("beatClock")[0], 1.05f);
}

// ---- no input ----

constexpr float kHostColour[4] = {0.25f, 0.5f, 0.75f, 1.f};

struct MissingInputCase {
  const char* name;
  unsigned count;
  bool nullEntry;    // the first entry is a null pointer
  bool zeroHandle;   // the first entry names texture 0
};

const MissingInputCase kMissingInputCases[] = {
    {"no_inputs", 0, false, false},
    {"null_first_entry", 1, true, false},
    {"texture_zero", 1, false, true},
};

void PrintTo(const MissingInputCase& c, std::ostream* os) { *os << c.name; }

class PipelineMissingInput : public quortest::GLTest, public ::testing::WithParamInterface<MissingInputCase> {};

TEST_P(PipelineMissingInput, FailsAndLeavesTheHostPicture) {
  const MissingInputCase& c = GetParam();
  FxRig rig(std::make_unique<BeatProbe>(), 32, 18);
  ASSERT_EQ(rig.initResult, ffgl::FF_SUCCESS);
  ASSERT_EQ(rig.Frame(0.95f), ffgl::FF_SUCCESS);
  const int fieldHeight = rig.fx->mask.Counters().fieldHeight;

  rig.Host().clear(kHostColour[0], kHostColour[1], kHostColour[2], kHostColour[3]);
  const quorhost::Image before = rig.Output();
  FFGLTextureStruct texture{32, 18, 128, 128, c.zeroHandle ? 0u : rig.Host().texture()};
  FFGLTextureStruct* entries[1] = {c.nullEntry ? nullptr : &texture};
  ProcessOpenGLStruct process{c.count, c.count > 0 ? entries : nullptr, rig.Host().framebuffer()};
  rig.fx->SetBeatInfo(120.f, 0.05f);
  EXPECT_EQ(rig.Process(&process), ffgl::FF_FAIL);
  EXPECT_EQ(rig.Output().rgba, before.rgba) << "the host's picture changed";
  EXPECT_EQ(rig.fx->mask.Counters().fieldHeight, fieldHeight);

  // The failed frame saw the phase wrap but counted nothing: the next good one does, once.
  ASSERT_EQ(rig.Frame(0.05f), ffgl::FF_SUCCESS);
  EXPECT_FLOAT_EQ(rig.MainUniform("beatClock")[0], 1.05f);
}

INSTANTIATE_TEST_SUITE_P(Pipeline, PipelineMissingInput, ::testing::ValuesIn(kMissingInputCases),
                         [](const auto& info) { return std::string(info.param.name); });

class PipelineLibraryFrame : public quortest::GLTest {};

// The same through plugMain, on a first frame (nothing made yet).
TEST_F(PipelineLibraryFrame, NoInputFailsAndLeavesTheHostPicture) {
  const quorhost::LoadedPlugin plugin(quortest::GLTestContext::PluginPath());
  quorhost::HostSession session(plugin, 32, 18, /*checkState=*/true);
  session.target().clear(kHostColour[0], kHostColour[1], kHostColour[2], kHostColour[3]);
  const quorhost::Image before = session.readOutput();
  const auto check = quorhost::GLStateCheck::For(session.target());
  EXPECT_EQ(session.instance().tryProcess({}, session.target().framebuffer()), ffgl::FF_FAIL);
  EXPECT_GL_CLEAN(check, "PROCESS_OPENGL without inputs");
  EXPECT_EQ(session.readOutput().rgba, before.rgba);
}

}  // namespace
