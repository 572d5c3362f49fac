// The debris layer inside the frame pipeline: when it runs, where the main pass draws,
// what reaches the host with no piece alive, and its GL lifetime (release, compile failure).
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/gl/SharedProgramCache.h"
#include "tests/gl/debris_rig.h"
#include "tests/support/PartPrograms.h"
#include "tests/support/RejectProgram.h"

namespace debristest {
namespace {

// Nothing moves: no material but a drip material can spawn anything.
Fields StillBody() {
  Fields f;
  f.mask = [](float u, float) { return Texel{u > 0.5f ? 1.f : 0.f, 0.5f, u, 0.5f}; };
  return f;
}

class DebrisLayerTest : public DebrisRig {};

TEST_F(DebrisLayerTest, RunsOnlyWithAMaterialAndAnAmountAboveTheThreshold) {
  struct Case {
    const char* what;
    Material material;
    float debris;
    float renderScale;
    bool drawn;
  };
  const Case cases[] = {
      {"None at Debris 1", kNone, 1.f, 1.f, false},
      {"Fragment at Debris 0.001", kFragment, 0.001f, 1.f, false},
      {"Fragment at Debris 0.5, render scale 50%", kFragment, 0.5f, kScaleHalf, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Close();
    Open(64, 36);
    UseFields(StillBody());
    probe_->Set("Material", static_cast<float>(c.material));
    probe_->Set("Debris", c.debris);
    probe_->Set("Render_Scale", c.renderScale);
    Frame();
    const bool debrisRoute = probe_->LastFrame().route == quor::OutputRoute::Debris;
    EXPECT_EQ(debrisRoute, c.drawn);
    EXPECT_EQ(probe_->debris.Counters().debrisFrame, c.drawn ? 1 : 0);
    if (c.drawn) {
      // The main pass drew the reduced picture into the scene target and the debris pass,
      // not a blit, brought it to the host.
      const quor::RenderTarget* scene = probe_->debris.Scene();
      ASSERT_NE(scene, nullptr);
      EXPECT_EQ(scene->width, 32);
      EXPECT_EQ(scene->height, 18);
      EXPECT_EQ(probe_->mainFramebuffer, static_cast<GLint>(scene->fbo));
      EXPECT_EQ(std::vector<GLint>(probe_->mainViewport, probe_->mainViewport + 4), (std::vector<GLint>{0, 0, 32, 18}));
      EXPECT_EQ(probe_->output.Counters().scaledWidth, 0) << "no scaled target";
    } else {
      EXPECT_EQ(probe_->mainFramebuffer, static_cast<GLint>(Host().framebuffer()));
    }
  }
}

// With no piece alive the drawing pass is the composite of nothing: the scene target,
// stretched to the host's viewport and made valid premultiplied colour.
TEST_F(DebrisLayerTest, WithNoPieceAliveTheOutputIsTheSceneScaledAndClamped) {
  constexpr int kW = 32, kH = 18;  // 50% of 64 x 36
  std::vector<Texel> scene(kW * kH);
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      const int k = y * kW + x;
      // Byte values, some with colour above alpha (not valid premultiplied colour).
      const int a = (k * 37) % 256;
      scene[k] = Texel{((k * 91) % 256) / 255.f, ((k * 53 + 7) % 256) / 255.f, (x * 8) / 255.f, a / 255.f};
    }
  }
  UseFields(StillBody());
  probe_->onScene = [&scene](DebrisProbe& fx) {
    const quor::RenderTarget* target = fx.debris.Scene();
    if (target != nullptr) WriteTexture(target->texture, kW, kH, scene);
  };
  probe_->Set("Material", kFragment);
  probe_->Set("Debris", 1.f);
  probe_->Set("Render_Scale", kScaleHalf);
  Frame();
  Frame();
  ASSERT_EQ(probe_->LastFrame().route, quor::OutputRoute::Debris);
  for (const Piece& p : Pieces()) ASSERT_EQ(p.s1[0], 0.f) << "a piece came alive on a still body";

