// The debris layer: 96 pieces of the effect's own output thrown off the moving body,
// simulated on the GPU (one texel per piece in four state textures), with an atlas of the
// picture each piece broke off from, drawn and composited into the host's frame buffer.
#include <cmath>

#include "debris/MaterialTable.h"
#include "framework/FXBase.h"
#include "framework/Pass.h"
#include "framework/Passes.h"
#include "quorfx_glsl.h"

namespace quor {
namespace {

constexpr int kSimStages = 4;
constexpr int kAtlasWidth = 384;  // 12 cells of 32 texels
constexpr int kAtlasHeight = 256;  // 8 cells of 32 texels
constexpr float kFallbackAspect = 1.7778f;
constexpr float kPtimeWrap = 4096.f;
constexpr int kSeedPeriod = 9973;
// The frame counter wraps on a multiple of the seed period, so the seed sequence carries
// on without a jump and the counter never overflows.
constexpr int kFrameCounterWrap = kSeedPeriod * 200000;

// Texture units of the three passes.
namespace simUnit {
constexpr GLuint kScene = 0;
constexpr GLuint kStage0 = 1;
constexpr GLuint kStage1 = 2;
constexpr GLuint kStage2 = 3;
constexpr GLuint kPhys = 4;
constexpr GLuint kField = 5;
constexpr GLuint kMotion = 6;
constexpr GLuint kStage3 = 7;
}  // namespace simUnit
namespace atlasUnit {
constexpr GLuint kScene = 0;
constexpr GLuint kPrevAtlas = 1;
constexpr GLuint kStage0 = 2;
constexpr GLuint kStage2 = 3;
}  // namespace atlasUnit
namespace drawUnit {
constexpr GLuint kScene = 0;
constexpr GLuint kAtlas = 1;
constexpr GLuint kStage0 = 2;  // stages 1..3 follow on 3..5
}  // namespace drawUnit

const char* const kStageSamplers[kSimStages] = {"s0Tex", "s1Tex", "s2Tex", "s3Tex"};
constexpr GLuint kSimStageUnits[kSimStages] = {simUnit::kStage0, simUnit::kStage1, simUnit::kStage2,
                                               simUnit::kStage3};

bool ProgramsReady(const FXBase& fx) {
  return fx.debrisSimProgram.IsReady() && fx.debrisAtlasProgram.IsReady() && fx.debrisDrawProgram.IsReady();
}

bool CompilePrograms(FXBase& fx) {
  const std::string vertex = PassVertexShader();
  return fx.debrisSimProgram.Compile(vertex, glsl::debris_sim_glsl) &&
         fx.debrisAtlasProgram.Compile(vertex, glsl::debris_atlas_glsl) &&
         fx.debrisDrawProgram.Compile(vertex, glsl::debris_draw_glsl);
}

bool TargetsExist(const FXBase& fx) {
  for (const TargetPair& pair : fx.debrisParticlePairs) {
    if (!pair[0].Exists() || !pair[1].Exists()) return false;
  }
  return fx.debrisAtlasPair[0].Exists() && fx.debrisAtlasPair[1].Exists();
}

void ReleaseTargets(FXBase& fx) {
  for (TargetPair& pair : fx.debrisParticlePairs) ReleasePair(pair);
  ReleasePair(fx.debrisAtlasPair);
}

// All ten or none: a partial set would pass the existence test of the next frame.
bool MakeTargets(FXBase& fx) {
  ReleaseTargets(fx);
  bool ok = true;
  for (TargetPair& pair : fx.debrisParticlePairs) {
    for (RenderTarget& member : pair) ok = ok && MakeTarget(member, kDebrisPieces, 1, GL_RGBA32F);
  }
  for (RenderTarget& member : fx.debrisAtlasPair) ok = ok && MakeTarget(member, kAtlasWidth, kAtlasHeight, GL_RGBA8);
  if (!ok) {
    ReleaseTargets(fx);
    return false;
  }
  // Every piece starts dead, every cell empty.
  for (const TargetPair& pair : fx.debrisParticlePairs) {
    for (const RenderTarget& member : pair) ClearTarget(member);
  }
  for (const RenderTarget& member : fx.debrisAtlasPair) ClearTarget(member);
  return true;
}

void SetSimulationMaterial(ffgl::Shader& program, const MaterialPreset& row, float collide, float ground) {
  program.Set("mG", row.mG);
  program.Set("mTau", row.mTau);
  program.Set("mInherit", row.mInherit);
  program.Set("mPop", row.mPop);
  program.Set("mSpin", row.mSpin);
  program.Set("mLife", row.mLife);
  program.Set("mSizeMin", row.mSizeMin);
  program.Set("mSizeMax", row.mSizeMax);
  program.Set("mSpawn", row.mSpawn);
  program.Set("mDrip", row.mDrip);
  program.Set("mTurb", row.mTurb);
  program.Set("mSizeBy", row.mSizeBy);
  program.Set("mRest", row.mRest);
  program.Set("mFric", row.mFric);
  program.Set("mCollide", collide * row.mCollide);
  program.Set("mFloor", ground);
}

void SetDrawingMaterial(ffgl::Shader& program, const MaterialPreset& row) {
  program.Set("mLife", row.mLife);
  program.Set("mStretch", row.mStretch);
  program.Set("mExpand", row.mExpand);
  program.Set("mTwinkle", row.mTwinkle);
  program.Set("mAdditive", row.mAdditive);
  program.Set("mQuant", row.mQuant);
  program.Set("mFlutA", row.mFlutA);
  program.Set("mFlutW", row.mFlutW);
  program.SetInt("mShape", row.mShape);
}

}  // namespace

bool PrepareDebris(FXBase& fx, FrameState& frame) {
  const int w = frame.scaledWidth;
  const int h = frame.scaledHeight;
  if (w <= 0 || h <= 0) return false;
  if (!ProgramsReady(fx)) {
    if (fx.debrisProgramsFailed) return false;
    if (!CompilePrograms(fx)) {
      // Not tried again until the next GL release.
      ReleaseDebrisPrograms(fx);
      fx.debrisProgramsFailed = true;
      return false;
    }
  }
  if (!fx.debrisSceneTarget.Acquire(w, h)) return false;
  if (w == fx.debrisWidth && h == fx.debrisHeight && TargetsExist(fx)) return true;
  // A new output size keeps the pieces in flight.
  if (!TargetsExist(fx) && !MakeTargets(fx)) return false;
  fx.debrisWidth = w;
  fx.debrisHeight = h;
  return true;
}

void RunDebris(FXBase& fx, FrameState& frame) {
  const RenderTarget* scene = fx.debrisSceneTarget.Target();
  if (scene == nullptr) return;
  const ParamHandles& params = fx.Handles();

  const float aspect = fx.debrisHeight < 1 ? kFallbackAspect
                                           : static_cast<float>(fx.debrisWidth) / static_cast<float>(fx.debrisHeight);
  const float inertia = ParamOr(params.inertia, 1.f);
  const float amount = ParamOr(params.debris, 0.f);
  const float collide = ParamOr(params.collide, 1.f);
  const float ground = ParamOr(params.ground, 1.f);
  const MaterialPreset& row = kMaterialPresets[MaterialRow(ParamOr(params.material, 0.f), fx.defaultMaterial)];
  const float dt = fx.frameDt;

  const float seed = static_cast<float>((fx.debrisFrame + 1) % kSeedPeriod) * 0.61803f + 1.f;
  fx.debrisFrame = (fx.debrisFrame + 1) % kFrameCounterWrap;
  fx.ptime = std::fmod(fx.ptime + dt, kPtimeWrap);

  const int current = fx.debrisIndex;
  const int next = 1 - current;
  const GLuint sceneTexture = scene->texture;

  // Simulation: one program, four targets; the passes differ only in `stage`.
  {
    Pass pass(fx.Quad(), fx.debrisParticlePairs[0][next], fx.debrisSimProgram);
    ffgl::Shader& sim = pass.Program();
    pass.Texture("fxTex", simUnit::kScene, sceneTexture);
    for (int s = 0; s < kSimStages; ++s) {
      pass.Texture(kStageSamplers[s], kSimStageUnits[s], fx.debrisParticlePairs[s][current].texture);
    }
    const RenderTarget& maskField = fx.maskFieldPair[fx.maskFieldIndex];
    const RenderTarget& motion = fx.motionFieldEnabled ? fx.motionFieldPair[fx.motionFieldIndex] : maskField;
    pass.Texture("physTex", simUnit::kPhys, fx.physPosPair[fx.physIndex].texture);
    pass.Texture("fieldTex", simUnit::kField, maskField.texture);
    pass.Texture("motionTex", simUnit::kMotion, motion.texture);
    sim.Set("useMotion", fx.motionFieldEnabled ? 1.f : 0.f);
    sim.Set("dt", dt);
    sim.Set("amount", amount);
    sim.Set("inertia", inertia);
    sim.Set("seed", seed);
    sim.Set("aspect", aspect);
    SetSimulationMaterial(sim, row, collide, ground);
    for (int s = 0; s < kSimStages; ++s) {
      if (s > 0) glBindFramebuffer(GL_FRAMEBUFFER, fx.debrisParticlePairs[s][next].fbo);
      sim.Set("stage", static_cast<float>(s));
      pass.Draw();
    }
  }

  // Atlas: pieces born this frame take their square of the picture.
  {
    Pass pass(fx.Quad(), fx.debrisAtlasPair[next], fx.debrisAtlasProgram);
    pass.Texture("fxTex", atlasUnit::kScene, sceneTexture);
    pass.Texture("prevAtlas", atlasUnit::kPrevAtlas, fx.debrisAtlasPair[current].texture);
    pass.Texture("s0Tex", atlasUnit::kStage0, fx.debrisParticlePairs[0][next].texture);
    pass.Texture("s2Tex", atlasUnit::kStage2, fx.debrisParticlePairs[2][next].texture);
    pass.Program().Set("aspect", aspect);
    pass.Draw();
  }

  fx.debrisIndex = next;

  // Drawing: the finished picture into the host's frame buffer at the host's viewport.
  {
    Pass pass(fx.Quad(), frame.viewport, fx.debrisDrawProgram);
    ffgl::Shader& draw = pass.Program();
    pass.Texture("fxTex", drawUnit::kScene, sceneTexture);
    pass.Texture("atlasTex", drawUnit::kAtlas, fx.debrisAtlasPair[next].texture);
    for (int s = 0; s < kSimStages; ++s) {
      pass.Texture(kStageSamplers[s], drawUnit::kStage0 + static_cast<GLuint>(s),
                   fx.debrisParticlePairs[s][next].texture);
    }
    draw.Set("lastDt", dt);
    draw.Set("aspect", aspect);
    draw.Set("ptime", fx.ptime);
    SetDrawingMaterial(draw, row);
    pass.Draw();
  }
}

void ReleaseDebrisPrograms(FXBase& fx) {
  fx.debrisSimProgram.FreeGLResources();
  fx.debrisAtlasProgram.FreeGLResources();
  fx.debrisDrawProgram.FreeGLResources();
}

}  // namespace quor
