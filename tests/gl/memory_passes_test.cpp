// Effect memory on a real context: effects built on the framework whose pictures show what
// their history, pre-pass and state passes received, driven frame by frame with host time.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "framework/FXBase.h"
#include "host/HostFramebuffer.h"
#include "host/InputTexture.h"
#include "plugin/Wexa_Plixet.h"
#include "tests/support/GLStateAssert.h"
#include "tests/support/GLTestContext.h"

namespace {

using Vec4 = std::array<float, 4>;

// ---- Effects ----------------------------------------------------------------------------

// Column i of four shows what echoTex<i> holds (red), its age and the slot count.
const char* const kHistoryText = R"(
void main() {
    vec2 uv = fxUV0 / maxUV;
    int i = min(int(uv.x * 4.0), 3);
    fragColor = vec4(echoAt(i, vec2(0.5)).r, echoAge[i] / 4.0, float(echoCount) / 8.0, 1.0);
}
)";

// The pre-pass writes what it received into four bands; the main picture shows the
// pre-pass size (left half) and the pre-pass content under it (right half).
const char* const kPreText = R"(
vec4 fxPre(vec2 uv) {
    if (uv.x < 0.25) return vec4(-100000.0, resolution, 100000.0);
    if (uv.x < 0.5) return vec4(1.0 / preTexel, beatClock, Gain);
    if (uv.x < 0.75) return vec4(uv, texture(inputTexture, i_uv).r, float(frame));
    return vec4(float(textureSize(maskField, 0).x), float(textureSize(motionField, 0).y),
                float(textureSize(physField, 0).x), 1.0 / fieldTexel.y);
}
void main() {
    vec2 uv = fxUV0 / maxUV;
    if (uv.x < 0.5) {
        fragColor = vec4(1.0 / preTexel / 1024.0, float(textureSize(preTex, 0).x) / 1024.0, 1.0);
    } else {
        fragColor = vec4(preAt(uv).rgb, 1.0);
    }
}
)";

// The lower half of the state counts its passes in base 4 (three passes after a clear
// give 1, 6, 27), so the stored value spells out how many ran and in which order; the
// upper half writes a negative value and what it sees of the pre-pass.
const char* const kStateText = R"(
vec4 fxState(vec2 uv) {
    if (uv.y < 0.5) {
        return vec4(stateAt(uv).r * 4.0 + float(stateIter) + 1.0, stateDt * 60.0, resolution.x, 1.0 / stateTexel.x);
    }
    return vec4(-5.0, float(textureSize(preTex, 0).x), preTexel.x * 1000.0, 1.0 / stateTexel.y);
}
vec4 fxPre(vec2 uv) { return vec4(uv, 0.0, 1.0); }
void main() {
    vec2 uv = fxUV0 / maxUV;
    vec4 s = stateAt(vec2(uv.x, 0.25));
    if (uv.x < 0.5) {
        fragColor = vec4(s.r / 2048.0, stateDt * 10.0, stateTexel.x * 16.0, 1.0);
    } else {
        fragColor = vec4(stateTexel.y * 9.0, float(textureSize(stateTex, 0).x) / 64.0, 0.0, 1.0);
    }
}
)";

// Edge smoothing off keeps the host's texture as the frame input, so what a pass
// received can be compared with what the test uploaded.
void KeepHostInput(quor::FXBase& fx) { fx.GetParam("Edge_Smooth")->SetValue(0.f); }

class HistoryEffect : public quor::FXBase {
 public:
  explicit HistoryEffect(bool withDelay) {
    if (withDelay) AddRange("Delay", 0.f, 0.f, 1.f);
    EnableHistory(3, 0.5f, 0.1f);
    BuildEffect(kHistoryText, 0, 0, 0);
    KeepHostInput(*this);
  }
};

class PreEffect : public quor::FXBase {
 public:
  PreEffect(int fixedWidth, int fixedHeight) {
    AddRange("Gain", 0.3f, 0.f, 1.f);
    EnablePre(0.5f, 1036800.0, fixedWidth, fixedHeight);
    BuildEffect(kPreText, 0, 0, 0);
    KeepHostInput(*this);
  }
};

