#include <cmath>
#include <string>

#include "debris/DebrisLayer.h"
#include "debris/MaterialTable.h"
#include "framework/Pass.h"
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
constexpr GLuint kTiles = 6;
}  // namespace drawUnit

// The drawing pass looks up its pieces per tile of this many pixels on a side.
constexpr int kTilePixels = 16;

const char* const kStageSamplers[kSimStages] = {"s0Tex", "s1Tex", "s2Tex", "s3Tex"};
constexpr GLuint kSimStageUnits[kSimStages] = {simUnit::kStage0, simUnit::kStage1, simUnit::kStage2,
                                               simUnit::kStage3};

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

// The drawing text with DEBRIS_TILES defined just below its version line.
std::string DebrisTileProgramText() {
  std::string text = glsl::debris_draw_glsl;
  const std::size_t eol = text.find('\n');
  text.insert(eol == std::string::npos ? text.size() : eol + 1, "#define DEBRIS_TILES\n");
  return text;
}

bool DebrisLayer::ProgramsReady() const {
  return debrisSimProgram.IsReady() && debrisAtlasProgram.IsReady() && debrisDrawProgram.IsReady() &&
         debrisTileProgram.IsReady();
}

bool DebrisLayer::CompilePrograms() {
  const std::string vertex = PassVertexShader();
  return debrisSimProgram.Compile(vertex, glsl::debris_sim_glsl) &&
         debrisAtlasProgram.Compile(vertex, glsl::debris_atlas_glsl) &&
         debrisDrawProgram.Compile(vertex, glsl::debris_draw_glsl) &&
         debrisTileProgram.Compile(vertex, DebrisTileProgramText());
}

void DebrisLayer::ReleasePrograms() {
  debrisSimProgram.FreeGLResources();
  debrisAtlasProgram.FreeGLResources();
  debrisDrawProgram.FreeGLResources();
  debrisTileProgram.FreeGLResources();
}

bool DebrisLayer::TargetsExist() const {
  for (const TargetPair& pair : debrisParticlePairs) {
    if (!pair[0].Exists() || !pair[1].Exists()) return false;
  }
  return debrisAtlasPair[0].Exists() && debrisAtlasPair[1].Exists();
}

void DebrisLayer::ReleaseTargets() {
  for (TargetPair& pair : debrisParticlePairs) ReleasePair(pair);
  ReleasePair(debrisAtlasPair);
}

// All ten or none: a partial set would pass the existence test of the next frame.
bool DebrisLayer::MakeTargets() {
  ReleaseTargets();
  bool ok = true;
  for (TargetPair& pair : debrisParticlePairs) {
    for (RenderTarget& member : pair) ok = ok && MakeTarget(member, kDebrisPieces, 1, GL_RGBA32F);
  }
  for (RenderTarget& member : debrisAtlasPair) ok = ok && MakeTarget(member, kAtlasWidth, kAtlasHeight, GL_RGBA8);
  if (!ok) {
    ReleaseTargets();
    return false;
  }
  // Every piece starts dead, every cell empty.
  for (const TargetPair& pair : debrisParticlePairs) {
    for (const RenderTarget& member : pair) ClearTarget(member);
  }
  for (const RenderTarget& member : debrisAtlasPair) ClearTarget(member);
  return true;
}

void DebrisLayer::Release() {
  ReleasePrograms();
  debrisSceneTarget.Release();
  ReleaseTargets();
  ReleaseTarget(debrisTileTarget);
  static_cast<DebrisCounters&>(*this) = DebrisCounters{};
}

bool DebrisLayer::Prepare(const FrameState& frame) {
  const int w = frame.scaledWidth;
  const int h = frame.scaledHeight;
  if (w <= 0 || h <= 0) return false;
  if (!ProgramsReady()) {
    if (debrisProgramsFailed) return false;
    if (!CompilePrograms()) {
      // Not tried again until the next GL release.
      ReleasePrograms();
      debrisProgramsFailed = true;
      return false;
    }
  }
  if (!debrisSceneTarget.Acquire(w, h)) return false;
  if (w == debrisWidth && h == debrisHeight && TargetsExist()) return true;
  // A new output size keeps the pieces in flight.
  if (!TargetsExist() && !MakeTargets()) return false;
  debrisWidth = w;
  debrisHeight = h;
  return true;
}

