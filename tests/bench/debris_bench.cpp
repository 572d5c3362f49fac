// Debris costs on the current driver (every iteration ends in glFinish):
//   BM_DebrisSimulation/0  the simulation as four stage passes (what the layer runs)
//   BM_DebrisSimulation/1  the same update as one pass writing the four stages at once
//   BM_DebrisDrawing/W/H/N the drawing pass into a W x H output with N living pieces
// The one-pass variant is built here from the simulation text only to measure it; the
// benchmark also checks that both variants leave the same state.
#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "debris/MaterialTable.h"
#include "ffgl/ScreenQuad.h"
#include "ffgl/Shader.h"
#include "framework/FXBase.h"
#include "framework/gl/Pass.h"
#include "framework/gl/RenderTargets.h"
#include "quorfx_debris_glsl.h"
#include "tests/support/GLTestContext.h"

namespace {

using Texel = std::array<float, 4>;
// Each state texture is kPieces texels wide and one high, so a piece is one column and keeps its
// index in all four stages.
constexpr int kPieces = quor::kDebrisPieces;

// The upload is always float RGBA and the driver converts it to `format`, so GL_RGBA8 holds values
// from 0 to 1 only. `texels` must hold w * h entries. The caller owns the returned name and
// deletes it.
GLuint MakeTexture(int w, int h, GLenum format, const std::vector<Texel>& texels) {
  GLuint t = 0;
  glGenTextures(1, &t);
  glBindTexture(GL_TEXTURE_2D, t);
  glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(format), w, h, 0, GL_RGBA, GL_FLOAT, texels.data());
  // There is only level 0, and the default minifying filter wants mipmaps, which would leave the
  // texture incomplete.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glBindTexture(GL_TEXTURE_2D, 0);
  return t;
}

std::vector<Texel> Filled(int w, int h, const Texel& t) { return std::vector<Texel>(static_cast<std::size_t>(w) * h, t); }

// A repeatable hash instead of a random generator, so each run and each variant starts from the
// same pieces. The result is a multiple of 0.0001 from 0 to 0.9999. For i = 0, k = 0 the shifts
// turn 12345 into 3336926330, whose last four digits give 0.633.
float Rnd(int i, int k) {
  unsigned x = static_cast<unsigned>(i * 7919 + k * 104729 + 12345);
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  return static_cast<float>(x % 10000) / 10000.f;
}

// `alive` pieces spread over the picture, the rest dead.
std::array<std::vector<Texel>, 4> State(int alive) {
  std::array<std::vector<Texel>, 4> s;
  for (auto& stage : s) stage.assign(kPieces, Texel{});
  // `alive` must not exceed kPieces, since the indexing below is unchecked.
  for (int i = 0; i < alive; ++i) {
    // The channel order has to match what the simulation writes, as listed in OnePassText:
    // position and velocity, then life, grav, angle and spin, and so on. With Rnd(0, 0) = 0.633
    // the first piece gets x = 0.05 + 0.9 * 0.633 = 0.6197.
    s[0][i] = {0.05f + 0.9f * Rnd(i, 0), 0.05f + 0.9f * Rnd(i, 1), Rnd(i, 2) - 0.5f, Rnd(i, 3) - 0.5f};
    // Life starts between 0.2 and 1, so these pieces differ from the all-zero texels of the dead
    // ones.
    s[1][i] = {0.2f + 0.8f * Rnd(i, 4), 4.9f, Rnd(i, 5) * 6.f, Rnd(i, 6) * 4.f - 2.f};
    s[2][i] = {0.012f + 0.02f * Rnd(i, 7), 97.f * Rnd(i, 8), 0.f, 0.6f + 0.8f * Rnd(i, 9)};
    s[3][i] = {Rnd(i, 10) * 1.5f - 0.5f, 0.f, Rnd(i, 11) * 3.f, 1.f};
  }
  return s;
}

// Both variants get identical values and a fixed time step. The `stage` uniform is left out
// because only the four-pass path in Step needs it.
void SetSimulationUniforms(ffgl::Shader& p, const quor::MaterialPreset& m) {
  p.Set("useMotion", 1.f);
  p.Set("dt", 1.f / 60.f);
  p.Set("amount", 1.f);
  p.Set("inertia", 1.f);
  p.Set("seed", 5.3f);
  p.Set("aspect", 16.f / 9.f);
  quor::SetMaterialUniforms(p, quor::DebrisStage::Simulation, m);
}

// The simulation text with the four stages as four outputs of one pass.
std::string OnePassText() {
  std::string text = quor::glsl::debris_sim_glsl;
  const std::string decl = "out vec4 fragColor;";
  // If the declaration is no longer in the shader text, find returns npos and replace throws
  // std::out_of_range.
  text.replace(text.find(decl), decl.size(),
               "layout(location = 0) out vec4 fragColor;\nlayout(location = 1) out vec4 fragColor1;\n"
               "layout(location = 2) out vec4 fragColor2;\nlayout(location = 3) out vec4 fragColor3;");
  // Cuts from the first stage test up to the last closing brace, which stays to end the function.
  // The new lines write all four results from the variables computed above the cut.
  const std::size_t from = text.find("    if (stage < 0.5) {");
  const std::size_t to = text.rfind('}');
  text.replace(from, to - from,
               "    fragColor = vec4(pos, vel);\n    fragColor1 = vec4(max(life, 0.0), grav, angle, spin);\n"
               "    fragColor2 = vec4(size, phase, spawned, lifeS);\n    fragColor3 = vec4(z, zVel, tilt, tiltVel);\n");
  return text;
}

