#include "framework/MainPass.h"

#include <iterator>
#include <limits>
#include <utility>

#include "framework/gl/EffectUniforms.h"
#include "framework/gl/Pass.h"

namespace quor {
namespace {

// The samplers the main pass binds on fixed units, whether or not the program it draws with
// reads them: a variant warmed after a pass drawn with another meets the same textures.
constexpr SamplerUnit kPassSamplers[] = {
    {"inputTexture", unit::kInput},   {"maskField", unit::kMaskField}, {"motionField", unit::kMotionField},
    {"physField", unit::kPhysField},  {"inertiaField", unit::kInertiaField}, {"reliefField", unit::kRelief},
    {"revealField", unit::kReveal},   {"inputMips", unit::kInputMips},
};

}  // namespace

float MainDrawHooks::inputReach(const FrameState&, int, int) const { return std::numeric_limits<float>::infinity(); }

void MainPass::Configure(Setup setup) {
  setup_ = std::move(setup);
  source_ = AssembleMainText(setup_.effectText, setup_.switches);
  // The wrapper reads Studio_3D only against its threshold; an effect that reads it too keeps it live.
  studioPinnable_ = setup_.switches.make3D && setup_.effectText.find("Studio_3D") == std::string::npos;
}

bool MainPass::Compile() {
  if (!full_.Compile(setup_.vertex, setup_.prefix + source_)) return false;
  // Every location a frame can ask for is known now: a program first drawn an hour into
  // the show asks GL nothing.
  full_.CacheActiveUniforms();
  return true;
}

bool MainPass::VariantReachable(int index) const {
  return (VariantStudioLive(index) || studioPinnable_) && (VariantReliefLive(index) || setup_.relief != nullptr) &&
         (VariantInertia(index) == kInertiaLive || setup_.switches.genericInertia);
}

std::string MainPass::VariantText(int index) const {
  if (index == kFullVariant) return setup_.prefix + source_;
  // Each pin names a uniform whose value, in the frames that choose this variant, makes
  // the full program skip what the pin removes: the picture is the same.
  std::string pins;
  if (!VariantStudioLive(index)) pins += "#define Studio_3D 0.0\n";
  if (!VariantReliefLive(index)) pins += "#define " + setup_.reliefName + " 0.0\n";
  if (VariantInertia(index) == kInertiaOff) pins += "#define Inertia 0.0\n";
  if (VariantInertia(index) == kInertiaPre) pins += "#define fxInertiaPre 1.0\n";
  return setup_.prefix + AssembleMainText(setup_.effectText, setup_.switches, pins);
}

// Mirrors the full program's own tests of these uniforms, NaN included.
int MainPass::ChooseVariant(const FrameState& f, const ParamHandles& params) const {
  const bool studioLive = !studioPinnable_ || params.Value(Fx::Studio3D) > 0.001f;
  const bool reliefLive = setup_.relief == nullptr || !(setup_.relief->GetValue() <= 0.001f);
  int inertia = kInertiaLive;
  if (setup_.switches.genericInertia) {
    if (!(f.inertia > 0.f)) {
      inertia = kInertiaOff;
    } else if (f.inertiaPreWanted) {
      inertia = kInertiaPre;
    }
  }
  return VariantIndex(studioLive, reliefLive, inertia);
}

void MainPass::AddVariant(ProgramPreparation& preparation, int index) {
  if (index < 0 || index >= kVariantCount || queued_[index] || !VariantReachable(index)) return;
  queued_[index] = true;
  preparation.Add(variants_[static_cast<std::size_t>(index)], setup_.vertex, VariantText(index), nullptr, true,
                  WarmUp{GL_RGBA8, {}, true});
}

void MainPass::QueueFirst(ProgramPreparation& preparation, const FrameState& settings, const ParamHandles& params) {
  queued_ = {};
  queued_[kFullVariant] = true;
  now_ = ChooseVariant(settings, params);
  AddVariant(preparation, now_);
  // Drawn by the frames whose variant is not ready yet: warm before the first of them.
  preparation.AddWarmUp(full_, WarmUp{GL_RGBA8, {}, true});
}

void MainPass::FirstFrameProgram(ProgramPreparation& preparation, const FrameState& frame,
                                 const ParamHandles& params) {
  const int index = ChooseVariant(frame, params);
  if (index != kFullVariant && queued_[index]) preparation.Now(variants_[static_cast<std::size_t>(index)]);
}

// Studio 3D, the inertia and the relief each switched the other way from the first.
void MainPass::QueueNear(ProgramPreparation& preparation) {
  const int now = now_;
  const bool studio = VariantStudioLive(now), relief = VariantReliefLive(now);
  AddVariant(preparation, VariantIndex(!studio, relief, VariantInertia(now)));
  AddVariant(preparation, VariantIndex(studio, relief, kInertiaOff));
  AddVariant(preparation, VariantIndex(studio, relief, kInertiaLive));
  AddVariant(preparation, VariantIndex(studio, !relief, VariantInertia(now)));
}

void MainPass::QueueRest(ProgramPreparation& preparation) {
  for (int index = 0; index < kFullVariant; ++index) AddVariant(preparation, index);
}

void MainPass::Release() {
  full_.FreeGLResources();
  for (ffgl::Shader& variant : variants_) variant.FreeGLResources();
  queued_ = {};
  frameVariant_ = kFullVariant;
  inputMips_.Release();
}

void MainPass::Run(const ffgl::ScreenQuad& quad, const FrameState& f, const ParamHandles& params,
                   const RenderTarget* target, const EffectMemory& memory, ProgramPreparation& preparation,
                   MainDrawHooks& hooks) {
  frameVariant_ = ChooseVariant(f, params);
  if (!preparation.Usable(Program(frameVariant_))) {
    preparation.Hurry(Program(frameVariant_));
    frameVariant_ = kFullVariant;  // the same picture
  }
  ffgl::Shader& main = FrameProgram();
  const int width = target != nullptr ? target->width : static_cast<int>(f.hostWidth);
  const int height = target != nullptr ? target->height : static_cast<int>(f.hostHeight);
  inputMips_.Prepare(f, main, hooks.inputReach(f, width, height));
  const AssemblySwitches& on = setup_.switches;
  {
    // Into the route's target (cleared, since the picture may not cover it) or the host's
    // frame buffer, at its viewport.
    Pass pass = target != nullptr ? Pass(quad, *target, main) : Pass(quad, f.viewport, main);
    if (target != nullptr) pass.ClearTransparent();
    SendEffectUniforms(main, f, *setup_.params);
    pass.Texture("inputTexture", unit::kInput, f.frameInput);
    main.Set("maxUV", f.maxU, f.maxV);
    main.Set("fieldTexel", f.fieldTexelX, f.fieldTexelY);
    if (target != nullptr) main.Set("resolution", static_cast<float>(target->width), static_cast<float>(target->height));
    pass.Texture("maskField", unit::kMaskField, f.maskField);
    main.Set("beatClock", f.beatClock);
    if (f.motionField != 0) pass.Texture("motionField", unit::kMotionField, f.motionField);
    pass.Texture("physField", unit::kPhysField, f.physField);
    // Read only while fxInertiaPre is 1. Otherwise the physics field stands in, a texture
    // sampled as the low-pass target is (16-bit float, filtered, clamped, no side a power of
    // two): drivers make a program's code for the textures it meets (llvmpipe does), and an
    // empty unit would make the program's code again in the frame the render scale drops.
    pass.Texture("inertiaField", unit::kInertiaField, f.inertiaPreWanted ? f.inertiaField : f.physField);
    if (on.genericInertia) main.Set("fxInertiaPre", f.inertiaPreWanted ? 1.f : 0.f);
    if (on.make3D) pass.Texture("reliefField", unit::kRelief, f.reliefField);
    if (on.motionReveal) pass.Texture("revealField", unit::kReveal, f.revealField);
    memory.BindForMainPass(f, pass);
    inputMips_.Bind(f, pass);
    hooks.beforeMainDraw();
    pass.Draw();
    hooks.afterMainDraw();
    preparation.WarmLike(quad, main, kPassSamplers, std::size(kPassSamplers));
  }
  glViewport(f.viewport[0], f.viewport[1], f.viewport[2], f.viewport[3]);
}

}  // namespace quor