class StateEffect : public quor::FXBase {
 public:
  explicit StateEffect(bool withPre) {
    if (withPre) EnablePre();
    EnableState(0.5f, 3);
    BuildEffect(kStateText, 0, 0, 0);
    KeepHostInput(*this);
  }
};

// ---- Host side --------------------------------------------------------------------------

std::vector<float> ReadTarget(const quor::RenderTarget& target) {
  std::vector<float> pixels(static_cast<size_t>(target.width) * target.height * 4);
  GLint savedRead = 0;
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &savedRead);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, target.fbo);
  glReadPixels(0, 0, target.width, target.height, GL_RGBA, GL_FLOAT, pixels.data());
  glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(savedRead));
  return pixels;
}

Vec4 Pixel(const std::vector<float>& pixels, int width, int x, int y) {
  const float* p = pixels.data() + (static_cast<size_t>(y) * width + x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

void ExpectNear(const Vec4& got, const Vec4& want, float tolerance) {
  for (int c = 0; c < 4; ++c) EXPECT_NEAR(got[c], want[c], tolerance) << "channel " << c;
}

// A host: a float frame buffer (so nothing the effect writes is rounded), an input texture
// with a spare area around the picture, and the GL state check after every call.
class Host {
 public:
  Host(quor::FXBase& fx, int width, int height)
      : fx_(fx),
        target_(width, height, quorhost::TargetFormat::RGBA32F),
        input_(width, height),
        texture_(input_.ffgl()),
        check_(quorhost::GLStateCheck::For(target_)) {
    target_.bind();
    const FFGLViewportStruct viewport = target_.viewport();
    initialised_ = quortest::AsHostCall([&] { return fx.InitGL(&viewport); }) == ffgl::FF_SUCCESS;
    EXPECT_TRUE(initialised_);
    EXPECT_GL_CLEAN(check_, "InitGL");
  }
  ~Host() {
    target_.bind();
    quortest::AsHostCall([&] { fx_.DeInitGL(); });
    EXPECT_GL_CLEAN(check_, "DeInitGL");
  }

  // A picture of one opaque colour.
  void Fill(std::uint8_t red) {
    quorhost::Image image(input_.width(), input_.height());
    for (size_t i = 0; i < image.rgba.size(); i += 4) {
      image.rgba[i] = red;
      image.rgba[i + 3] = 255;
    }
    input_.upload(image);
  }

  void Frame(double time, float barPhase = 0.f) {
    ASSERT_TRUE(initialised_);
    fx_.SetTime(time);
    fx_.SetBeatInfo(120.f, barPhase);
    target_.bind();
    FFGLTextureStruct* inputs[1] = {&texture_};
    ProcessOpenGLStruct process{1, inputs, target_.framebuffer()};
    ASSERT_EQ(quortest::AsHostCall([&] { return fx_.ProcessOpenGL(&process); }), ffgl::FF_SUCCESS);
    ASSERT_GL_CLEAN(check_, "ProcessOpenGL");
    output_ = target_.readFloat();
  }

  // The output at a fraction of the width, half way up.
  Vec4 Output(float u, float v = 0.5f) const {
    return Pixel(output_, target_.width(), static_cast<int>(u * target_.width()), static_cast<int>(v * target_.height()));
  }

 private:
  quor::FXBase& fx_;
  quorhost::HostFramebuffer target_;
  quorhost::InputTexture input_;
  FFGLTextureStruct texture_;
  quorhost::GLStateCheck check_;
  bool initialised_ = false;
  std::vector<float> output_;
};

class EffectMemory : public quortest::GLTest {};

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

TEST_F(EffectMemory, HistoryWalksItsRingAndRefillsAfterPausesAndJumpsBack) {
  HistoryEffect fx(false);
  Host host(fx, 64, 16);
  auto frameTime = [](int k) { return k / 60.0; };

  // 60 frames per second; frame k shows red k + 1 (0 is what an unbound slot would read).
  for (int k = 0; k <= 18; ++k) {
    SCOPED_TRACE(testing::Message() << "frame " << k);
    host.Fill(static_cast<std::uint8_t>(k + 1));
    host.Frame(frameTime(k));
    const int captures = k / 6;  // the first frame fills, then one slot every 0.1 s
    EXPECT_EQ(fx.memory.echoWrite, captures % 3);
    EXPECT_DOUBLE_EQ(fx.memory.echoLastCapture, frameTime(captures * 6));
    if (k == 0) ExpectEchoes(host, {1, 1, 1, 1}, {0, 0, 0, 0});
    if (k == 12) {
      // Write position 2: slot 1 is the newest, then slot 0, then slot 2 (the first frame).
      EXPECT_DOUBLE_EQ(fx.memory.echoSlotTime[0], frameTime(6));
      EXPECT_DOUBLE_EQ(fx.memory.echoSlotTime[1], frameTime(12));
      EXPECT_DOUBLE_EQ(fx.memory.echoSlotTime[2], frameTime(0));
      ExpectEchoes(host, {13, 7, 1, 1}, {0.0, 0.1, 0.2, 0.2});
    }
    if (k == 14) ExpectEchoes(host, {13, 7, 1, 1}, {2 / 60.0, 0.1 + 2 / 60.0, 0.2 + 2 / 60.0, 0.2 + 2 / 60.0});
    // The ring wrapped to write position 0: newest is slot 2, the oldest (slot 0) repeats.
    if (k == 18) ExpectEchoes(host, {19, 13, 7, 7}, {0.0, 0.1, 0.2, 0.2});
  }
  EXPECT_EQ(fx.memory.echoSlots[0].width, 32);  // half the viewport, 8-bit
  EXPECT_EQ(fx.memory.echoSlots[0].height, 8);
  EXPECT_EQ(fx.memory.echoSlots[2].internalFormat, static_cast<GLenum>(GL_RGBA8));
  EXPECT_FALSE(fx.memory.echoSlots[3].Exists());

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
    const unsigned lookups = fx.memory.echoCaptureProgram.LocationLookups();
    host.Frame(s.time);
    EXPECT_EQ(fx.memory.echoCaptureProgram.LocationLookups(), lookups);
    EXPECT_EQ(fx.memory.echoWrite, s.write);
    if (s.refills) {
      ExpectEchoes(host, {red, red, red, red}, {0, 0, 0, 0});
    } else {
      EXPECT_NEAR(host.Output(0.125f)[0] * 255.f, static_cast<float>(s.captures ? red : red - 1), 0.4f);
    }
  }
}

TEST_F(EffectMemory, HistoryDelayParameterSetsTheIntervalWithAFloor) {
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
      EXPECT_EQ(fx.memory.echoWrite, k == c.firstCaptureFrame ? 1 : 0) << "frame " << k;
    }
  }
}

// ---- Pre-pass ---------------------------------------------------------------------------

TEST_F(EffectMemory, FixedPrePassIsAFloatTargetThatReceivesTheFrame) {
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
    const std::vector<float> pre = ReadTarget(fx.memory.preTarget);
    EXPECT_FLOAT_EQ(Pixel(pre, 64, 20, 5)[2], b.beatClock) << "phase " << b.phase;
    if (&b == &beats[1]) lookups = fx.memory.preProgram.LocationLookups();
  }
  EXPECT_EQ(fx.memory.preProgram.LocationLookups(), lookups);

  ASSERT_TRUE(fx.memory.preTarget.Exists());
  EXPECT_EQ(fx.memory.preTarget.width, 64);
  EXPECT_EQ(fx.memory.preTarget.height, 36);
  EXPECT_EQ(fx.memory.preTarget.internalFormat, static_cast<GLenum>(GL_RGBA32F));
  const std::vector<float> pre = ReadTarget(fx.memory.preTarget);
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

TEST_F(EffectMemory, PrePassFollowsTheScaledOutput) {
  PreEffect fx(0, 0);
  Host host(fx, 160, 90);
  host.Fill(102);
  host.Frame(1.0);
  ASSERT_TRUE(fx.memory.preTarget.Exists());
  EXPECT_EQ(fx.memory.preTarget.internalFormat, static_cast<GLenum>(GL_RGBA16F));
  EXPECT_EQ(fx.memory.preWidth, 160);  // 90 lines: full size
  EXPECT_EQ(fx.memory.preHeight, 90);
  ExpectNear(host.Output(0.25f), {160.f / 1024.f, 90.f / 1024.f, 160.f / 1024.f, 1.f}, 1e-6f);
  // Under the main pass's own coordinate the pre-pass holds that coordinate and the input
  // (half floats: 1e-3).
  ExpectNear(host.Output(0.6f, 0.3f), {(96.5f) / 160.f, 27.5f / 90.f, 0.4f, 1.f}, 1e-3f);

  fx.GetParam("Render_Scale")->SetValue(3.f);  // "50%"
  host.Frame(1.1);
  ASSERT_TRUE(fx.memory.preTarget.Exists());
  EXPECT_EQ(fx.memory.preTarget.width, 80);
  EXPECT_EQ(fx.memory.preTarget.height, 45);
  const Vec4 band0 = Pixel(ReadTarget(fx.memory.preTarget), 80, 2, 2);
  EXPECT_EQ(band0[1], 80.f);
  EXPECT_EQ(band0[2], 45.f);
}