// Holds the state twice: pairs_[stage][side], where current_ is the side that was written last.
// Load and Read work on that side; Step reads it, writes the other and swaps.
class SimulationRig {
 public:
  SimulationRig() {
    quortest::GLTestContext::Get();
    quad_.Initialise();
    four_.Compile(quor::PassVertexShader(), quor::glsl::debris_sim_glsl);
    one_.Compile(quor::PassVertexShader(), OnePassText());
    // A moving body everywhere: every dead piece that tries is born.
    scene_ = MakeTexture(320, 180, GL_RGBA8, Filled(320, 180, {0.5f, 0.4f, 0.3f, 1.f}));
    field_ = MakeTexture(480, 270, GL_RGBA16F, Filled(480, 270, {1.f, 0.6f, 0.5f, 0.5f}));
    phys_ = MakeTexture(480, 270, GL_RGBA16F, Filled(480, 270, {0.4f, 0.1f, 0.f, 0.f}));
    motion_ = MakeTexture(480, 270, GL_RGBA16F, Filled(480, 270, {1.f, 0.f, 0.f, 0.f}));
    for (auto& pair : pairs_) {
      // 32-bit float targets keep the loaded and read values unconverted, which the bitwise
      // comparison relies on.
      for (auto& member : pair) quor::MakeTarget(member, kPieces, 1, GL_RGBA32F);
    }
    glGenFramebuffers(2, mrt_);
    for (int j = 0; j < 2; ++j) {
      glBindFramebuffer(GL_FRAMEBUFFER, mrt_[j]);
      for (int s = 0; s < 4; ++s) {
        // Frame buffer j gathers side j of all stages, attachment s matching output location s.
        // The textures are those of the four-pass targets, so Load and Read serve both variants.
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + s, GL_TEXTURE_2D, pairs_[s][j].texture, 0);
      }
      // A frame buffer object draws to attachment 0 alone by default; outputs 1 to 3 would be lost
      // without this list.
      const GLenum buffers[4] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1, GL_COLOR_ATTACHMENT2, GL_COLOR_ATTACHMENT3};
      glDrawBuffers(4, buffers);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
  }
  ~SimulationRig() {
    for (auto& pair : pairs_) quor::ReleasePair(pair);
    glDeleteFramebuffers(2, mrt_);
    const GLuint textures[] = {scene_, field_, phys_, motion_};
    glDeleteTextures(4, textures);
    four_.FreeGLResources();
    one_.FreeGLResources();
    quad_.Release();
  }

  void Load(int alive) {
    const auto state = State(alive);
    for (int s = 0; s < 4; ++s) {
      glBindTexture(GL_TEXTURE_2D, pairs_[s][current_].texture);
      glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kPieces, 1, GL_RGBA, GL_FLOAT, state[s].data());
    }
    glBindTexture(GL_TEXTURE_2D, 0);
  }

  void Step(bool onePass) {
    ffgl::Shader& p = onePass ? one_ : four_;
    const int next = 1 - current_;
    p.Use();
    // Runs parallel to `names`: entry u is bound to unit u and its sampler is pointed there, so
    // the two lists must change together.
    const GLuint inputs[8] = {scene_, pairs_[0][current_].texture, pairs_[1][current_].texture,
                              pairs_[2][current_].texture, phys_, field_, motion_, pairs_[3][current_].texture};
    const char* names[8] = {"fxTex", "s0Tex", "s1Tex", "s2Tex", "physTex", "fieldTex", "motionTex", "s3Tex"};
    for (int u = 0; u < 8; ++u) {
      glActiveTexture(GL_TEXTURE0 + u);
      glBindTexture(GL_TEXTURE_2D, inputs[u]);
      p.SetInt(names[u], u);
    }
    SetSimulationUniforms(p, quor::kMaterialPresets[0]);
    glViewport(0, 0, kPieces, 1);
    if (onePass) {
      glBindFramebuffer(GL_FRAMEBUFFER, mrt_[next]);
      quad_.Draw();
    } else {
      // Each pass reads the current side and writes the next one, so stage 3 still sees the old
      // stage 0, just as in the single pass.
      for (int s = 0; s < 4; ++s) {
        glBindFramebuffer(GL_FRAMEBUFFER, pairs_[s][next].fbo);
        p.Set("stage", static_cast<float>(s));
        quad_.Draw();
      }
    }
    // Counting down leaves unit 0 active.
    for (int u = 7; u >= 0; --u) {
      glActiveTexture(GL_TEXTURE0 + u);
      glBindTexture(GL_TEXTURE_2D, 0);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glUseProgram(0);
    current_ = next;
  }

  // Stage s starts at float s * kPieces * 4 of the result.
  std::vector<float> Read() {
    std::vector<float> out(4 * kPieces * 4);
    for (int s = 0; s < 4; ++s) {
      glBindTexture(GL_TEXTURE_2D, pairs_[s][current_].texture);
      glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_FLOAT, out.data() + s * kPieces * 4);
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    return out;
  }

 private:
  ffgl::ScreenQuad quad_;
  ffgl::Shader four_, one_;
  GLuint scene_ = 0, field_ = 0, phys_ = 0, motion_ = 0;
  std::array<quor::TargetPair, 4> pairs_;
  GLuint mrt_[2] = {0, 0};
  int current_ = 0;
};

