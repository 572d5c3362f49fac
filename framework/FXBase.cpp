#include "framework/FXBase.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "diagnostics/PerfMonitor.h"
#include "framework/Assembly.h"
#include "framework/gl/RenderScale.h"
#include "framework/gl/SharedProgramCache.h"

namespace quor {

namespace {

// The headings hosts file the framework's parameters under; the effect names its own.
struct ParamGroup {
  const char* name;
  const char* group;
};
const ParamGroup kFrameworkGroups[] = {
    {"Motion_Mode", "Motion"}, {"Motion", "Motion"}, {"Motion_Sens", "Motion"}, {"Motion_Decay", "Motion"},
    {"Studio_3D", "Look"},     {"Inertia", "Look"},
    {"Debris", "Debris"},      {"Collide", "Debris"}, {"Ground", "Debris"},      {"Material", "Debris"},
    {"Edge_Smooth", "Mask"},   {"Scope", "Mask"},     {"Mask_Source", "Mask"},   {"Luma_Key", "Mask"},
    {"Render_Scale", "Output"},
};

}  // namespace

FXBase::FXBase() {
  // Every program of the process goes through the cache, unless a provider of its own is
  // in place already (tests hand out failing programs that way).
  if (ffgl::GetProgramProvider() == nullptr) SharedProgramCache::Install();
  SetMinInputs(1);
  SetMaxInputs(1);
}

FXBase::~FXBase() = default;

// ---------------------------------------------------------------------------------------
// Construction-time operations
// ---------------------------------------------------------------------------------------

void FXBase::AddRange(const char* name, float defaultValue, float min, float max) {
  AddParam(std::make_shared<ffglqs::ParamRange>(name, defaultValue, RangeStruct{min, max}));
}

void FXBase::AddOption(const char* name, std::initializer_list<const char*> labels, unsigned defaultIndex) {
  std::vector<std::string> names(labels.begin(), labels.end());
  AddParam(std::make_shared<ffglqs::ParamOption>(name, std::move(names), defaultIndex));
}

void FXBase::EnableHistory(int depth, float scale, float interval) {
  memory.EnableHistory(std::clamp(depth, 0, 4), scale, interval);  // the object has four slots
}

void FXBase::EnablePre(float scale, double maxPixels, int fixedWidth, int fixedHeight) {
  memory.EnablePre(scale, maxPixels, fixedWidth, fixedHeight);
}

void FXBase::EnableState(float scale, int iterations) {
  memory.EnableState(scale, iterations);
}

void FXBase::BuildEffect(const char* fragmentText, const EffectOptions& options) {
  defaultMaterial = std::clamp(options.defaultMaterial, 0, 9);
  make3D_ = options.make3D;
  const bool make3D = options.make3D;
  if (make3D) mask.EnableRelief();
  const MaskPreset maskPreset = options.maskPreset;
  const std::string text = fragmentText != nullptr ? fragmentText : "";
  const unsigned effectParams = GetNumParams();

  if (!GetParam("Motion_Sens")) {
    AddOption("Motion_Mode", {"No Motion", "Motion"}, 0);
    AddRange("Motion", 1.f, 0.f, 1.f);
    AddRange("Motion_Sens", 0.6f, 0.f, 1.f);
    AddRange("Motion_Decay", 0.92f, 0.f, 0.99f);
    motion.Enable();
  }
  // Effects that move with the body themselves say so by naming it.
  physics.SetGenericInertia(text.find("bodyVel") == std::string::npos && text.find("inertia") == std::string::npos);

  if (make3D) AddRange("Studio_3D", 0.f, 0.f, 1.f);
  AddRange("Debris", 0.35f, 0.f, 1.f);
  AddRange("Collide", 1.f, 0.f, 1.f);
  AddRange("Ground", 1.f, 0.f, 1.f);
  AddOption("Material",
            {"None", "Auto", "Fragment", "Solid", "Leaf Paper", "Water", "Viscous", "Gas Fire", "Light", "Sparks",
             "Sand Dust", "Digital"},
            0);
  AddRange("Edge_Smooth", 0.8f, 0.f, 1.f);
  AddRange("Inertia", 1.f, 0.f, 2.f);
  AddOption("Scope", {"Full Frame", "Person"}, maskPreset == MaskPreset::FullFrame ? 0u : 1u);
  AddOption("Mask_Source", {"Alpha (QuorAlpha)", "Luma Key"}, maskPreset == MaskPreset::PersonLumaKey ? 1u : 0u);
  AddRange("Luma_Key", 0.12f, 0.f, 1.f);
  AddOption("Render_Scale", {"Auto", "Full", "75%", "50%"}, 0);

  for (unsigned i = 0; i < GetNumParams(); ++i) {
    ffglqs::Param* param = GetParamAt(i);
    std::string display = param->GetName();
    std::replace(display.begin(), display.end(), '_', ' ');
    param->SetDisplayName(std::move(display));
  }
  for (unsigned i = effectParams; i < GetNumParams(); ++i) {
    ffglqs::Param* param = GetParamAt(i);
    for (const ParamGroup& g : kFrameworkGroups)
      if (param->GetName() == g.name) param->SetGroup(g.group);
  }

  switches_.genericInertia = physics.GenericInertia();
  switches_.make3D = make3D;
  switches_.motionReveal = motion.RevealEnabled();
  effectText_ = text;
  // The wrapper reads Studio_3D only against its threshold; an effect that reads it too keeps it live.
  studioPinnable_ = switches_.make3D && text.find("Studio_3D") == std::string::npos;
  if (!GetParam(reliefParam_)) reliefParam_.clear();
  SetFragmentShader(AssembleMainText(text, switches_));
  if (memory.Settings().preEnabled) memory.SetPreSource(AssemblePreText(text));
  if (memory.Settings().stateEnabled) memory.SetStateSource(AssembleStateText(text));
  ResolveHandles();
}

void FXBase::ResolveHandles() {
  auto find = [this](const char* name) -> const ffglqs::Param* { return GetParam(name).get(); };
  handles.maskSource = find("Mask_Source");
  handles.scope = find("Scope");
  handles.lumaKey = find("Luma_Key");
  handles.edgeSmooth = find("Edge_Smooth");
  handles.motionMode = find("Motion_Mode");
  handles.motion = find("Motion");
  handles.motionSens = find("Motion_Sens");
  handles.motionDecay = find("Motion_Decay");
  handles.inertia = find("Inertia");
  handles.debris = find("Debris");
  handles.material = find("Material");
  handles.collide = find("Collide");
  handles.ground = find("Ground");
  handles.renderScale = find("Render_Scale");
  handles.delay = find("Delay");
  studio3D_ = find("Studio_3D");
  relief_ = reliefParam_.empty() ? nullptr : find(reliefParam_.c_str());
}

// ---------------------------------------------------------------------------------------
// GL initialisation and release
// ---------------------------------------------------------------------------------------

// Blocks only for what a first frame draws with at any setting: the analysis passes and
// effect memory (the main program itself is compiled by the caller). The rest waits in the
// preparation.
FFResult FXBase::Init() {
  const std::string vertex = PassVertexShader();
  const bool ready = mask.Compile(vertex) && motion.Compile(vertex) && memory.Compile(vertex, *this) &&
                     physics.Compile(vertex);
  if (!ready) return ffgl::FF_FAIL;
  // Every location a frame can ask for is known now: a program first drawn an hour into
  // the show asks GL nothing.
  MainShader().CacheActiveUniforms();
  QueuePreparation();
  firstFrameDrawn_ = false;
  return ffgl::FF_SUCCESS;
}

bool FXBase::VariantReachable(int index) const {
  return (VariantStudioLive(index) || studioPinnable_) && (VariantReliefLive(index) || relief_ != nullptr) &&
         (VariantInertia(index) == kInertiaLive || physics.GenericInertia());
}

std::string FXBase::VariantText(int index) const {
  if (index == kFullVariant) return CompleteFragmentText(GetFragmentShaderCode());
  // Each pin names a uniform whose value, in the frames that choose this variant, makes
  // the full program skip what the pin removes: the picture is the same.
  std::string pins;
  if (!VariantStudioLive(index)) pins += "#define Studio_3D 0.0\n";
  if (!VariantReliefLive(index)) pins += "#define " + reliefParam_ + " 0.0\n";
  if (VariantInertia(index) == kInertiaOff) pins += "#define Inertia 0.0\n";
  if (VariantInertia(index) == kInertiaPre) pins += "#define fxInertiaPre 1.0\n";
  return CompleteFragmentText(AssembleMainText(effectText_, switches_, pins));
}

// The order a performer is most likely to need them in: the variant of the settings at hand,
// the motion reveal, debris, Studio 3D and the inertia switched off or on at that, the
// reduced render scale, then every other variant.
void FXBase::QueuePreparation() {
  preparation_.Clear();
  const std::string vertex = PassVertexShader();
  bool queued[kVariantCount] = {};
  queued[kFullVariant] = true;
  auto addVariant = [&](int index) {
    if (index < 0 || index >= kVariantCount || queued[index] || !VariantReachable(index)) return;
    queued[index] = true;
    preparation_.Add(variants_[static_cast<std::size_t>(index)], GetVertexShaderCode(), VariantText(index), nullptr,
                     true);
  };
  FrameState settings = frame;
  settings.inertia = ParamOr(handles.inertia, 1.f);
  const int now = ChooseVariant(settings);
  addVariant(now);
  motion.QueuePrograms(preparation_, vertex);
  debris.QueuePrograms(preparation_);
  debris.QueueShapeProgram(preparation_, handles, defaultMaterial);
  const bool studio = VariantStudioLive(now), relief = VariantReliefLive(now);
  addVariant(VariantIndex(!studio, relief, VariantInertia(now)));
  addVariant(VariantIndex(studio, relief, kInertiaOff));
  addVariant(VariantIndex(studio, relief, kInertiaLive));
  addVariant(VariantIndex(studio, !relief, VariantInertia(now)));
  output.QueuePrograms(preparation_);
  for (int index = 0; index < kFullVariant; ++index) addVariant(index);
}

// Mirrors the full program's own tests of these uniforms, NaN included.
int FXBase::ChooseVariant(const FrameState& f) const {
  const bool studioLive = !studioPinnable_ || ParamOr(studio3D_, 0.f) > 0.001f;
  const bool reliefLive = relief_ == nullptr || !(relief_->GetValue() <= 0.001f);
  int inertia = kInertiaLive;
  if (physics.GenericInertia()) {
    if (!(f.inertia > 0.f)) {
      inertia = kInertiaOff;
    } else if (f.inertiaPreWanted) {
      inertia = kInertiaPre;
    }
  }
  return VariantIndex(studioLive, reliefLive, inertia);
}

// One call per part: each returns to its just-constructed state, settings kept.
void FXBase::Clean() {
  for (ffgl::Shader& variant : variants_) variant.FreeGLResources();
  frameVariant_ = kFullVariant;
  preparation_.Clear();
  firstFrameDrawn_ = false;
  mask.Release();
  motion.Release();
  physics.Release();
  clock_ = FrameClock{};
  frame.frameDt = clock_.Interval();
  memory.Release();
  debris.Release();
  output.Release();
  diag::PerfReleaseTimestamps(perf);
}

bool FXBase::PrepareAnalysisTargets(int fieldHeight) {
  if (mask.FieldCurrent(kFieldWidth, fieldHeight)) return true;
  const bool made = mask.MakeField(kFieldWidth, fieldHeight) &&
                    (!motion.FieldEnabled() || motion.MakeField(kFieldWidth, fieldHeight)) &&
                    physics.MakeField(kFieldWidth, fieldHeight);
  // A forgotten size makes the next frame run the whole preparation again. New fields
  // start from a first frame: the next interval has no previous time.
  if (!made) mask.ForgetFieldSize();
  if (made) clock_.Restart();
  return made;
}

// ---------------------------------------------------------------------------------------
// The render step
// ---------------------------------------------------------------------------------------

namespace {

bool ValidInput(const ProcessOpenGLStruct* pGL) {
  if (pGL == nullptr || pGL->numInputTextures == 0 || pGL->inputTextures == nullptr) return false;
  const FFGLTextureStruct* input = pGL->inputTextures[0];
  return input != nullptr && input->Handle != 0 && input->Width > 0 && input->Height > 0 &&
         input->HardwareWidth > 0 && input->HardwareHeight > 0;
}

void RestoreViewport(const FrameState& frame) {
  glViewport(frame.viewport[0], frame.viewport[1], frame.viewport[2], frame.viewport[3]);
}

}  // namespace

FFResult FXBase::Render(ProcessOpenGLStruct* pGL) {
  if (!ValidInput(pGL)) return ffgl::FF_FAIL;
  FrameState& f = frame;
  const FFGLTextureStruct& input = *pGL->inputTextures[0];
  f.hostInput = input.Handle;
  f.frameInput = input.Handle;
  f.inputWidth = static_cast<int>(input.Width);
  f.inputHeight = static_cast<int>(input.Height);
  f.inputHardwareWidth = static_cast<int>(input.HardwareWidth);
  f.inputHardwareHeight = static_cast<int>(input.HardwareHeight);
  f.maxU = static_cast<float>(input.Width) / static_cast<float>(input.HardwareWidth);
  f.maxV = static_cast<float>(input.Height) / static_cast<float>(input.HardwareHeight);
  const FFGLViewportStruct viewport = GetViewport();
  f.fieldHeight = FieldHeight(viewport.width, viewport.height);
  f.fieldTexelX = 1.f / static_cast<float>(kFieldWidth);
  f.fieldTexelY = 1.f / static_cast<float>(f.fieldHeight);
  f.hostTime = GetHostTime();
  f.barPhase = GetBarPhase();

  f.frameDt = clock_.Interval();

  if (!PrepareAnalysisTargets(f.fieldHeight)) return ffgl::FF_FAIL;

  // Mask options.
  const bool hasScope = handles.scope != nullptr;
  f.personScope = !hasScope || handles.scope->GetValue() >= 0.5f;
  f.maskMode = ParamOr(handles.maskSource, 0.f);
  if (hasScope && handles.scope->GetValue() < 0.5f) f.maskMode = 2.f;
  f.lumaKey = ParamOr(handles.lumaKey, 0.12f);

  glGetIntegerv(GL_VIEWPORT, f.viewport);
  diag::PerfPoll(perf);
  const int w = f.viewport[2];
  const int h = f.viewport[3];
  f.renderScale = RenderScale(handles.renderScale, w, h);
  ScaledSize(w, h, f.renderScale, f.scaledWidth, f.scaledHeight, f.scaledHeightUnclamped);
  f.inertiaPreWanted = physics.GenericInertia() &&
                       static_cast<double>(f.scaledWidth) * static_cast<double>(f.scaledHeight) >
                           kInertiaPreFieldMultiple * kFieldWidth * static_cast<double>(f.fieldHeight);

  // Bucket 0: edge stabilisation and motion reveal.
  diag::PassTimerHook(0);
  f.edgeSmooth = ParamOr(handles.edgeSmooth, 0.8f);
  f.revealActive = motion.RevealEnabled() && ParamOr(handles.motionMode, 0.f) > 0.5f &&
                   ParamOr(handles.motion, 1.f) > 0.001f;
  // The analysis passes before the interval update smooth with the previous frame's.
  if (!firstFrameDrawn_) ProgramsForFirstFrame(f);
  if (f.revealActive) motion.HurryPrograms(preparation_);
  const StabilisationOutcome section = mask.RunStabilisation(Quad(), f);
  motion.RunReveal(Quad(), f, section, mask.Stabilised(), handles);

  // Bucket 1: the analysis fields.
  diag::PassTimerHook(1);
  mask.RunField(Quad(), f);
  f.maskField = mask.Current();
  // The wrapper relights only while "Studio 3D" is above 0.001, NaN excluded, as here.
  if (make3D_ && ParamOr(studio3D_, 0.f) > 0.001f) mask.RunRelief(Quad(), f);
  if (motion.FieldEnabled()) motion.RunField(Quad(), f, handles);
  f.motionField = motion.FieldEnabled() ? motion.Current() : 0;
  f.frameDt = clock_.Update(f.hostTime);
  f.inertia = ParamOr(handles.inertia, 1.f);
  physics.Run(Quad(), f);
  f.physField = physics.Current();
  if (f.inertiaPreWanted && f.inertia > 0.f && physics.InertiaTarget().Exists()) physics.RunInertiaLowPass(Quad(), f);
  RestoreViewport(f);
  afterAnalysis();

  // Buckets 2 to 4: effect memory.
  diag::PassTimerHook(2);
  if (memory.Settings().historyDepth > 0) memory.RunHistoryCapture(Quad(), f, handles);
  diag::PassTimerHook(3);
  if (memory.Settings().preEnabled) memory.RunPrePass(Quad(), f, *this, barCount + f.barPhase);
  diag::PassTimerHook(4);
  if (memory.Settings().stateEnabled) memory.RunStatePasses(Quad(), f, *this, barCount + f.barPhase);

  // Bucket 5: the output route and the main pass, on the beat clock of this frame.
  diag::PassTimerHook(5);
  if ((lastBarPhase - 0.5f) > f.barPhase) barCount += 1.f;
  lastBarPhase = f.barPhase;
  DrawMainPass(f);

  // Bucket 6: the scaled picture to the host's frame buffer.
  diag::PassTimerHook(6);
  if (f.route == OutputRoute::Scaled) output.Blit(Quad(), f);

  // Bucket 7: debris, whose last pass draws the picture into the host's frame buffer.
  diag::PassTimerHook(7);
  const bool delivered = f.route != OutputRoute::Debris || debris.Run(Quad(), f, handles, defaultMaterial);
  RestoreViewport(f);

  // The programs a later setting may need, after the picture is done; the first frame is
  // left alone so that a new instance shows its picture as soon as it can.
  if (firstFrameDrawn_) preparation_.Step();
  firstFrameDrawn_ = true;
  // A material chosen since: queued after this frame's step, so that the frame that chose it
  // links nothing. The general drawing program draws until the shape's own is ready.
  debris.QueueShapeProgram(preparation_, handles, defaultMaterial);

  diag::PassTimerReport();
  diag::PerfRecord(perf, pluginName_, w, h, f.renderScale);
  // A success tells the host its frame buffer holds the picture.
  return delivered ? ffgl::FF_SUCCESS : ffgl::FF_FAIL;
}

// The first frame draws with what its settings ask for (a host sets them between
// INSTANTIATE_GL and the first frame): it waits for those programs, as an instance made with
// them would, and shows the same picture whichever programs other instances made already.
void FXBase::ProgramsForFirstFrame(const FrameState& f) {
  if (f.revealActive) motion.ProgramsNow(preparation_);
  if (RoundHalfAway(ParamOr(handles.material, 0.f)) != 0 && ParamOr(handles.debris, 0.f) > 0.001f) {
    debris.ProgramsNow(preparation_);
    debris.ShapeProgramNow(preparation_, handles, defaultMaterial);
  }
  if (f.renderScale < 0.999f) output.ProgramsNow(preparation_);
}

const RenderTarget* FXBase::ChooseRoute(FrameState& f) {
  f.route = OutputRoute::Direct;
  const float debrisAmount = ParamOr(handles.debris, 0.f);
  const int material = RoundHalfAway(ParamOr(handles.material, 0.f));
  // A route whose programs are still to come is put ahead in the preparation.
  if (material != 0 && debrisAmount > 0.001f) {
    if (debris.Prepare(f)) {
      f.route = OutputRoute::Debris;
      return debris.Scene();
    }
    debris.HurryPrograms(preparation_);
  }
  if (f.renderScale < 0.999f) {
    const RenderTarget* scaled = output.Acquire(f);
    if (scaled != nullptr) f.route = OutputRoute::Scaled;
    if (scaled == nullptr) output.HurryPrograms(preparation_);
    return scaled;
  }
  return nullptr;
}

void FXBase::DrawMainPass(FrameState& f) {
  const RenderTarget* target = ChooseRoute(f);
  frameVariant_ = ChooseVariant(f);
  if (!MainVariant(frameVariant_).IsReady()) {
    preparation_.Hurry(MainVariant(frameVariant_));
    frameVariant_ = kFullVariant;  // the same picture
  }
  ffgl::Shader& main = FrameShader();

  {
    // Into the route's target (cleared, since the picture may not cover it) or the host's
    // frame buffer, at its viewport.
    Pass pass = target != nullptr ? Pass(Quad(), *target, main) : Pass(Quad(), f.viewport, main);
    if (target != nullptr) pass.ClearTransparent();
    SendDefaultUniforms(main);
    SendParams(main);
    pass.Texture("inputTexture", unit::kInput, f.frameInput);
    main.Set("maxUV", f.maxU, f.maxV);
    main.Set("fieldTexel", f.fieldTexelX, f.fieldTexelY);
    if (target != nullptr) main.Set("resolution", static_cast<float>(target->width), static_cast<float>(target->height));
    pass.Texture("maskField", unit::kMaskField, f.maskField);
    main.Set("beatClock", barCount + f.barPhase);
    if (f.motionField != 0) pass.Texture("motionField", unit::kMotionField, f.motionField);
    pass.Texture("physField", unit::kPhysField, f.physField);
    if (f.inertiaPreWanted) pass.Texture("inertiaField", unit::kInertiaField, physics.InertiaTarget().texture);
    if (physics.GenericInertia()) main.Set("fxInertiaPre", f.inertiaPreWanted ? 1.f : 0.f);
    if (make3D_) pass.Texture("reliefField", unit::kRelief, mask.ReliefTarget().texture);
    if (motion.RevealEnabled()) pass.Texture("revealField", unit::kReveal, motion.RevealTexture());
    memory.BindForMainPass(f, pass);
    beforeMainDraw();
    pass.Draw();
    afterMainDraw();
  }
  RestoreViewport(f);
}

}  // namespace quor
