// Effect memory on a real context: the state passes, and the television wall that has none.
#include "plugin/Wexa_Plixet.h"
#include "tests/gl/memory_rig.h"

namespace memtest {
namespace {

// ---- State ------------------------------------------------------------------------------

TEST_F(EffectMemoryTest, StateRunsItsIterationsAndResetsOnStaleTime) {
  StateEffect fx(false);
  Host host(fx, 64, 36);
  host.Fill(50);

  struct Step {
    const char* what;
    double time;
    float dt;
    float count;  // the lower half after this frame
  };
  // A clamp at 65000, held in half floats as 64992.
  const Step steps[] = {
      {"first frame", 0.0, 1.f / 60.f, 27.f},
      {"a gap of 0.5 s", 0.5, 1.f / 15.f, 27.f * 64.f + 27.f},
      {"a gap of 1/1000 s", 0.501, 1.f / 240.f, 64992.f},
      {"a gap above 1 s", 2.0, 1.f / 60.f, 27.f},
      {"an ordinary frame", 2.0 + 1 / 60.0, 1.f / 60.f, 27.f * 64.f + 27.f},
      {"a jump back", 1.0, 1.f / 60.f, 27.f},
  };
  unsigned lookups = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    host.Frame(s.time);
    EXPECT_FLOAT_EQ(fx.memory.Counters().stateDt, s.dt);
    ASSERT_EQ(fx.memory.Counters().stateWidth, 32);  // half of 64 x 36
    ASSERT_EQ(fx.memory.Counters().stateHeight, 18);
    const std::vector<float> state = ReadTarget(fx.memory.StatePair()[fx.memory.Counters().stateIndex]);
    const Vec4 lower = Pixel(state, 32, 5, 4);
    EXPECT_NEAR(lower[0], s.count, s.count * 1e-3f);  // half floats
    ExpectNear({0.f, lower[1], lower[2], lower[3]}, {0.f, s.dt * 60.f, 64.f, 32.f}, 1e-3f);
    // A negative value is stored as 0; without a pre-pass there is no preTexel.
    const Vec4 upper = Pixel(state, 32, 5, 14);
    EXPECT_EQ(upper[0], 0.f);
    EXPECT_EQ(upper[2], 0.f);
    EXPECT_EQ(upper[3], 18.f);
    // The main pass sees the last of the three passes, and the state's step and texel.
    if (s.count < 2048.f) ExpectNear(host.Output(0.25f), {s.count / 2048.f, s.dt * 10.f, 0.5f, 1.f}, 1e-4f);
    ExpectNear(host.Output(0.75f), {0.5f, 0.5f, 0.f, 1.f}, 1e-6f);
    if (&s == &steps[1]) lookups = MemoryLookups(fx);
  }
  EXPECT_EQ(MemoryLookups(fx), lookups);
  EXPECT_EQ(fx.memory.StatePair()[1].internalFormat, static_cast<GLenum>(GL_RGBA16F));
}

TEST_F(EffectMemoryTest, StatePassesSeeThePrePassWhenThereIsOne) {
  StateEffect fx(true);
  Host host(fx, 64, 36);
  host.Fill(50);
  host.Frame(0.0);
  ASSERT_EQ(fx.memory.Counters().preWidth, 64);
  const std::vector<float> state = ReadTarget(fx.memory.StatePair()[fx.memory.Counters().stateIndex]);
  EXPECT_EQ(Pixel(state, 32, 5, 14), (Vec4{0.f, 64.f, 1000.f / 64.f, 18.f}));
}

// ---- The television wall ----------------------------------------------------------------

// Records, at the moment the main pass draws, what is bound on the memory units.
class ObservedWall : public Wexa_Plixet {
 public:
  void beforeMainDraw() override {
    GLint active = 0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    for (GLuint unit : {4u, 8u, 9u, 10u, 11u, 12u}) {
      glActiveTexture(GL_TEXTURE0 + unit);
      GLint texture = 0;
      glGetIntegerv(GL_TEXTURE_BINDING_2D, &texture);
      if (texture != 0) ++memoryBindings;
    }
    glActiveTexture(static_cast<GLenum>(active));
    ++mainDraws;
  }
  int memoryBindings = 0;
  int mainDraws = 0;
};

TEST_F(EffectMemoryTest, TelevisionWallHasNoMemory) {
  ObservedWall wall;
  {
    Host host(wall, 64, 36);
    host.Fill(200);
    for (int k = 0; k < 3; ++k) host.Frame(k / 60.0);
    EXPECT_EQ(wall.mainDraws, 3);
    EXPECT_EQ(wall.memoryBindings, 0);
    EXPECT_FALSE(quortest::AnyReady(wall.memory.Programs()));
    for (const quor::RenderTarget& slot : wall.memory.EchoSlots()) EXPECT_FALSE(slot.Exists());
    EXPECT_FALSE(wall.memory.PreTarget().Exists());
    EXPECT_FALSE(wall.memory.StatePair()[0].Exists());
    EXPECT_FALSE(wall.memory.StatePair()[1].Exists());
    EXPECT_EQ(wall.memory.Counters().echoLastCapture, -1.0);
    EXPECT_EQ(wall.memory.Counters().stateLastTime, -1.0);
  }
}

}  // namespace
}  // namespace memtest