void BM_DebrisSimulation(benchmark::State& state) {
  const bool onePass = state.range(0) != 0;
  SimulationRig rig;
  // Both variants, from the same state, for 30 frames: the same bits or the comparison
  // is void.
  {
    rig.Load(48);
    for (int k = 0; k < 30; ++k) rig.Step(false);
    const std::vector<float> four = rig.Read();
    rig.Load(48);
    for (int k = 0; k < 30; ++k) rig.Step(true);
    const std::vector<float> one = rig.Read();
    // Compares bits, not values: 0 and -0 would count as different.
    if (std::memcmp(four.data(), one.data(), four.size() * sizeof(float)) != 0) {
      state.SkipWithError("the one-pass simulation leaves a different state");
      return;
    }
  }
  // The timed loop starts from the fresh state, and the state then goes on evolving from iteration
  // to iteration.
  rig.Load(48);
  for (auto _ : state) {
    rig.Step(onePass);
    glFinish();
  }
}
BENCHMARK(BM_DebrisSimulation)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The pieces are never stepped here, so the number alive stays constant while timing.
void BM_DebrisDrawing(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  const int alive = static_cast<int>(state.range(2));
  quortest::GLTestContext::Get();
  ffgl::ScreenQuad quad;
  quad.Initialise();
  ffgl::Shader draw;
  if (!draw.Compile(quor::PassVertexShader(), quor::DebrisDrawProgramText())) {
    state.SkipWithError("the drawing program does not compile");
    return;
  }
  quor::RenderTarget output;
  quor::MakeTarget(output, w, h, GL_RGBA8);
  const GLuint scene = MakeTexture(w, h, GL_RGBA8, Filled(w, h, {0.3f, 0.2f, 0.1f, 0.6f}));
  const GLuint atlas = MakeTexture(384, 256, GL_RGBA8, Filled(384, 256, {0.6f, 0.5f, 0.4f, 1.f}));
  const auto pieces = State(alive);
  GLuint stages[4];
  for (int s = 0; s < 4; ++s) stages[s] = MakeTexture(kPieces, 1, GL_RGBA32F, pieces[s]);

  const quor::MaterialPreset& m = quor::kMaterialPresets[0];
  draw.Use();
  const GLuint inputs[6] = {scene, atlas, stages[0], stages[1], stages[2], stages[3]};
  const char* names[6] = {"fxTex", "atlasTex", "s0Tex", "s1Tex", "s2Tex", "s3Tex"};
  for (int u = 0; u < 6; ++u) {
    glActiveTexture(GL_TEXTURE0 + u);
    glBindTexture(GL_TEXTURE_2D, inputs[u]);
    draw.SetInt(names[u], u);
  }
  draw.Set("lastDt", 1.f / 60.f);
  draw.Set("aspect", static_cast<float>(w) / static_cast<float>(h));
  draw.Set("ptime", 3.f);
  quor::SetMaterialUniforms(draw, quor::DebrisStage::Drawing, m);
  glBindFramebuffer(GL_FRAMEBUFFER, output.fbo);
  glViewport(0, 0, w, h);
  for (auto _ : state) {
    quad.Draw();
    glFinish();
  }
  // The total in millions of pixels, which kIsRate divides by the elapsed time: three 1280 x 720
  // iterations count 2.7648.
  state.counters["Mpixel/s"] =
      benchmark::Counter(static_cast<double>(w) * h * static_cast<double>(state.iterations()) / 1e6,
                         benchmark::Counter::kIsRate);

  for (int u = 5; u >= 0; --u) {
    glActiveTexture(GL_TEXTURE0 + u);
    glBindTexture(GL_TEXTURE_2D, 0);
  }
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glUseProgram(0);
  glDeleteTextures(4, stages);
  glDeleteTextures(1, &scene);
  glDeleteTextures(1, &atlas);
  quor::ReleaseTarget(output);
  draw.FreeGLResources();
  quad.Release();
}
// The run with 0 pieces gives the base cost of the pass; 1920 x 1080 has 2.25 times the pixels of
// 1280 x 720.
BENCHMARK(BM_DebrisDrawing)
    ->Args({1280, 720, 0})
    ->Args({1280, 720, 48})
    ->Args({1280, 720, 96})
    ->Args({1920, 1080, 48})
    ->Args({1920, 1080, 96})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace
