// A framework instance driven directly for the debris tests: a probe effect that shows its
// input on the shared frame rig (host frame buffer, input texture, GL state check), and
// access to the particle state and the analysis fields as plain float arrays.
#pragma once

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "debris/MaterialTable.h"
#include "framework/FXBase.h"
#include "host/lib/HostFramebuffer.h"
#include "host/lib/Image.h"
#include "tests/support/FrameRig.h"
#include "tests/support/GLTestContext.h"

namespace debristest {

using Texel = std::array<float, 4>;

// Option values of `Material`, by label from the table the option is made of, and of
// `Render_Scale`.
using Material = int;
constexpr Material kNone = quor::MaterialOptionOf("None");
constexpr Material kFragment = quor::MaterialOptionOf("Fragment");
constexpr Material kSolid = quor::MaterialOptionOf("Solid");
constexpr Material kWater = quor::MaterialOptionOf("Water");
constexpr Material kViscous = quor::MaterialOptionOf("Viscous");
constexpr Material kGasFire = quor::MaterialOptionOf("Gas Fire");
constexpr Material kLight = quor::MaterialOptionOf("Light");
constexpr Material kSparks = quor::MaterialOptionOf("Sparks");
constexpr Material kSandDust = quor::MaterialOptionOf("Sand Dust");
constexpr Material kDigital = quor::MaterialOptionOf("Digital");
static_assert(kNone == 0 && kFragment > 0 && kSolid > 0 && kWater > 0 && kViscous > 0 && kGasFire > 0 && kLight > 0 && kSparks > 0 &&
                  kSandDust > 0 && kDigital > 0,
              "every label the tests name is in the table");
constexpr float kScaleHalf = 3.f;

inline const quor::MaterialPreset& Row(Material m) { return quor::kMaterialPresets[static_cast<std::size_t>(m - kFragment)]; }

// The effect shows its input; the hooks let a test write the analysis fields after the
// analysis passes (so the debris simulation sees exactly them) and the scene after the
// main pass, and record where the main pass drew.
class DebrisProbe : public quor::FXBase {
 public:
  DebrisProbe() { BuildEffect("void main() { fragColor = texture(inputTexture, i_uv); }", quor::EffectOptions{}); }

  std::function<void(DebrisProbe&)> onFields;
  std::function<void(DebrisProbe&)> onScene;
  GLint mainFramebuffer = -1;
  GLint mainViewport[4] = {0, 0, 0, 0};

  void afterAnalysis() override {
    if (onFields) onFields(*this);
  }
  // The interval the passes after the analysis (the debris simulation) use this frame.
  void SetFrameInterval(float seconds) { frame.frameDt = seconds; }
  void beforeMainDraw() override {
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &mainFramebuffer);
    glGetIntegerv(GL_VIEWPORT, mainViewport);
  }
  void afterMainDraw() override {
    if (onScene) onScene(*this);
  }

  void Set(const char* name, float value) {
    auto param = GetParam(name);
    ASSERT_TRUE(param != nullptr) << name;
    param->SetValue(value);
  }
};

// Reads a whole RGBA float texture (rows bottom first).
inline std::vector<Texel> ReadTexture(GLuint texture, int w, int h) {
  std::vector<Texel> out(static_cast<std::size_t>(w) * h);
  GLint saved = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &saved);
  glBindTexture(GL_TEXTURE_2D, texture);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_FLOAT, out.data());  // rows of 16-byte texels: any alignment
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(saved));
  return out;
}

inline void WriteTexture(GLuint texture, int w, int h, const std::vector<Texel>& texels) {
  GLint saved = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &saved);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RGBA, GL_FLOAT, texels.data());
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(saved));
}

// Fills a field target from a function of its texel-centre uv.
inline void FillField(const quor::RenderTarget& target, const std::function<Texel(float, float)>& f) {
  std::vector<Texel> texels(static_cast<std::size_t>(target.width) * target.height);
  for (int y = 0; y < target.height; ++y) {
    for (int x = 0; x < target.width; ++x) {
      texels[static_cast<std::size_t>(y) * target.width + x] =
          f((x + 0.5f) / static_cast<float>(target.width), (y + 0.5f) / static_cast<float>(target.height));
    }
  }
  WriteTexture(target.texture, target.width, target.height, texels);
}

// The analysis fields as the debris simulation reads them.
struct Fields {
  std::function<Texel(float, float)> mask;  // r mask, g soft, b wide
  float motion = 1.f;                       // motion field r
  float bodyVx = 0.f, bodyVy = 0.f;         // physics field rg, uv per second
  float dt = 1.f / 60.f;                    // frame interval
};

// One piece's state: the four stage texels.
struct Piece {
  Texel s0{}, s1{}, s2{}, s3{};
};