  const quorhost::Image out = Host().readRGBA8();
  auto at = [&](int x, int y, int c) {
    x = std::clamp(x, 0, kW - 1);
    y = std::clamp(y, 0, kH - 1);
    return scene[y * kW + x][c];
  };
  float worst = 0.f;
  for (int y = 0; y < out.height; ++y) {
    for (int x = 0; x < out.width; ++x) {
      // Bilinear stretch of the scene, then the premultiplied clamp.
      const float sx = (x + 0.5f) * kW / out.width - 0.5f;
      const float sy = (y + 0.5f) * kH / out.height - 0.5f;
      const int x0 = static_cast<int>(std::floor(sx)), y0 = static_cast<int>(std::floor(sy));
      const float fx = sx - x0, fy = sy - y0;
      float want[4];
      for (int c = 0; c < 4; ++c) {
        want[c] = (at(x0, y0, c) * (1 - fx) + at(x0 + 1, y0, c) * fx) * (1 - fy) +
                  (at(x0, y0 + 1, c) * (1 - fx) + at(x0 + 1, y0 + 1, c) * fx) * fy;
      }
      for (int c = 0; c < 3; ++c) want[c] = std::min(want[c], want[3]);
      for (int c = 0; c < 4; ++c) worst = std::max(worst, std::fabs(out.pixel(x, y)[c] / 255.f - want[c]));
    }
  }
  // Two steps of 8 bits: the filter weights and the output are both 8-bit on llvmpipe.
  EXPECT_LE(worst, 2.f / 255.f);
}

TEST_F(DebrisLayerTest, ANewOutputSizeKeepsThePiecesInFlight) {
  UseFields(StillBody());
  probe_->Set("Material", kSolid);
  probe_->Set("Debris", 1.f);
  Frame();
  ASSERT_EQ(probe_->LastFrame().route, quor::OutputRoute::Debris);
  const GLuint particles = probe_->debris.ParticlePairs()[0][0].texture;
  SetPieces({Piece{{0.3f, 0.6f, 0.f, 0.f}, {0.8f, 4.9f, 0.f, 0.f}, {0.02f, 1.f, 0.f, 1.f}, {}}});

  rig_->ResizeHost(96, 54);
  Frame();
  ASSERT_EQ(probe_->LastFrame().route, quor::OutputRoute::Debris);
  EXPECT_EQ(probe_->debris.Scene()->width, 96);
  EXPECT_EQ(probe_->debris.Scene()->height, 54);
  EXPECT_EQ(probe_->debris.Counters().debrisWidth, 96);
  EXPECT_EQ(probe_->debris.ParticlePairs()[0][0].texture, particles) << "the particle targets were made again";
  const Piece piece = Pieces()[0];
  EXPECT_GT(piece.s1[0], 0.75f) << "the piece did not survive the resize";
  EXPECT_LT(piece.s0[1], 0.6f);
}

TEST_F(DebrisLayerTest, ReleaseFreesEveryDebrisObject) {
  UseFields(StillBody());
  probe_->Set("Material", kSolid);
  probe_->Set("Debris", 1.f);
  Frame();
  ASSERT_EQ(probe_->LastFrame().route, quor::OutputRoute::Debris);

  std::vector<GLuint> textures, framebuffers;
  auto note = [&](const quor::RenderTarget& t) {
    textures.push_back(t.texture);
    framebuffers.push_back(t.fbo);
  };
  for (const auto& pair : probe_->debris.ParticlePairs()) {
    note(pair[0]);
    note(pair[1]);
  }
  note(probe_->debris.AtlasPair()[0]);
  note(probe_->debris.AtlasPair()[1]);
  note(*probe_->debris.Scene());

  rig_->Release();
  for (GLuint t : textures) EXPECT_FALSE(glIsTexture(t)) << "texture " << t;
  for (GLuint f : framebuffers) EXPECT_FALSE(glIsFramebuffer(f)) << "frame buffer " << f;
  for (const auto& pair : probe_->debris.ParticlePairs()) EXPECT_FALSE(pair[0].Exists() || pair[1].Exists());
  EXPECT_FALSE(probe_->debris.AtlasPair()[0].Exists() || probe_->debris.AtlasPair()[1].Exists());
  EXPECT_TRUE(probe_->debris.Scene() == nullptr);
  EXPECT_FALSE(quortest::AnyReady(probe_->debris.Programs()));
  EXPECT_EQ(probe_->debris.Counters().debrisWidth, 0);
  EXPECT_EQ(probe_->debris.Counters().debrisHeight, 0);
  Close();  // already released
}

TEST_F(DebrisLayerTest, ACompileFailureKeepsTheLayerOffUntilTheNextRelease) {
  Close();
  quortest::RejectProgram provider(quor::DebrisAtlasProgramText());  // the atlas fails as the instance prepares its programs
  Open(64, 36);
  UseFields(StillBody());
  probe_->Set("Material", kFragment);
  probe_->Set("Debris", 1.f);
  Frame();
  provider.Restore();
  EXPECT_EQ(provider.rejected, 1);
  EXPECT_NE(probe_->LastFrame().route, quor::OutputRoute::Debris);
  EXPECT_TRUE(probe_->debris.Counters().debrisProgramsFailed);
  EXPECT_FALSE(quortest::AnyReady(probe_->debris.Programs()))
      << "a failed set is released whole";

  // The program would compile now, but it is not tried again...
  Frame();
  EXPECT_NE(probe_->LastFrame().route, quor::OutputRoute::Debris);
  EXPECT_FALSE(quortest::AnyReady(probe_->debris.Programs()));
  EXPECT_EQ(probe_->debris.Counters().debrisFrame, 0);

  // ...until the GL release.
  rig_->Release();
  EXPECT_FALSE(probe_->debris.Counters().debrisProgramsFailed);
  ASSERT_EQ(rig_->Init(), ffgl::FF_SUCCESS);
  Frame();
  EXPECT_EQ(probe_->LastFrame().route, quor::OutputRoute::Debris);
}

}  // namespace
}  // namespace debristest
