#include "framework/FXBase.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "diagnostics/PerfMonitor.h"
#include "framework/Assembly.h"
#include "framework/Pass.h"
#include "framework/Passes.h"
#include "framework/RenderScale.h"
#include "framework/SharedProgramCache.h"
#include "quorfx_glsl.h"

namespace quor {

const char* PassVertexShader() { return glsl::pass_vertex_glsl; }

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
  SharedProgramCache::Install();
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
  historyDepth = std::clamp(depth, 0, 4);  // the object has four slots
  historyScale = scale;
  historyInterval = interval;
}

void FXBase::EnablePre(float scale, double maxPixels, int fixedWidth, int fixedHeight) {
  preEnabled = true;
  preScale = scale;
  preMaxPixels = maxPixels;
  preFixedWidth = fixedWidth;
  preFixedHeight = fixedHeight;
}

void FXBase::EnableState(float scale, int iterations) {
  stateEnabled = true;
  stateScale = scale;
  stateIterations = iterations;
}

void FXBase::BuildEffect(const char* fragmentText, int make3D, int defaultMaterialArg, int maskPreset) {
  defaultMaterial = std::clamp(defaultMaterialArg, 0, 9);
  make3D_ = make3D;
  const std::string text = fragmentText != nullptr ? fragmentText : "";
  const unsigned effectParams = GetNumParams();

  if (!GetParam("Motion_Sens")) {
    AddOption("Motion_Mode", {"No Motion", "Motion"}, 0);
    AddRange("Motion", 1.f, 0.f, 1.f);
    AddRange("Motion_Sens", 0.6f, 0.f, 1.f);
    AddRange("Motion_Decay", 0.92f, 0.f, 0.99f);
    motionFieldEnabled = true;
    motionRevealEnabled = true;
  }
  // Effects that move with the body themselves say so by naming it.
  genericInertiaEnabled = text.find("bodyVel") == std::string::npos && text.find("inertia") == std::string::npos;

  if (make3D != 0) AddRange("Studio_3D", 0.f, 0.f, 1.f);
  AddRange("Debris", 0.35f, 0.f, 1.f);
  AddRange("Collide", 1.f, 0.f, 1.f);
  AddRange("Ground", 1.f, 0.f, 1.f);
  AddOption("Material",
            {"None", "Auto", "Fragment", "Solid", "Leaf Paper", "Water", "Viscous", "Gas Fire", "Light", "Sparks",
             "Sand Dust", "Digital"},
            0);
  AddRange("Edge_Smooth", 0.8f, 0.f, 1.f);
  AddRange("Inertia", 1.f, 0.f, 2.f);
  AddOption("Scope", {"Full Frame", "Person"}, maskPreset == 2 ? 0u : 1u);
  AddOption("Mask_Source", {"Alpha (QuorAlpha)", "Luma Key"}, maskPreset == 1 ? 1u : 0u);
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

  AssemblySwitches switches;
  switches.genericInertia = genericInertiaEnabled;
  switches.make3D = make3D != 0;
  switches.motionReveal = motionRevealEnabled;
  SetFragmentShader(AssembleMainText(text, switches));
  if (preEnabled) preSource = AssemblePreText(text);
  if (stateEnabled) stateSource = AssembleStateText(text);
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
}

// ---------------------------------------------------------------------------------------
// GL initialisation and release
// ---------------------------------------------------------------------------------------

FFResult FXBase::Init() {
  const std::string vertex = PassVertexShader();
  if (!maskProgram.Compile(vertex, glsl::mask_glsl)) return ffgl::FF_FAIL;
  if (!blurProgram.Compile(vertex, glsl::blur_glsl)) return ffgl::FF_FAIL;
  if (motionFieldEnabled && !motionProgram.Compile(vertex, glsl::motion_glsl)) return ffgl::FF_FAIL;
  if (stateEnabled && !stateProgram.Compile(GetVertexShaderCode(), CompleteFragmentText(stateSource))) {
    return ffgl::FF_FAIL;
  }
  if (preEnabled && !preProgram.Compile(GetVertexShaderCode(), CompleteFragmentText(preSource))) {
    return ffgl::FF_FAIL;
  }
  if (historyDepth > 0 && !echoCaptureProgram.Compile(vertex, glsl::echo_capture_glsl)) return ffgl::FF_FAIL;
  if (!physProgram.Compile(vertex, glsl::phys_glsl)) return ffgl::FF_FAIL;
  if (!stabProgram.Compile(vertex, glsl::stab_glsl)) return ffgl::FF_FAIL;
  if (!maskSmoothProgram.Compile(vertex, glsl::mask_smooth_glsl)) return ffgl::FF_FAIL;
  if (genericInertiaEnabled && !inertiaProgram.Compile(vertex, glsl::inertia_glsl)) return ffgl::FF_FAIL;

  if (motionRevealEnabled && blackTexture == 0) {
    // What the wrapper reads as the reveal field before any reveal pass has run: nothing moves.
    glGenTextures(1, &blackTexture);
    glBindTexture(GL_TEXTURE_2D, blackTexture);
    const unsigned char black[4] = {0, 0, 0, 0};
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, black);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glBindTexture(GL_TEXTURE_2D, 0);
  }
  return ffgl::FF_SUCCESS;
}