class DebrisRig : public quortest::GLTest {
 protected:
  void SetUp() override {
    GLTest::SetUp();
    // The state check expects the default pixel-store state, which the shader harness
    // of other tests in this process leaves changed.
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    Open(64, 36);
  }
  void TearDown() override { Close(); }

  // A new probe on a w x h host frame buffer and input.
  void Open(int w, int h) {
    probe_ = std::make_unique<DebrisProbe>();
    rig_ = std::make_unique<quortest::FrameRig>(*probe_, w, h, w, h);
    Fill(0.4f, 0.5f, 0.6f, 1.f);
    ASSERT_EQ(rig_->Init(), ffgl::FF_SUCCESS);
  }

  void Close() {
    rig_.reset();  // releases the probe's GL objects unless that was done
    probe_.reset();
  }

  // A uniform premultiplied input picture.
  void Fill(float r, float g, float b, float a) {
    quorhost::Image picture(rig_->Input().width(), rig_->Input().height());
    for (std::size_t k = 0; k < picture.rgba.size(); k += 4) {
      picture.rgba[k + 0] = static_cast<std::uint8_t>(std::lround(r * a * 255.f));
      picture.rgba[k + 1] = static_cast<std::uint8_t>(std::lround(g * a * 255.f));
      picture.rgba[k + 2] = static_cast<std::uint8_t>(std::lround(b * a * 255.f));
      picture.rgba[k + 3] = static_cast<std::uint8_t>(std::lround(a * 255.f));
    }
    rig_->SetInput(picture);
  }

  const quorhost::HostFramebuffer& Host() const { return rig_->Host(); }

  // Writes the fields after the analysis of every following frame.
  void UseFields(const Fields& fields) {
    probe_->onFields = [fields](DebrisProbe& fx) {
      FillField(fx.mask.FieldTarget(), [&](float u, float v) { return fields.mask(u, v); });
      if (fx.motion.FieldEnabled()) {
        FillField(fx.motion.FieldTarget(), [&](float, float) { return Texel{fields.motion, 0, 0, 0}; });
      }
      FillField(fx.physics.FieldTarget(), [&](float, float) { return Texel{fields.bodyVx, fields.bodyVy, 0, 0}; });
      fx.SetFrameInterval(fields.dt);
    };
  }

  // One frame, a 60th of a second after the last.
  void Frame() {
    ++frames_;
    ASSERT_EQ(rig_->Frame(frames_ / 60.0), ffgl::FF_SUCCESS);
  }

  // The current state of the 96 pieces, stage by stage.
  std::vector<Texel> Stage(int s) {
    return ReadTexture(probe_->debris.ParticleState(s).texture, quor::kDebrisPieces, 1);
  }
  std::vector<Piece> Pieces() {
    std::vector<Piece> out(quor::kDebrisPieces);
    const auto s0 = Stage(0), s1 = Stage(1), s2 = Stage(2), s3 = Stage(3);
    for (int i = 0; i < quor::kDebrisPieces; ++i) out[i] = Piece{s0[i], s1[i], s2[i], s3[i]};
    return out;
  }
  void SetPieces(const std::vector<Piece>& pieces) {
    std::array<std::vector<Texel>, 4> stages;
    for (auto& s : stages) s.assign(quor::kDebrisPieces, Texel{});
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      stages[0][i] = pieces[i].s0;
      stages[1][i] = pieces[i].s1;
      stages[2][i] = pieces[i].s2;
      stages[3][i] = pieces[i].s3;
    }
    for (int s = 0; s < 4; ++s) {
      WriteTexture(probe_->debris.ParticleState(s).texture, quor::kDebrisPieces, 1, stages[s]);
    }
  }

  // The seed the next frame's simulation uses.
  float NextSeed() const { return static_cast<float>((probe_->debris.Counters().debrisFrame + 1) % 9973) * 0.61803f + 1.f; }

  std::unique_ptr<DebrisProbe> probe_;
  std::unique_ptr<quortest::FrameRig> rig_;
  int frames_ = 0;
};

// ---- CPU references of the hash and the smoothstep the shaders use ----

inline float Fract(float x) { return x - std::floor(x); }

inline float H21(float x, float y) {
  float px = Fract(x * 123.34f);
  float py = Fract(y * 456.21f);
  const float d = px * (px + 45.32f) + py * (py + 45.32f);
  px += d;
  py += d;
  return Fract(px * py);
}

inline float Smoothstep(float a, float b, float x) {
  const float t = std::fmin(std::fmax((x - a) / (b - a), 0.f), 1.f);
  return t * t * (3.f - 2.f * t);
}

}  // namespace debristest