// ---- State ------------------------------------------------------------------------------

TEST_F(EffectMemory, StateRunsItsIterationsAndResetsOnStaleTime) {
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
    EXPECT_FLOAT_EQ(fx.memory.stateDt, s.dt);
    ASSERT_EQ(fx.memory.stateWidth, 32);  // half of 64 x 36
    ASSERT_EQ(fx.memory.stateHeight, 18);
    const std::vector<float> state = ReadTarget(fx.memory.statePair[fx.memory.stateIndex]);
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
    if (&s == &steps[1]) lookups = fx.memory.stateProgram.LocationLookups();
  }
  EXPECT_EQ(fx.memory.stateProgram.LocationLookups(), lookups);
  EXPECT_EQ(fx.memory.statePair[1].internalFormat, static_cast<GLenum>(GL_RGBA16F));
}

TEST_F(EffectMemory, StatePassesSeeThePrePassWhenThereIsOne) {
  StateEffect fx(true);
  Host host(fx, 64, 36);
  host.Fill(50);
  host.Frame(0.0);
  ASSERT_EQ(fx.memory.preWidth, 64);
  const std::vector<float> state = ReadTarget(fx.memory.statePair[fx.memory.stateIndex]);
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

TEST_F(EffectMemory, TelevisionWallHasNoMemory) {
  ObservedWall wall;
  {
    Host host(wall, 64, 36);
    host.Fill(200);
    for (int k = 0; k < 3; ++k) host.Frame(k / 60.0);
    EXPECT_EQ(wall.mainDraws, 3);
    EXPECT_EQ(wall.memoryBindings, 0);
    EXPECT_FALSE(wall.memory.echoCaptureProgram.IsReady());
    EXPECT_FALSE(wall.memory.preProgram.IsReady());
    EXPECT_FALSE(wall.memory.stateProgram.IsReady());
    for (const quor::RenderTarget& slot : wall.memory.echoSlots) EXPECT_FALSE(slot.Exists());
    EXPECT_FALSE(wall.memory.preTarget.Exists());
    EXPECT_FALSE(wall.memory.statePair[0].Exists());
    EXPECT_FALSE(wall.memory.statePair[1].Exists());
    EXPECT_EQ(wall.memory.echoLastCapture, -1.0);
    EXPECT_EQ(wall.memory.stateLastTime, -1.0);
  }
}

}  // namespace
