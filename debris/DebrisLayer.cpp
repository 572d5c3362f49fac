#include <algorithm>
#include <cmath>
#include <string>

#include "debris/DebrisLayer.h"
#include "debris/MaterialTable.h"
#include "framework/gl/Pass.h"
#include "quorfx_debris_glsl.h"

namespace quor {
namespace {

constexpr int kSimStages = 4;
constexpr int kAtlasCell = 32;  // texels on a side of one piece's cell
constexpr int kAtlasWidth = kDebrisAtlasColumns * kAtlasCell;
constexpr int kAtlasHeight = kDebrisAtlasRows * kAtlasCell;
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

const char* const kStageSamplers[kSimStages] = {"s0Tex", "s1Tex", "s2Tex", "s3Tex"};
constexpr GLuint kSimStageUnits[kSimStages] = {simUnit::kStage0, simUnit::kStage1, simUnit::kStage2,
                                               simUnit::kStage3};

// What the passes read and draw into, for their warm-ups: the scene (8-bit, the scaled size),
// the piece states (one texel a piece: 96 x 1), the atlas (384 x 256), the tiles and the
// analysis fields, none of whose sides is a power of two but the states' height and the
// atlas's.
constexpr int kNotPowerOfTwo = 3;
WarmInput StateInput(const char* sampler, GLuint unit) { return {sampler, unit, GL_RGBA32F, kNotPowerOfTwo, 1}; }
WarmInput AtlasInput(const char* sampler, GLuint unit) { return {sampler, unit, GL_RGBA8, kNotPowerOfTwo, 2}; }

WarmUp SimulationWarmUp() {
  WarmUp warm{GL_RGBA32F, {{"fxTex", simUnit::kScene, GL_RGBA8},
                           {"physTex", simUnit::kPhys, GL_RGBA16F},
                           {"fieldTex", simUnit::kField, GL_RGBA16F},
                           {"motionTex", simUnit::kMotion, GL_RGBA16F}}};
  for (int s = 0; s < kSimStages; ++s) warm.inputs.push_back(StateInput(kStageSamplers[s], kSimStageUnits[s]));
  return warm;
}

WarmUp AtlasWarmUp() {
  return WarmUp{GL_RGBA8,
                {{"fxTex", atlasUnit::kScene, GL_RGBA8}, AtlasInput("prevAtlas", atlasUnit::kPrevAtlas),
                 StateInput("s0Tex", atlasUnit::kStage0), StateInput("s2Tex", atlasUnit::kStage2)}};
}

WarmUp TilesWarmUp() {
  WarmUp warm{GL_RGBA32F, {}};
  for (int s = 0; s < kSimStages; ++s) {
    warm.inputs.push_back(StateInput(kStageSamplers[s], drawUnit::kStage0 + static_cast<GLuint>(s)));
  }
  return warm;
}

// Into the host's frame buffer, 8-bit as a host's output is.
WarmUp DrawingWarmUp() {
  WarmUp warm = TilesWarmUp();
  warm.target = GL_RGBA8;
  warm.inputs.push_back({"fxTex", drawUnit::kScene, GL_RGBA8});
  warm.inputs.push_back(AtlasInput("atlasTex", drawUnit::kAtlas));
  warm.inputs.push_back({"tileTex", drawUnit::kTiles, GL_RGBA32F});
  return warm;
}

}  // namespace

std::string DebrisDrawProgramText() { return InsertBelowVersion(glsl::debris_draw_glsl, GlslLimits() + DebrisShapeDefines()); }

std::string DebrisAtlasProgramText() { return InsertBelowVersion(glsl::debris_atlas_glsl, GlslLimits()); }

std::string DebrisTileProgramText() {
  return InsertBelowVersion(glsl::debris_draw_glsl, GlslLimits() + DebrisShapeDefines() + "#define DEBRIS_TILES\n");
}

std::string DebrisShapeProgramText(int shape) {
  return InsertBelowVersion(glsl::debris_draw_glsl, GlslLimits() + DebrisShapeDefines() + "#define FX_DEBRIS_SHAPE " +
                                                        std::to_string(shape) + "\n");
}

bool DebrisLayer::ProgramsReady() const {
  return debrisSimProgram.IsReady() && debrisAtlasProgram.IsReady() && debrisDrawProgram.IsReady() &&
         debrisTileProgram.IsReady();
}

bool DebrisLayer::CompilePrograms() {
  const std::string vertex = PassVertexShader();
  return debrisSimProgram.Compile(vertex, glsl::debris_sim_glsl) &&
         debrisAtlasProgram.Compile(vertex, DebrisAtlasProgramText()) &&
         debrisDrawProgram.Compile(vertex, DebrisDrawProgramText()) &&
         debrisTileProgram.Compile(vertex, DebrisTileProgramText());
}

void DebrisLayer::QueuePrograms(ProgramPreparation& preparation) {
  const std::string vertex = PassVertexShader();
  preparation.Add(debrisSimProgram, vertex, glsl::debris_sim_glsl, &debrisProgramsFailed, false, SimulationWarmUp());
  preparation.Add(debrisAtlasProgram, vertex, DebrisAtlasProgramText(), &debrisProgramsFailed, false, AtlasWarmUp());
  preparation.Add(debrisDrawProgram, vertex, DebrisDrawProgramText(), &debrisProgramsFailed, false, DrawingWarmUp());
  preparation.Add(debrisTileProgram, vertex, DebrisTileProgramText(), &debrisProgramsFailed, false, TilesWarmUp());
  debrisProgramsAwaited = true;
}

void DebrisLayer::ProgramsNow(ProgramPreparation& preparation) const {
  preparation.Now(debrisSimProgram);
  preparation.Now(debrisAtlasProgram);
  preparation.Now(debrisDrawProgram);
  preparation.Now(debrisTileProgram);
}

namespace {

// The shape of the chosen material, or -1 for "None".
int ChosenShape(const ParamHandles& params, int defaultMaterial) {
  const float material = params.Value(Fx::Material);
  if (MaterialOption(material) == 0) return -1;
  const int shape = static_cast<int>(kMaterialPresets[MaterialRow(material, defaultMaterial)].mShape);
  return shape >= 0 && shape < kDebrisShapes ? shape : -1;
}

}  // namespace

void DebrisLayer::QueueShape(ProgramPreparation& preparation, int shape) {
  if (shape < 0 || shape >= kDebrisShapes || shapeProgramQueued[shape]) return;
  shapeProgramQueued[shape] = true;
  preparation.Add(debrisShapePrograms[shape], PassVertexShader(), DebrisShapeProgramText(shape),
                  &shapeProgramFailed[shape], true, DrawingWarmUp());
}

void DebrisLayer::QueueShapeProgram(ProgramPreparation& preparation, const ParamHandles& params,
                                    int defaultMaterial) {
  QueueShape(preparation, ChosenShape(params, defaultMaterial));
}

void DebrisLayer::QueueShapePrograms(ProgramPreparation& preparation, int defaultMaterial) {
  const int autoRow = std::clamp(defaultMaterial, 0, kMaterialRows - 1);
  QueueShape(preparation, static_cast<int>(kMaterialPresets[autoRow].mShape));
  for (const MaterialPreset& row : kMaterialPresets) QueueShape(preparation, static_cast<int>(row.mShape));
}

void DebrisLayer::ShapeProgramNow(ProgramPreparation& preparation, const ParamHandles& params, int defaultMaterial) {
  QueueShapeProgram(preparation, params, defaultMaterial);
  const int shape = ChosenShape(params, defaultMaterial);
  if (shape >= 0) preparation.Now(debrisShapePrograms[shape]);
}

void DebrisLayer::HurryPrograms(ProgramPreparation& preparation) const {
  preparation.Hurry(debrisTileProgram);
  preparation.Hurry(debrisDrawProgram);
  preparation.Hurry(debrisAtlasProgram);
  preparation.Hurry(debrisSimProgram);
}

void DebrisLayer::ReleasePrograms() {
  debrisSimProgram.FreeGLResources();
  debrisAtlasProgram.FreeGLResources();
  debrisDrawProgram.FreeGLResources();
  debrisTileProgram.FreeGLResources();
  for (ffgl::Shader& program : debrisShapePrograms) program.FreeGLResources();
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
  if (debrisProgramsFailed) {
    // A set that failed is released whole, as when it is compiled here.
    ReleasePrograms();
    return false;
  }
  if (!ProgramsReady()) {
    if (debrisProgramsAwaited) return false;
    if (!CompilePrograms()) {
      // Not tried again until the next GL release.
      ReleasePrograms();
      debrisProgramsFailed = true;
      return false;
    }
  }
  if (!debrisSceneTarget.Acquire(w, h)) return false;
  if (w != debrisWidth || h != debrisHeight || !TargetsExist()) {
    // A new output size keeps the pieces in flight.
    if (!TargetsExist() && !MakeTargets()) return false;
    debrisWidth = w;
    debrisHeight = h;
  }
  // Made here, before the main pass picks its target: without the tiles the drawing pass
  // cannot bring the scene to the host, and the frame must take another route.
  return PrepareTiles(frame);
}

void DebrisLayer::MakeTargetsAhead(const FrameState& frame) {
  if (debrisProgramsFailed || !ProgramsReady()) return;
  if (!TargetsExist() && !MakeTargets()) return;
  PrepareTiles(frame);
}

bool DebrisLayer::PrepareTiles(const FrameState& frame) {
  const int tilesX = (frame.viewport[2] + kDebrisTilePixels - 1) / kDebrisTilePixels;
  const int tilesY = (frame.viewport[3] + kDebrisTilePixels - 1) / kDebrisTilePixels;
  if (debrisTileTarget.Exists() && debrisTileTarget.width == tilesX && debrisTileTarget.height == tilesY) return true;
  ReleaseTarget(debrisTileTarget);
  return MakeTarget(debrisTileTarget, tilesX, tilesY, GL_RGBA32F);
}

bool DebrisLayer::Run(const ffgl::ScreenQuad& quad, const FrameState& frame, const ParamHandles& params,
                      int defaultMaterial) {
  const RenderTarget* scene = Scene();
  if (scene == nullptr) return false;

  DebrisStep step;
  step.aspect = debrisHeight < 1 ? kFallbackAspect : static_cast<float>(debrisWidth) / static_cast<float>(debrisHeight);
  step.row = &kMaterialPresets[MaterialRow(params.Value(Fx::Material), defaultMaterial)];
  step.sceneTexture = scene->texture;
  step.current = debrisIndex;
  step.next = 1 - debrisIndex;

  const float seed = static_cast<float>((debrisFrame + 1) % kSeedPeriod) * 0.61803f + 1.f;
  debrisFrame = (debrisFrame + 1) % kFrameCounterWrap;
  ptime = std::fmod(ptime + frame.frameDt, kPtimeWrap);

  RunSimulation(quad, frame, params, step, seed);
  RunAtlas(quad, step);
  debrisIndex = step.next;
  if (!RunTiles(quad, frame, step)) return false;
  RunDrawing(quad, frame, step);
  return true;
}

// Simulation: one program, four targets; the passes differ only in `stage`.
void DebrisLayer::RunSimulation(const ffgl::ScreenQuad& quad, const FrameState& frame, const ParamHandles& params,
                                const DebrisStep& step, float seed) {
  Pass pass(quad, debrisParticlePairs[0][step.next], debrisSimProgram);
  ffgl::Shader& sim = pass.Program();
  pass.Texture("fxTex", simUnit::kScene, step.sceneTexture);
  for (int s = 0; s < kSimStages; ++s) {
    pass.Texture(kStageSamplers[s], kSimStageUnits[s], debrisParticlePairs[s][step.current].texture);
  }
  const bool useMotion = frame.motionField != 0;
  pass.Texture("physTex", simUnit::kPhys, frame.physField);
  pass.Texture("fieldTex", simUnit::kField, frame.maskField);
  pass.Texture("motionTex", simUnit::kMotion, useMotion ? frame.motionField : frame.maskField);
  sim.Set("useMotion", useMotion ? 1.f : 0.f);
  sim.Set("dt", frame.frameDt);
  sim.Set("amount", params.Value(Fx::Debris));
  sim.Set("inertia", frame.inertia);
  sim.Set("seed", seed);
  sim.Set("aspect", step.aspect);
  SetMaterialUniforms(sim, DebrisStage::Simulation, *step.row, params.Value(Fx::Collide), params.Value(Fx::Ground));
  for (int s = 0; s < kSimStages; ++s) {
    if (s > 0) glBindFramebuffer(GL_FRAMEBUFFER, debrisParticlePairs[s][step.next].fbo);
    sim.Set("stage", static_cast<float>(s));
    pass.Draw();
  }
}

// Atlas: pieces born this frame take their square of the picture.
void DebrisLayer::RunAtlas(const ffgl::ScreenQuad& quad, const DebrisStep& step) {
  Pass pass(quad, debrisAtlasPair[step.next], debrisAtlasProgram);
  pass.Texture("fxTex", atlasUnit::kScene, step.sceneTexture);
  pass.Texture("prevAtlas", atlasUnit::kPrevAtlas, debrisAtlasPair[step.current].texture);
  pass.Texture("s0Tex", atlasUnit::kStage0, debrisParticlePairs[0][step.next].texture);
  pass.Texture("s2Tex", atlasUnit::kStage2, debrisParticlePairs[2][step.next].texture);
  pass.Program().Set("aspect", step.aspect);
  pass.Draw();
}

// Tiles: which pieces may touch each tile of the host's viewport. False without the tile
// target that Prepare makes.
bool DebrisLayer::RunTiles(const ffgl::ScreenQuad& quad, const FrameState& frame, const DebrisStep& step) {
  if (!debrisTileTarget.Exists()) return false;
  const int tilesX = debrisTileTarget.width;
  const int tilesY = debrisTileTarget.height;
  Pass pass(quad, debrisTileTarget, debrisTileProgram);
  ffgl::Shader& tiles = pass.Program();
  for (int s = 0; s < kSimStages; ++s) {
    pass.Texture(kStageSamplers[s], drawUnit::kStage0 + static_cast<GLuint>(s),
                 debrisParticlePairs[s][step.next].texture);
  }
  tiles.Set("lastDt", frame.frameDt);
  tiles.Set("aspect", step.aspect);
  tiles.Set("tileCount", static_cast<float>(tilesX), static_cast<float>(tilesY));
  SetMaterialUniforms(tiles, DebrisStage::Drawing, *step.row);
  pass.Draw();
  return true;
}

// Drawing: the finished picture into the host's frame buffer at the host's viewport.
void DebrisLayer::RunDrawing(const ffgl::ScreenQuad& quad, const FrameState& frame, const DebrisStep& step) {
  const int shape = static_cast<int>(step.row->mShape);
  const bool shaped = shape >= 0 && shape < kDebrisShapes && !shapeProgramFailed[shape] &&
                      debrisShapePrograms[shape].IsReady();
  Pass pass(quad, frame.viewport, shaped ? debrisShapePrograms[shape] : debrisDrawProgram);
  ffgl::Shader& draw = pass.Program();
  pass.Texture("fxTex", drawUnit::kScene, step.sceneTexture);
  pass.Texture("atlasTex", drawUnit::kAtlas, debrisAtlasPair[step.next].texture);
  for (int s = 0; s < kSimStages; ++s) {
    pass.Texture(kStageSamplers[s], drawUnit::kStage0 + static_cast<GLuint>(s),
                 debrisParticlePairs[s][step.next].texture);
  }
  draw.Set("lastDt", frame.frameDt);
  draw.Set("aspect", step.aspect);
  draw.Set("ptime", ptime);
  pass.Texture("tileTex", drawUnit::kTiles, debrisTileTarget.texture);
  draw.Set("tileCount", static_cast<float>(debrisTileTarget.width), static_cast<float>(debrisTileTarget.height));
  SetMaterialUniforms(draw, DebrisStage::Drawing, *step.row);
  pass.Draw();
}

}  // namespace quor