void DebrisLayer::Run(const ffgl::ScreenQuad& quad, const FrameState& frame, const ParamHandles& params,
                      int defaultMaterial, float frameDt) {
  const RenderTarget* scene = Scene();
  if (scene == nullptr) return;

  const float aspect = debrisHeight < 1 ? kFallbackAspect
                                           : static_cast<float>(debrisWidth) / static_cast<float>(debrisHeight);
  const float inertia = ParamOr(params.inertia, 1.f);
  const float amount = ParamOr(params.debris, 0.f);
  const float collide = ParamOr(params.collide, 1.f);
  const float ground = ParamOr(params.ground, 1.f);
  const MaterialPreset& row = kMaterialPresets[MaterialRow(ParamOr(params.material, 0.f), defaultMaterial)];
  const float dt = frameDt;

  const float seed = static_cast<float>((debrisFrame + 1) % kSeedPeriod) * 0.61803f + 1.f;
  debrisFrame = (debrisFrame + 1) % kFrameCounterWrap;
  ptime = std::fmod(ptime + dt, kPtimeWrap);

  const int current = debrisIndex;
  const int next = 1 - current;
  const GLuint sceneTexture = scene->texture;

  // Simulation: one program, four targets; the passes differ only in `stage`.
  {
    Pass pass(quad, debrisParticlePairs[0][next], debrisSimProgram);
    ffgl::Shader& sim = pass.Program();
    pass.Texture("fxTex", simUnit::kScene, sceneTexture);
    for (int s = 0; s < kSimStages; ++s) {
      pass.Texture(kStageSamplers[s], kSimStageUnits[s], debrisParticlePairs[s][current].texture);
    }
    const bool useMotion = frame.motionField != 0;
    pass.Texture("physTex", simUnit::kPhys, frame.physField);
    pass.Texture("fieldTex", simUnit::kField, frame.maskField);
    pass.Texture("motionTex", simUnit::kMotion, useMotion ? frame.motionField : frame.maskField);
    sim.Set("useMotion", useMotion ? 1.f : 0.f);
    sim.Set("dt", dt);
    sim.Set("amount", amount);
    sim.Set("inertia", inertia);
    sim.Set("seed", seed);
    sim.Set("aspect", aspect);
    SetSimulationMaterial(sim, row, collide, ground);
    for (int s = 0; s < kSimStages; ++s) {
      if (s > 0) glBindFramebuffer(GL_FRAMEBUFFER, debrisParticlePairs[s][next].fbo);
      sim.Set("stage", static_cast<float>(s));
      pass.Draw();
    }
  }

  // Atlas: pieces born this frame take their square of the picture.
  {
    Pass pass(quad, debrisAtlasPair[next], debrisAtlasProgram);
    pass.Texture("fxTex", atlasUnit::kScene, sceneTexture);
    pass.Texture("prevAtlas", atlasUnit::kPrevAtlas, debrisAtlasPair[current].texture);
    pass.Texture("s0Tex", atlasUnit::kStage0, debrisParticlePairs[0][next].texture);
    pass.Texture("s2Tex", atlasUnit::kStage2, debrisParticlePairs[2][next].texture);
    pass.Program().Set("aspect", aspect);
    pass.Draw();
  }

  debrisIndex = next;

  // Tiles: which pieces may touch each tile of the host's viewport.
  const int tilesX = (frame.viewport[2] + kTilePixels - 1) / kTilePixels;
  const int tilesY = (frame.viewport[3] + kTilePixels - 1) / kTilePixels;
  if (debrisTileTarget.width != tilesX || debrisTileTarget.height != tilesY) {
    ReleaseTarget(debrisTileTarget);
    if (!MakeTarget(debrisTileTarget, tilesX, tilesY, GL_RGBA32F)) ReleaseTarget(debrisTileTarget);
  }
  if (!debrisTileTarget.Exists()) return;
  {
    Pass pass(quad, debrisTileTarget, debrisTileProgram);
    ffgl::Shader& tiles = pass.Program();
    for (int s = 0; s < kSimStages; ++s) {
      pass.Texture(kStageSamplers[s], drawUnit::kStage0 + static_cast<GLuint>(s),
                   debrisParticlePairs[s][next].texture);
    }
    tiles.Set("lastDt", dt);
    tiles.Set("aspect", aspect);
    tiles.Set("tileCount", static_cast<float>(tilesX), static_cast<float>(tilesY));
    SetDrawingMaterial(tiles, row);
    pass.Draw();
  }

  // Drawing: the finished picture into the host's frame buffer at the host's viewport.
  {
    Pass pass(quad, frame.viewport, debrisDrawProgram);
    ffgl::Shader& draw = pass.Program();
    pass.Texture("fxTex", drawUnit::kScene, sceneTexture);
    pass.Texture("atlasTex", drawUnit::kAtlas, debrisAtlasPair[next].texture);
    for (int s = 0; s < kSimStages; ++s) {
      pass.Texture(kStageSamplers[s], drawUnit::kStage0 + static_cast<GLuint>(s),
                   debrisParticlePairs[s][next].texture);
    }
    draw.Set("lastDt", dt);
    draw.Set("aspect", aspect);
    draw.Set("ptime", ptime);
    pass.Texture("tileTex", drawUnit::kTiles, debrisTileTarget.texture);
    draw.Set("tileCount", static_cast<float>(tilesX), static_cast<float>(tilesY));
    SetDrawingMaterial(draw, row);
    pass.Draw();
  }
}

}  // namespace quor