void FXBase::Clean() {
  maskProgram.FreeGLResources();
  blurProgram.FreeGLResources();
  ReleaseTarget(maskTarget);
  ReleaseTarget(maskBlurTarget);
  motionProgram.FreeGLResources();
  ReleasePair(motionFieldPair);
  physProgram.FreeGLResources();
  debrisSimProgram.FreeGLResources();
  stabProgram.FreeGLResources();
  maskSmoothProgram.FreeGLResources();
  revealProgram.FreeGLResources();
  ReleasePair(stabPair);
  ReleasePair(maskFieldPair);
  ReleasePair(revealPair);
  stabWidth = 0;
  stabHeight = 0;
  debrisDrawProgram.FreeGLResources();
  debrisSceneTarget.Release();
  blitProgram.FreeGLResources();
  scaledTarget.Release();
  scaledWidth = 0;
  scaledHeight = 0;
  diag::PerfReleaseTimestamps(perf);
  stabActive = false;
  revealActive = false;
  stateProgram.FreeGLResources();
  echoCaptureProgram.FreeGLResources();
  for (RenderTarget& slot : echoSlots) ReleaseTarget(slot);
  ReleasePair(statePair);
  preProgram.FreeGLResources();
  ReleaseTarget(preTarget);
  echoWidth = echoHeight = 0;
  echoWrite = 0;
  echoLastCapture = -1.0;
  stateWidth = stateHeight = 0;
  stateLastTime = -1.0;
  preWidth = preHeight = 0;
  debrisAtlasProgram.FreeGLResources();
  for (TargetPair& pair : debrisParticlePairs) ReleasePair(pair);
  ReleasePair(debrisAtlasPair);
  debrisWidth = debrisHeight = 0;
  ReleasePair(physPosPair);
  ReleasePair(physVelPair);
  ReleaseTarget(inertiaTarget);
  inertiaProgram.FreeGLResources();
  if (blackTexture != 0) glDeleteTextures(1, &blackTexture);
  blackTexture = 0;
  blitProgramFailed = false;
  revealProgramFailed = false;
  debrisProgramsFailed = false;
  fieldWidth = 0;
  fieldHeight = 0;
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
  f.fieldHeight = FieldHeight(GetViewport().width, GetViewport().height);
  f.fieldTexelX = 1.f / static_cast<float>(kFieldWidth);
  f.fieldTexelY = 1.f / static_cast<float>(f.fieldHeight);
  f.hostTime = GetHostTime();
  f.barPhase = GetBarPhase();

  if (!PrepareAnalysisTargets(*this, kFieldWidth, f.fieldHeight)) return ffgl::FF_FAIL;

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
  f.inertiaPreWanted = genericInertiaEnabled &&
                       static_cast<double>(f.scaledWidth) * static_cast<double>(f.scaledHeight) > kInertiaPrePixels;

  // Bucket 0: edge stabilisation and motion reveal.
  diag::PassTimerHook(0);
  f.edgeSmooth = ParamOr(handles.edgeSmooth, 0.8f);
  f.revealActive = motionRevealEnabled && ParamOr(handles.motionMode, 0.f) > 0.5f &&
                   ParamOr(handles.motion, 1.f) > 0.001f;
  RunStabilisationSection(*this, f);

  // Bucket 1: the analysis fields.
  diag::PassTimerHook(1);
  RunMaskField(*this, f);
  if (motionFieldEnabled) RunMotionField(*this, f);
  UpdateFrameInterval(*this, f);
  f.inertia = ParamOr(handles.inertia, 1.f);
  RunPhysics(*this, f);
  if (f.inertiaPreWanted && f.inertia > 0.f && inertiaTarget.Exists()) RunInertiaLowPass(*this, f);
  RestoreViewport(f);
  afterAnalysis();

  // Buckets 2 to 4: effect memory.
  diag::PassTimerHook(2);
  if (historyDepth > 0) RunHistoryCapture(*this, f);
  diag::PassTimerHook(3);
  if (preEnabled) RunPrePass(*this, f);
  diag::PassTimerHook(4);
  if (stateEnabled) RunStatePasses(*this, f);

  // Bucket 5: the output route and the main pass.
  diag::PassTimerHook(5);
  DrawMainPass(f);

  // Bucket 6: the scaled picture to the host's frame buffer.
  diag::PassTimerHook(6);
  if (f.route == OutputRoute::Scaled) {
    Pass blit(Quad(), f.viewport, blitProgram);
    blit.Texture("src", 0, scaledTarget.Target()->texture);
    blit.Draw();
  }

  // Bucket 7: debris, whose last pass draws the picture into the host's frame buffer.
  diag::PassTimerHook(7);
  if (f.route == OutputRoute::Debris) RunDebris(*this, f);
  RestoreViewport(f);

  diag::PassTimerReport();
  diag::PerfRecord(perf, pluginName_, w, h, f.renderScale);
  return ffgl::FF_SUCCESS;
}

