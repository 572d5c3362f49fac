#include "framework/FXBase.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "diagnostics/PerfMonitor.h"
#include "framework/Assembly.h"
#include "framework/gl/Pass.h"
#include "framework/gl/RenderScale.h"
#include "framework/gl/SharedProgramCache.h"

namespace quor {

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

void FXBase::AddSpec(const ParamSpec& spec) {
  if (spec.kind == ParamKind::Option) {
    std::vector<std::string> names(spec.labels, spec.labels + spec.labelCount);
    AddParam(std::make_shared<ffglqs::ParamOption>(spec.name, std::move(names), static_cast<unsigned>(spec.def)));
  } else {
    AddParam(std::make_shared<ffglqs::ParamRange>(spec.name, spec.def, RangeStruct{spec.min, spec.max}));
  }
  GetParamAt(GetNumParams() - 1)->SetGroup(spec.group);
}

// The effect's rows before the framework's block, the block, then the effect's rows after
// it: the host indices of the effect's table.
void FXBase::RegisterParams(const EffectOptions& options) {
  const EffectParam* rows = options.params;
  const EffectParam* end = rows + (rows != nullptr ? options.paramCount : 0);
  for (; rows != end && rows->index < options.frameworkIndex; ++rows) AddSpec(rows->spec);
  // An effect with a motion sensitivity of its own has no motion field of the framework's.
  const bool motionBlock = !GetParam(FxParam(Fx::MotionSens).name);
  for (int i = 0; i < kFxBlockRows; ++i) {
    const Fx id = static_cast<Fx>(i);
    ParamSpec spec = FxParam(id);
    if (id <= Fx::MotionDecay && !motionBlock) continue;
    if (id == Fx::Studio3D && !options.make3D) continue;
    if (id == Fx::Material) spec = MaterialParam();
    if (id == Fx::Scope) spec.def = options.maskPreset == MaskPreset::FullFrame ? 0.f : 1.f;
    if (id == Fx::MaskSource) spec.def = options.maskPreset == MaskPreset::PersonLumaKey ? 1.f : 0.f;
    AddSpec(spec);
  }
  if (motionBlock) motion.Enable();
  for (; rows != end; ++rows) AddSpec(rows->spec);
  for (unsigned i = 0; i < GetNumParams(); ++i) {
    ffglqs::Param* param = GetParamAt(i);
    std::string display = param->GetName();
    std::replace(display.begin(), display.end(), '_', ' ');
    param->SetDisplayName(std::move(display));
  }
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
  defaultMaterial = std::clamp(options.defaultMaterial, 0, kMaterialRows - 1);
  if (options.make3D) mask.EnableRelief();
  const std::string text = fragmentText != nullptr ? fragmentText : "";
  RegisterParams(options);
  // Effects that move with the body themselves say so by naming it.
  physics.SetGenericInertia(text.find("bodyVel") == std::string::npos && text.find("inertia") == std::string::npos);

  MainPass::Setup setup;
  setup.effectText = text;
  setup.switches.genericInertia = physics.GenericInertia();
  setup.switches.make3D = options.make3D;
  setup.switches.motionReveal = motion.RevealEnabled();
  // The parameter list is complete: the uniform declarations every effect program starts with are fixed.
  setup.prefix = CompleteFragmentText("");
  setup.vertex = GetVertexShaderCode();
  setup.params = &Params();
  setup.relief = GetParam(reliefParam_).get();
  setup.reliefName = setup.relief != nullptr ? reliefParam_ : "";
  mainPass.Configure(std::move(setup));
  if (memory.Settings().preEnabled) memory.SetPreSource(AssemblePreText(text));
  if (memory.Settings().stateEnabled) memory.SetStateSource(AssembleStateText(text));
  for (int i = 0; i < kFxParamCount; ++i) handles.Resolve(static_cast<Fx>(i), GetParam(kFxParams[i].name).get());
  handles.delay = GetParam("Delay").get();
}

// ---------------------------------------------------------------------------------------
// GL initialisation and release
// ---------------------------------------------------------------------------------------

// Blocks only for what a first frame draws with at any setting: the full main program, the
// analysis passes and effect memory. The rest waits in the preparation.
FFResult FXBase::Init() {
  const std::string vertex = PassVertexShader();
  const bool ready = mainPass.Compile() && mask.Compile(vertex) && motion.Compile(vertex) &&
                     memory.Compile(vertex, GetVertexShaderCode(), CompleteFragmentText("")) &&
                     physics.Compile(vertex);
  if (!ready) return ffgl::FF_FAIL;
  QueuePreparation();
  firstFrameDrawn_ = false;
  return ffgl::FF_SUCCESS;
}

// The order a performer is most likely to need them in: the variant of the settings at hand,
// the motion reveal, debris (with the chosen material's drawing), Studio 3D and the inertia
// switched off or on at that, the reduced render scale, the drawing of every other material
// (Auto's first), then every other variant.
void FXBase::QueuePreparation() {
  preparation_.Clear();
  FrameState settings = frame;
  settings.inertia = handles.Value(Fx::Inertia);
  mainPass.QueueFirst(preparation_, settings, handles);
  motion.QueuePrograms(preparation_, PassVertexShader());
  debris.QueuePrograms(preparation_);
  debris.QueueShapeProgram(preparation_, handles, defaultMaterial);
  mask.QueueWarmUps(preparation_);
  physics.QueueWarmUps(preparation_);
  mainPass.QueueNear(preparation_);
  output.QueuePrograms(preparation_);
  debris.QueueShapePrograms(preparation_, defaultMaterial);
  mainPass.QueueRest(preparation_);
}

// One call per part: each returns to its just-constructed state, settings kept.
void FXBase::Clean() {
  preparation_.Clear();
  firstFrameDrawn_ = false;
  mainPass.Release();
  mask.Release();
  motion.Release();
  physics.Release();
  clock_ = FrameClock{};
  frame = FrameState{};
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

bool FXBase::BeginFrame(const ProcessOpenGLStruct* pGL, FrameState& f) {
  if (!ValidInput(pGL)) return false;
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
  f.hostWidth = viewport.width;
  f.hostHeight = viewport.height;
  f.fieldHeight = FieldHeight(f.hostWidth, f.hostHeight);
  f.fieldTexelX = 1.f / static_cast<float>(kFieldWidth);
  f.fieldTexelY = 1.f / static_cast<float>(f.fieldHeight);
  if (!PrepareAnalysisTargets(f.fieldHeight)) return false;

  // Clocks. The mask and motion passes smooth with the interval measured up to the last frame.
  f.hostTime = GetHostTime();
  f.smoothDt = clock_.Interval();
  f.frameDt = clock_.Update(f.hostTime);
  f.time = GetTime();
  f.deltaTime = GetDeltaTime();
  f.frameCount = GetFrame();
  f.bpm = GetBpm();
  f.barPhase = GetBarPhase();
  f.beatClockBefore = beat_.Bars() + f.barPhase;
  beat_.Advance(f.barPhase);
  f.beatClock = beat_.Bars() + f.barPhase;

  // Sizes of this frame's drawing.
  glGetIntegerv(GL_VIEWPORT, f.viewport);
  const int w = f.viewport[2];
  const int h = f.viewport[3];
  f.renderScale = RenderScale(handles.Get(Fx::RenderScale), w, h);
  ScaledSize(w, h, f.renderScale, f.scaledWidth, f.scaledHeight, f.scaledHeightUnclamped);
  f.inertiaPreWanted = physics.GenericInertia() &&
                       static_cast<double>(f.scaledWidth) * static_cast<double>(f.scaledHeight) >
                           kInertiaPreFieldMultiple * kFieldWidth * static_cast<double>(f.fieldHeight);

  // Parameters, read once with their fallbacks.
  f.personScope = handles.Value(Fx::Scope) >= 0.5f;
  f.maskMode = f.personScope ? handles.Value(Fx::MaskSource) : 2.f;
  f.lumaKey = handles.Value(Fx::LumaKey);
  f.edgeSmooth = handles.Value(Fx::EdgeSmooth);
  f.revealActive = motion.RevealEnabled() && handles.Value(Fx::MotionMode) > 0.5f &&
                   handles.Value(Fx::Motion) > 0.001f;
  f.inertia = handles.Value(Fx::Inertia);
  f.debrisWanted = RoundHalfAway(handles.Value(Fx::Material)) != 0 && handles.Value(Fx::Debris) > 0.001f;
  return true;
}

FFResult FXBase::Render(ProcessOpenGLStruct* pGL) {
  FrameState& f = frame;
  if (!BeginFrame(pGL, f)) return ffgl::FF_FAIL;
  diag::PerfPoll(perf);

  // Bucket 0: edge stabilisation and motion reveal.
  diag::PassTimerHook(0);
  if (!firstFrameDrawn_) ProgramsForFirstFrame(f);
  if (f.revealActive) motion.HurryPrograms(preparation_);
  const StabilisationOutcome section = mask.RunStabilisation(Quad(), f);
  motion.RunReveal(Quad(), f, section, mask.Stabilised(), handles);
  f.revealField = motion.RevealEnabled() ? motion.RevealTexture() : 0;

  // Bucket 1: the analysis fields.
  diag::PassTimerHook(1);
  RunAnalysis(f);
  afterAnalysis();

  // Buckets 2 to 4: effect memory.
  diag::PassTimerHook(2);
  if (memory.Settings().historyDepth > 0) memory.RunHistoryCapture(Quad(), f, handles);
  diag::PassTimerHook(3);
  if (memory.Settings().preEnabled) memory.RunPrePass(Quad(), f, Params());
  diag::PassTimerHook(4);
  if (memory.Settings().stateEnabled) memory.RunStatePasses(Quad(), f, Params());

  // Bucket 5: debris made ready, the output route and the main pass.
  diag::PassTimerHook(5);
  const bool debrisReady = f.debrisWanted && debris.Prepare(f);
  if (f.debrisWanted && !debrisReady) debris.HurryPrograms(preparation_);
  const RenderTarget* target = ChooseRoute(f, debrisReady);
  mainPass.Run(Quad(), f, handles, target, memory, preparation_, *this);

  // Bucket 6: the scaled picture to the host's frame buffer.
  diag::PassTimerHook(6);
  if (f.route == OutputRoute::Scaled) output.Blit(Quad(), f);

  // Bucket 7: debris, whose last pass draws the picture into the host's frame buffer.
  diag::PassTimerHook(7);
  const bool delivered = f.route != OutputRoute::Debris || debris.Run(Quad(), f, handles, defaultMaterial);
  RestoreViewport(f);

  // The programs a later setting may need, after the picture is done; the first frame is
  // left alone so that a new instance shows its picture as soon as it can.
  if (firstFrameDrawn_) {
    preparation_.Step(Quad());
    debris.MakeTargetsAhead(f);
  }
  firstFrameDrawn_ = true;
  // A material chosen since: queued after this frame's step, so that the frame that chose it
  // links nothing. The general drawing program draws until the shape's own is ready.
  debris.QueueShapeProgram(preparation_, handles, defaultMaterial);

  diag::PassTimerReport();
  diag::PerfRecord(perf, pluginName_, f.viewport[2], f.viewport[3], f.renderScale);
  // A success tells the host its frame buffer holds the picture.
  return delivered ? ffgl::FF_SUCCESS : ffgl::FF_FAIL;
}

void FXBase::RunAnalysis(FrameState& f) {
  mask.RunField(Quad(), f);
  f.maskField = mask.Current();
  // The wrapper relights only while "Studio 3D" is above 0.001, NaN excluded, as here.
  if (Make3D() && handles.Value(Fx::Studio3D) > 0.001f) mask.RunRelief(Quad(), f);
  f.reliefField = Make3D() ? mask.ReliefTarget().texture : 0;
  if (motion.FieldEnabled()) motion.RunField(Quad(), f, handles);
  f.motionField = motion.FieldEnabled() ? motion.Current() : 0;
  physics.Run(Quad(), f);
  f.physField = physics.Current();
  if (f.inertiaPreWanted && f.inertia > 0.f && physics.InertiaTarget().Exists()) physics.RunInertiaLowPass(Quad(), f);
  f.inertiaField = f.inertiaPreWanted ? physics.InertiaTarget().texture : 0;
  RestoreViewport(f);
}

// The first frame draws with what its settings ask for (a host sets them between
// INSTANTIATE_GL and the first frame): it waits for those programs, as an instance made with
// them would, and shows the same picture whichever programs other instances made already.
void FXBase::ProgramsForFirstFrame(const FrameState& f) {
  mainPass.FirstFrameProgram(preparation_, f, handles);
  if (f.revealActive) motion.ProgramsNow(preparation_);
  if (f.debrisWanted) {
    debris.ProgramsNow(preparation_);
    debris.ShapeProgramNow(preparation_, handles, defaultMaterial);
  }
  if (f.renderScale < 0.999f) output.ProgramsNow(preparation_);
}

const RenderTarget* FXBase::ChooseRoute(FrameState& f, bool debrisReady) {
  if (debrisReady) {
    f.route = OutputRoute::Debris;
    return debris.Scene();
  }
  if (f.renderScale < 0.999f) {
    if (const RenderTarget* scaled = output.Acquire(f)) {
      f.route = OutputRoute::Scaled;
      return scaled;
    }
    // A route whose programs are still to come is put ahead in the preparation.
    output.HurryPrograms(preparation_);
  }
  f.route = OutputRoute::Direct;
  return nullptr;
}

}  // namespace quor
