#include "analysis/motion/MotionField.h"

#include "analysis/AnalysisCommon.h"
#include "framework/gl/FieldTargets.h"
#include "ffgl/ContextIdentity.h"
#include "framework/gl/Pass.h"
#include "quorfx_analysis_glsl.h"

namespace quor {

bool MotionField::Compile(const std::string& vertex) {
  if (motionFieldEnabled && !motionProgram.Compile(vertex, glsl::motion_glsl)) return false;
  if (motionRevealEnabled && blackTexture == 0) {
    // What the wrapper reads as the reveal field before any reveal pass has run: nothing moves.
    // Filtered, clamped and 3 x 3 (no power of two) as the reveal targets that take its place
    // are: drivers make a program's code for the sampling state it meets (llvmpipe does), so
    // the main program is not made again in the frame Motion is switched on.
    glGenTextures(1, &blackTexture);
    glBindTexture(GL_TEXTURE_2D, blackTexture);
    const unsigned char black[3 * 3 * 4] = {};
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 3, 3, 0, GL_RGBA, GL_UNSIGNED_BYTE, black);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  }
  return true;
}

void MotionField::QueuePrograms(ProgramPreparation& preparation, const std::string& vertex) {
  if (!motionRevealEnabled) return;
  // Both passes read and draw 8-bit targets of the stabilised size.
  const WarmUp rows{GL_RGBA8, {{"curTex", unit::kPassInput0, GL_RGBA8}, {"prevTex", unit::kPassInput1, GL_RGBA8}}};
  const WarmUp reveal{GL_RGBA8, {{"rowsTex", unit::kPassInput0, GL_RGBA8}, {"histTex", unit::kPassInput2, GL_RGBA8}}};
  preparation.Add(revealRowsProgram, vertex, glsl::reveal_rows_glsl, &revealProgramFailed, false, rows);
  preparation.Add(revealProgram, vertex, glsl::reveal_glsl, &revealProgramFailed, false, reveal);
  revealProgramsAwaited = true;
}

void MotionField::ProgramsNow(ProgramPreparation& preparation) const {
  preparation.Now(revealRowsProgram);
  preparation.Now(revealProgram);
}

void MotionField::HurryPrograms(ProgramPreparation& preparation) const {
  preparation.Hurry(revealProgram);
  preparation.Hurry(revealRowsProgram);
}

void MotionField::Release() {
  motionProgram.FreeGLResources();
  revealProgram.FreeGLResources();
  revealRowsProgram.FreeGLResources();
  ReleasePair(motionFieldPair);
  ReleaseRevealTargets();
  if (blackTexture != 0) ffgl::DeleteGLObject(ffgl::GLObjectKind::kTexture, blackTexture);
  blackTexture = 0;
  static_cast<MotionFieldCounters&>(*this) = MotionFieldCounters{};
}

bool MotionField::MakeField(int width, int height) {
  for (RenderTarget& member : motionFieldPair) {
    if (!RemakeFieldTarget(member, width, height)) return false;
    ClearTarget(member);
  }
  motionWarmup = 2;
  return true;
}

GLuint MotionField::RevealTexture() const {
  const RenderTarget& reveal = revealPair[revealIndex];
  return reveal.Exists() ? reveal.texture : blackTexture;
}

void MotionField::ReleaseRevealTargets() {
  ReleasePair(revealPair);
  ReleaseTarget(revealRows);
}

// The programs compile on first need (a failure is remembered until the GL release); the
// pair and the row counts are made at the stabilised size.
bool MotionField::RevealReady(const StabilisedView& stabilised) {
  const bool awaited = revealProgramsAwaited;
  if (!CompileOnFirstNeed(revealRowsProgram, revealProgramFailed, glsl::reveal_rows_glsl, awaited)) return false;
  if (!CompileOnFirstNeed(revealProgram, revealProgramFailed, glsl::reveal_glsl, awaited)) return false;
  if (revealPair[0].Exists() && revealPair[1].Exists() && revealRows.Exists()) return true;
  revealWarmup = 2;
  ReleaseRevealTargets();
  if (!MakeTarget(revealRows, stabilised.width, stabilised.height, GL_RGBA8)) return false;
  return MakeClearedPair(revealPair, stabilised.width, stabilised.height, GL_RGBA8);
}

void MotionField::RunReveal(const ffgl::ScreenQuad& quad, const FrameState& frame, const StabilisationOutcome& section,
                            const StabilisedView& stabilised, const ParamHandles& params) {
  const bool revealWanted = frame.revealActive;
  if (!section.runs) {
    revealActive = false;
    return;
  }
  if (section.restarted || (revealWanted && !revealActive)) revealWarmup = 2;
  revealActive = revealWanted;
  if (section.resized) {
    ReleaseRevealTargets();  // made again, at the new size, when next needed
    revealWarmup = 2;
  }
  if (!section.drawn || !revealWanted || !RevealReady(stabilised)) return;

  const int next = 1 - revealIndex;
  {
    Pass pass(quad, revealRows, revealRowsProgram);
    pass.Texture("curTex", unit::kPassInput0, stabilised.current);
    pass.Texture("prevTex", unit::kPassInput1, stabilised.previous);
    pass.Program().Set("thr", 0.14f - 0.11f * params.Value(Fx::MotionSens));
    pass.Draw();
  }
  {
    Pass pass(quad, revealPair[next], revealProgram);
    pass.Texture("rowsTex", unit::kPassInput0, revealRows.texture);
    pass.Texture("histTex", unit::kPassInput2, revealPair[revealIndex].texture);
    pass.Program().Set("decay", analysis::DecayPerFrame(params.Value(Fx::MotionDecay), frame.smoothDt));
    // The stabilised pair must be warm too: its previous member is what changes are
    // measured against.
    pass.Program().Set("warm", revealWarmup < 1 && stabilised.warm ? 1.f : 0.f);
    pass.Draw();
  }
  revealIndex = next;
  analysis::LowerWarmup(revealWarmup);
}

void MotionField::RunField(const ffgl::ScreenQuad& quad, const FrameState& frame, const ParamHandles& params) {
  const int next = 1 - motionFieldIndex;
  {
    Pass pass(quad, motionFieldPair[next], motionProgram);
    pass.Texture("inputTexture", unit::kPassInput0, frame.frameInput);
    pass.Texture("prevTex", unit::kPassInput1, motionFieldPair[motionFieldIndex].texture);
    pass.Program().Set("maxUV", frame.maxU, frame.maxV);
    pass.Program().Set("fieldTexel", frame.fieldTexelX, frame.fieldTexelY);
    pass.Program().Set("sens", params.Value(Fx::MotionSens));
    pass.Program().Set("decay", analysis::DecayPerFrame(params.Value(Fx::MotionDecay), frame.smoothDt));
    pass.Program().Set("warm", analysis::WarmFlag(motionWarmup));
    pass.Draw();
  }
  motionFieldIndex = next;
  analysis::LowerWarmup(motionWarmup);
}

}  // namespace quor