const RenderTarget* FXBase::ChooseRoute(FrameState& f) {
  f.route = OutputRoute::Direct;
  const float debrisAmount = ParamOr(handles.debris, 0.f);
  const int material = RoundHalfAway(ParamOr(handles.material, 0.f));
  if (material != 0 && debrisAmount > 0.001f && PrepareDebris(*this, f)) {
    f.route = OutputRoute::Debris;
    return debrisSceneTarget.Target();
  }
  if (f.renderScale < 0.999f) {
    if (!blitProgram.IsReady() && !blitProgramFailed) {
      if (!blitProgram.Compile(PassVertexShader(), glsl::blit_glsl)) blitProgramFailed = true;
    }
    if (blitProgram.IsReady() && scaledTarget.Acquire(f.scaledWidth, f.scaledHeight)) {
      scaledWidth = f.scaledWidth;
      scaledHeight = f.scaledHeight;
      f.route = OutputRoute::Scaled;
      return scaledTarget.Target();
    }
    scaledWidth = 0;
    scaledHeight = 0;
  }
  return nullptr;
}

void FXBase::DrawMainPass(FrameState& f) {
  const RenderTarget* target = ChooseRoute(f);
  ffgl::Shader& main = MainShader();

  GLint savedDraw = 0;
  GLint savedRead = 0;
  if (target != nullptr) {
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &savedDraw);
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &savedRead);
    glBindFramebuffer(GL_FRAMEBUFFER, target->fbo);
    glViewport(0, 0, target->width, target->height);
    GLfloat clear[4];
    glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
    glClearColor(0.f, 0.f, 0.f, 0.f);
    glClear(GL_COLOR_BUFFER_BIT);
    glClearColor(clear[0], clear[1], clear[2], clear[3]);
  }
  {
    Pass pass(Quad(), f.viewport, main);
    if (target != nullptr) glViewport(0, 0, target->width, target->height);
    pass.Texture("inputTexture", unit::kInput, f.frameInput);
    main.Set("maxUV", f.maxU, f.maxV);
    main.Set("fieldTexel", f.fieldTexelX, f.fieldTexelY);
    if (target != nullptr) main.Set("resolution", static_cast<float>(target->width), static_cast<float>(target->height));
    pass.Texture("maskField", unit::kMaskField, maskFieldPair[maskFieldIndex].texture);
    if ((lastBarPhase - 0.5f) > f.barPhase) barCount += 1.f;
    lastBarPhase = f.barPhase;
    main.Set("beatClock", barCount + f.barPhase);
    if (motionFieldEnabled) pass.Texture("motionField", unit::kMotionField, motionFieldPair[motionFieldIndex].texture);
    pass.Texture("physField", unit::kPhysField, physPosPair[physIndex].texture);
    if (f.inertiaPreWanted) pass.Texture("inertiaField", unit::kInertiaField, inertiaTarget.texture);
    if (genericInertiaEnabled) main.Set("fxInertiaPre", f.inertiaPreWanted ? 1.f : 0.f);
    if (motionRevealEnabled) {
      const RenderTarget& reveal = revealPair[revealIndex];
      pass.Texture("revealField", unit::kReveal, reveal.Exists() ? reveal.texture : blackTexture);
    }
    BindMemoryForMainPass(*this, f, pass);
    beforeMainDraw();
    pass.Draw();
    afterMainDraw();
  }
  if (target != nullptr) {
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(savedDraw));
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(savedRead));
  }
  RestoreViewport(f);
}

}  // namespace quor
