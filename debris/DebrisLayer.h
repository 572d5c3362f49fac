// The debris layer part: 96 pieces of the effect's own output thrown off the moving body,
// simulated on the GPU (one texel per piece in four state textures), with an atlas of the
// picture each piece broke off from, drawn and composited into the host's frame buffer.
#pragma once

#include <GL/glew.h>

#include <array>
#include <string>

#include "debris/MaterialTable.h"
#include "ffgl/ScreenQuad.h"
#include "ffgl/Shader.h"
#include "framework/gl/FrameState.h"
#include "framework/gl/Params.h"
#include "framework/gl/ProgramPreparation.h"
#include "framework/gl/RenderTargets.h"

namespace quor {

// Everything of the part that is not a GL object; Release resets it in one assignment.
struct DebrisCounters {
  float ptime = 0.f;  // the drawing's own clock, wrapped
  int debrisIndex = 0;
  int debrisWidth = 0, debrisHeight = 0;  // the output size the pieces fly in
  int debrisFrame = 0;
  bool debrisProgramsFailed = false;  // not compiled again until the GL release
  bool debrisProgramsAwaited = false;  // the program preparation brings them
  // The drawing programs made for one shape: handed to the preparation, and failed (the
  // general drawing program stands in for a failed one until the GL release).
  std::array<bool, kDebrisShapes> shapeProgramQueued{}, shapeProgramFailed{};
};

class DebrisLayer : private DebrisCounters {
 public:
  void Release();
  // Hands the four programs to the instance's preparation instead of compiling them in the
  // frame debris is switched on.
  void QueuePrograms(ProgramPreparation& preparation);
  // Debris is wanted before its programs are ready: they go first.
  void HurryPrograms(ProgramPreparation& preparation) const;
  // Wanted from the first frame on: made now.
  void ProgramsNow(ProgramPreparation& preparation) const;
  // The drawing program of the chosen material's shape, once per shape until the GL
  // release; the general one draws until it is ready, with the same picture.
  void QueueShapeProgram(ProgramPreparation& preparation, const ParamHandles& params, int defaultMaterial);
  // Every other shape's drawing program, the default material's ("Auto") first: any row of
  // `Material` is one switch away, and the general program draws about half as fast again.
  void QueueShapePrograms(ProgramPreparation& preparation, int defaultMaterial);
  // The same, made now: for what a first frame draws with.
  void ShapeProgramNow(ProgramPreparation& preparation, const ParamHandles& params, int defaultMaterial);

  // The pieces' states, the atlas and the tiles, made in a frame after the programs are
  // ready: under a megabyte at any output size, so the frame debris is switched on in makes
  // only the scene (at the output's size, left to first need). A frame that cannot make them
  // leaves them to the next, or to the first frame that wants debris.
  void MakeTargetsAhead(const FrameState& frame);

  // Readiness before the main pass: programs, the scene target at the scaled size (which
  // the main pass draws into), particles, and the tiles of the host's viewport.
  bool Prepare(const FrameState& frame);
  const RenderTarget* Scene() const { return debrisSceneTarget.Target(); }
  // After the main pass: simulation (from the analysis fields in the frame), atlas and the
  // drawing pass into the host frame buffer. False when the picture did not reach the host's
  // frame buffer (the layer was not prepared this frame).
  bool Run(const ffgl::ScreenQuad& quad, const FrameState& frame, const ParamHandles& params, int defaultMaterial);

  // Read-only views of the part's state.
  const DebrisCounters& Counters() const { return *this; }
  const std::array<TargetPair, 4>& ParticlePairs() const { return debrisParticlePairs; }
  // The current state of the pieces at simulation stage `stage` (0..3): one texel a piece.
  const RenderTarget& ParticleState(int stage) const { return debrisParticlePairs[stage][debrisIndex]; }
  const TargetPair& AtlasPair() const { return debrisAtlasPair; }
  std::array<const ffgl::Shader*, 4> Programs() const {
    return {&debrisSimProgram, &debrisDrawProgram, &debrisAtlasProgram, &debrisTileProgram};
  }

 private:
  ffgl::Shader debrisSimProgram, debrisDrawProgram, debrisAtlasProgram, debrisTileProgram;
  std::array<ffgl::Shader, kDebrisShapes> debrisShapePrograms;
  RenderTarget debrisTileTarget;  // per tile of the output: the pieces that may touch it
  SharedTargetHandle debrisSceneTarget;
  std::array<TargetPair, 4> debrisParticlePairs;  // one pair per simulation stage
  TargetPair debrisAtlasPair;

  // What the passes of one step share.
  struct DebrisStep {
    float aspect = 1.f;
    const MaterialPreset* row = nullptr;
    GLuint sceneTexture = 0;
    int current = 0, next = 1;
  };
  void RunSimulation(const ffgl::ScreenQuad& quad, const FrameState& frame, const ParamHandles& params,
                     const DebrisStep& step, float seed);
  void RunAtlas(const ffgl::ScreenQuad& quad, const DebrisStep& step);
  bool RunTiles(const ffgl::ScreenQuad& quad, const FrameState& frame, const DebrisStep& step);
  bool PrepareTiles(const FrameState& frame);
  void RunDrawing(const ffgl::ScreenQuad& quad, const FrameState& frame, const DebrisStep& step);

  bool ProgramsReady() const;
  bool CompilePrograms();
  void QueueShape(ProgramPreparation& preparation, int shape);
  void ReleasePrograms();
  bool TargetsExist() const;
  void ReleaseTargets();
  bool MakeTargets();
};

// The fragment texts of the drawing, the atlas and the tile pass (the drawing text
// compiled with DEBRIS_TILES), with the limits they share with the C++ code.
std::string DebrisDrawProgramText();
std::string DebrisAtlasProgramText();
std::string DebrisTileProgramText();
// The drawing text with the shape as a constant (an int of DebrisShape).
std::string DebrisShapeProgramText(int shape);

}  // namespace quor
