// Effect memory on a real context: effects built on the framework whose pictures show what
// their history, pre-pass and state passes received, and a host that drives them frame by
// frame with host time.
#pragma once

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "framework/FXBase.h"
#include "host/lib/HostFramebuffer.h"
#include "tests/support/FrameRig.h"
#include "tests/support/GLTestContext.h"
#include "tests/support/PartPrograms.h"

namespace memtest {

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
inline void KeepHostInput(quor::FXBase& fx) { fx.GetParam("Edge_Smooth")->SetValue(0.f); }

class HistoryEffect : public quor::FXBase {
 public:
  explicit HistoryEffect(bool withDelay) {
    if (withDelay) AddRange("Delay", 0.f, 0.f, 1.f);
    EnableHistory(3, 0.5f, 0.1f);
    BuildEffect(kHistoryText, quor::EffectOptions{});
    KeepHostInput(*this);
  }
};

class PreEffect : public quor::FXBase {
 public:
  PreEffect(int fixedWidth, int fixedHeight) {
    AddRange("Gain", 0.3f, 0.f, 1.f);
    EnablePre(0.5f, 1036800.0, fixedWidth, fixedHeight);
    BuildEffect(kPreText, quor::EffectOptions{});
    KeepHostInput(*this);
  }
};

class StateEffect : public quor::FXBase {
 public:
  explicit StateEffect(bool withPre) {
    if (withPre) EnablePre();
    EnableState(0.5f, 3);
    BuildEffect(kStateText, quor::EffectOptions{});
    KeepHostInput(*this);
  }
};

// ---- Host side --------------------------------------------------------------------------

inline std::vector<float> ReadTarget(const quor::RenderTarget& target) {
  std::vector<float> pixels(static_cast<size_t>(target.width) * target.height * 4);
  GLint savedRead = 0;
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &savedRead);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, target.fbo);
  glReadPixels(0, 0, target.width, target.height, GL_RGBA, GL_FLOAT, pixels.data());
  glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(savedRead));
  return pixels;
}

// Uniform location lookups of the memory part's programs, all together.
inline unsigned MemoryLookups(const quor::FXBase& fx) {
  unsigned sum = 0;
  for (const ffgl::Shader* program : fx.memory.Programs()) sum += program->LocationLookups();
  return sum;
}

inline Vec4 Pixel(const std::vector<float>& pixels, int width, int x, int y) {
  const float* p = pixels.data() + (static_cast<size_t>(y) * width + x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

inline void ExpectNear(const Vec4& got, const Vec4& want, float tolerance) {
  for (int c = 0; c < 4; ++c) EXPECT_NEAR(got[c], want[c], tolerance) << "channel " << c;
}

// A host: a float frame buffer (so nothing the effect writes is rounded) and an input
// texture with a spare area around the picture, on the shared frame rig, driven with host
// time.
class Host {
 public:
  Host(quor::FXBase& fx, int width, int height)
      : fx_(fx), rig_(fx, width, height, width, height, quorhost::TargetFormat::RGBA32F) {
    initialised_ = rig_.Init() == ffgl::FF_SUCCESS;
    EXPECT_TRUE(initialised_);
  }

  // A picture of one opaque colour.
  void Fill(std::uint8_t red) {
    quorhost::Image image(rig_.Input().width(), rig_.Input().height());
    for (size_t i = 0; i < image.rgba.size(); i += 4) {
      image.rgba[i] = red;
      image.rgba[i + 3] = 255;
    }
    rig_.SetInput(image);
  }

  void Frame(double time, float barPhase = 0.f) {
    ASSERT_TRUE(initialised_);
    fx_.SetBeatInfo(120.f, barPhase);
    ASSERT_EQ(rig_.Frame(time), ffgl::FF_SUCCESS);
    output_ = rig_.Host().readFloat();
  }

  // The output at a fraction of the width, half way up.
  Vec4 Output(float u, float v = 0.5f) const {
    const quorhost::HostFramebuffer& target = rig_.Host();
    return Pixel(output_, target.width(), static_cast<int>(u * target.width()), static_cast<int>(v * target.height()));
  }

 private:
  quor::FXBase& fx_;
  quortest::FrameRig rig_;
  bool initialised_ = false;
  std::vector<float> output_;
};

class EffectMemoryTest : public quortest::GLTest {};

}  // namespace memtest
