// The debris layer part: 96 pieces of the effect's own output thrown off the moving body,
// simulated on the GPU (one texel per piece in four state textures), with an atlas of the
// picture each piece broke off from, drawn and composited into the host's frame buffer.
#pragma once

#include <GL/glew.h>

#include <array>
#include <string>

#include "ffgl/ScreenQuad.h"
#include "ffgl/Shader.h"
#include "framework/FrameState.h"
#include "framework/Params.h"
#include "framework/RenderTargets.h"

namespace quor {

// Everything of the part that is not a GL object; Release resets it in one assignment.
struct DebrisCounters {
  float ptime = 0.f;  // the drawing's own clock, wrapped
  int debrisIndex = 0;
  int debrisWidth = 0, debrisHeight = 0;  // the output size the pieces fly in
  int debrisFrame = 0;
  bool debrisProgramsFailed = false;  // not compiled again until the GL release
};

class DebrisLayer : public DebrisCounters {
 public:
  void Release();

  // Readiness before the main pass: programs, the scene target at the scaled size (which
  // the main pass draws into), particles.
  bool Prepare(const FrameState& frame);
  const RenderTarget* Scene() const { return debrisSceneTarget.Target(); }
  // After the main pass: simulation (from the analysis fields in the frame), atlas and the
  // drawing pass into the host frame buffer.
  void Run(const ffgl::ScreenQuad& quad, const FrameState& frame, const ParamHandles& params, int defaultMaterial,
           float frameDt);

  ffgl::Shader debrisSimProgram, debrisDrawProgram, debrisAtlasProgram, debrisTileProgram;
  RenderTarget debrisTileTarget;  // per tile of the output: the pieces that may touch it
  SharedTargetHandle debrisSceneTarget;
  std::array<TargetPair, 4> debrisParticlePairs;  // one pair per simulation stage
  TargetPair debrisAtlasPair;

 private:
  bool ProgramsReady() const;
  bool CompilePrograms();
  void ReleasePrograms();
  bool TargetsExist() const;
  void ReleaseTargets();
  bool MakeTargets();
};

// The tile pass's fragment text: the drawing text compiled with DEBRIS_TILES.
std::string DebrisTileProgramText();

}  // namespace quor
