// Effect memory on a real context: the history ring and the pre-pass.
#include "tests/gl/memory_rig.h"

namespace memtest {
namespace {

// ---- History ----------------------------------------------------------------------------

// The input's red channel names the frame; the slots are 8-bit, so compare in steps of 1/255.
constexpr float kIdTolerance = 0.4f / 255.f;

void ExpectEchoes(const Host& host, const std::array<int, 4>& ids, const std::array<double, 4>& ages) {
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(testing::Message() << "echoTex" << i);
    const Vec4 got = host.Output((static_cast<float>(i) + 0.5f) / 4.f);
    EXPECT_NEAR(got[0] * 255.f, static_cast<float>(ids[i]), kIdTolerance * 255.f);
    EXPECT_NEAR(got[1] * 4.f, ages[i], 1e-5);
    EXPECT_FLOAT_EQ(got[2] * 8.f, 3.f);
  }
}

TEST_F(EffectMemoryTest, HistoryWalksItsRingAndRefillsAfterPausesAndJumpsBack) {
  HistoryEffect fx(false);
  Host host(fx, 64, 16);
  auto frameTime = [](int k) { return k / 60.0; };

  // 60 frames per second; frame k shows red k + 1 (0 is what an unbound slot would read).
  for (int k = 0; k <= 18; ++k) {
    SCOPED_TRACE(testing::Message() << "frame " << k);
    host.Fill(static_cast<std::uint8_t>(k + 1));
    host.Frame(frameTime(k));
    const int captures = k / 6;  // the first frame fills, then one slot every 0.1 s
    EXPECT_EQ(fx.memory.Counters().echoWrite, captures % 3);
    EXPECT_DOUBLE_EQ(fx.memory.Counters().echoLastCapture, frameTime(captures * 6));
    if (k == 0) ExpectEchoes(host, {1, 1, 1, 1}, {0, 0, 0, 0});
    if (k == 12) {
      // Write position 2: slot 1 is the newest, then slot 0, then slot 2 (the first frame).
      EXPECT_DOUBLE_EQ(fx.memory.Counters().echoSlotTime[0], frameTime(6));
      EXPECT_DOUBLE_EQ(fx.memory.Counters().echoSlotTime[1], frameTime(12));
      EXPECT_DOUBLE_EQ(fx.memory.Counters().echoSlotTime[2], frameTime(0));
      ExpectEchoes(host, {13, 7, 1, 1}, {0.0, 0.1, 0.2, 0.2});
    }
    if (k == 14) ExpectEchoes(host, {13, 7, 1, 1}, {2 / 60.0, 0.1 + 2 / 60.0, 0.2 + 2 / 60.0, 0.2 + 2 / 60.0});
    // The ring wrapped to write position 0: newest is slot 2, the oldest (slot 0) repeats.
    if (k == 18) ExpectEchoes(host, {19, 13, 7, 7}, {0.0, 0.1, 0.2, 0.2});
  }
  EXPECT_EQ(fx.memory.EchoSlots()[0].width, 32);  // half the viewport, 8-bit
  EXPECT_EQ(fx.memory.EchoSlots()[0].height, 8);
  EXPECT_EQ(fx.memory.EchoSlots()[2].internalFormat, static_cast<GLenum>(GL_RGBA8));
  EXPECT_FALSE(fx.memory.EchoSlots()[3].Exists());

  // Host times from here on are exact in binary, so the 1.5 s boundary is exact too.
  struct Step {
    const char* what;
    double time;
    bool captures, refills;
    int write;
  };
  const Step steps[] = {
      {"a pause above 1.5 s", 4.0, true, true, 0},
      {"a pause of exactly 1.5 s is ordinary", 5.5, true, false, 1},
      {"a step below the interval", 5.5 + 1 / 64.0, false, false, 1},
      {"a jump back", 5.0, true, true, 0},
  };
  int red = 100;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    host.Fill(static_cast<std::uint8_t>(++red));
    const unsigned lookups = MemoryLookups(fx);
    host.Frame(s.time);
    EXPECT_EQ(MemoryLookups(fx), lookups);
    EXPECT_EQ(fx.memory.Counters().echoWrite, s.write);
    if (s.refills) {
      ExpectEchoes(host, {red, red, red, red}, {0, 0, 0, 0});
    } else {
      EXPECT_NEAR(host.Output(0.125f)[0] * 255.f, static_cast<float>(s.captures ? red : red - 1), 0.4f);
    }
  }
}

TEST_F(EffectMemoryTest, HistoryDelayParameterSetsTheIntervalWithAFloor) {
  struct Case {
    float delay;
    int firstCaptureFrame;  // at 60 frames per second, after the filling first frame
  };
  const Case cases[] = {{0.f, 2}, {0.04f, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "Delay " << c.delay);
    HistoryEffect fx(true);
    fx.GetParam("Delay")->SetValue(c.delay);
    Host host(fx, 64, 16);
    host.Fill(1);
    for (int k = 0; k <= c.firstCaptureFrame; ++k) {
      host.Frame(k / 60.0);
      EXPECT_EQ(fx.memory.Counters().echoWrite, k == c.firstCaptureFrame ? 1 : 0) << "frame " << k;
    }
  }
}

// ---- Pre-pass ---------------------------------------------------------------------------

TEST_F(EffectMemoryTest, FixedPrePassIsAFloatTargetThatReceivesTheFrame) {
  PreEffect fx(64, 36);
  Host host(fx, 160, 90);
  host.Fill(102);  // 0.4

  // The pre-pass reads the bar count before the main pass of the same frame advances it.
  const struct {
    float phase, beatClock;
  } beats[] = {{0.95f, 0.95f}, {0.05f, 0.05f}, {0.1f, 1.1f}};
  unsigned lookups = 0;
  for (const auto& b : beats) {
    host.Frame(1.0, b.phase);
    const std::vector<float> pre = ReadTarget(fx.memory.PreTarget());
    EXPECT_FLOAT_EQ(Pixel(pre, 64, 20, 5)[2], b.beatClock) << "phase " << b.phase;
    if (&b == &beats[1]) lookups = MemoryLookups(fx);
  }
  EXPECT_EQ(MemoryLookups(fx), lookups);

  ASSERT_TRUE(fx.memory.PreTarget().Exists());
  EXPECT_EQ(fx.memory.PreTarget().width, 64);
  EXPECT_EQ(fx.memory.PreTarget().height, 36);
  EXPECT_EQ(fx.memory.PreTarget().internalFormat, static_cast<GLenum>(GL_RGBA32F));
  const std::vector<float> pre = ReadTarget(fx.memory.PreTarget());
  // Clamped to +-65000; resolution is the scaled output size.
  EXPECT_EQ(Pixel(pre, 64, 3, 30), (Vec4{-65000.f, 160.f, 90.f, 65000.f}));
  ExpectNear(Pixel(pre, 64, 20, 5), {64.f, 36.f, 1.1f, 0.3f}, 1e-4f);
  // i_uv / maxUV spans the target; the input is read inside its used part only.
  ExpectNear(Pixel(pre, 64, 40, 10), {40.5f / 64.f, 10.5f / 36.f, 0.4f, static_cast<float>(fx.GetFrame())}, 1e-5f);
  // The analysis fields, 480 x 270 for a 16:9 viewport, on their units.
  EXPECT_EQ(Pixel(pre, 64, 60, 20), (Vec4{480.f, 270.f, 480.f, 270.f}));
  // The main pass gets the target and its texel.
  ExpectNear(host.Output(0.25f), {64.f / 1024.f, 36.f / 1024.f, 64.f / 1024.f, 1.f}, 1e-6f);
}

TEST_F(EffectMemoryTest, PrePassFollowsTheScaledOutput) {
  PreEffect fx(0, 0);
  Host host(fx, 160, 90);
  host.Fill(102);
  host.Frame(1.0);
  ASSERT_TRUE(fx.memory.PreTarget().Exists());
  EXPECT_EQ(fx.memory.PreTarget().internalFormat, static_cast<GLenum>(GL_RGBA16F));
  EXPECT_EQ(fx.memory.Counters().preWidth, 160);  // 90 lines: full size
  EXPECT_EQ(fx.memory.Counters().preHeight, 90);
  ExpectNear(host.Output(0.25f), {160.f / 1024.f, 90.f / 1024.f, 160.f / 1024.f, 1.f}, 1e-6f);
  // Under the main pass's own coordinate the pre-pass holds that coordinate and the input
  // (half floats: 1e-3).
  ExpectNear(host.Output(0.6f, 0.3f), {(96.5f) / 160.f, 27.5f / 90.f, 0.4f, 1.f}, 1e-3f);

  fx.GetParam("Render_Scale")->SetValue(3.f);  // "50%"
  host.Frame(1.1);
  ASSERT_TRUE(fx.memory.PreTarget().Exists());
  EXPECT_EQ(fx.memory.PreTarget().width, 80);
  EXPECT_EQ(fx.memory.PreTarget().height, 45);
  const Vec4 band0 = Pixel(ReadTarget(fx.memory.PreTarget()), 80, 2, 2);
  EXPECT_EQ(band0[1], 80.f);
  EXPECT_EQ(band0[2], 45.f);
}

}  // namespace
}  // namespace memtest
