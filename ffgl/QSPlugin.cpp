#include "ffgl/QSPlugin.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <mutex>

namespace ffglqs {

const char* const kEffectVertexShader =
    "#version 410 core\n"
    "layout(location = 0) in vec4 vPosition;\n"
    "layout(location = 1) in vec2 vUV;\n"
    "uniform vec2 maxUV;\n"
    "out vec2 i_uv;\n"
    "void main()\n"
    "{\n"
    "\tgl_Position = vPosition;\n"
    "\ti_uv = vUV * maxUV;\n"
    "}\n";

namespace {

const char* const kBasePrefix =
    "#version 410 core\n"
    "out vec4 fragColor;\n"
    "uniform vec2 resolution;\n"
    "uniform float time;\n"
    "uniform float deltaTime;\n"
    "uniform int frame;\n"
    "uniform float bpm;\n"
    "uniform float phase;\n";

}  // namespace

bool DemoClockEnabled() {
  static std::once_flag once;
  static bool enabled = false;
  std::call_once(once, [] { enabled = std::getenv("FX_DEMO_CLOCK") != nullptr; });
  return enabled;
}

std::int64_t SystemClockNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

Plugin::Plugin() : clockStart_(SystemClockNanoseconds()) {}
Plugin::~Plugin() = default;

FFResult Plugin::InitGL(const FFGLViewportStruct* viewport) {
  if (viewport == nullptr) return ffgl::FF_FAIL;
  if (!shader_.Compile(vertexShaderCode_, CompleteFragmentText(fragmentShaderCode_))) {
    DeInitGL();
    return ffgl::FF_FAIL;
  }
  if (!quad_.Initialise()) {
    DeInitGL();
    return ffgl::FF_FAIL;
  }
  if (Init() != ffgl::FF_SUCCESS) {
    DeInitGL();
    return ffgl::FF_FAIL;
  }
  StoreViewport(*viewport);
  return ffgl::FF_SUCCESS;
}

FFResult Plugin::DeInitGL() {
  shader_.FreeGLResources();
  quad_.Release();
  Clean();
  return ffgl::FF_SUCCESS;
}

void Plugin::UpdateClock() {
  ++frame_;
  if (DemoClockEnabled()) {
    const float t = static_cast<float>(std::fmod(GetHostTime(), 4096.0));
    float delta = t - lastTime_;
    if (!(delta > 0.f)) delta = 0.f;
    if (delta > 0.25f) delta = 0.25f;
    time_ = t;
    deltaTime_ = delta;
    lastTime_ = t;
  } else {
    const float t = static_cast<float>(SystemClockNanoseconds() - clockStart_) / 1000000.f / 1000.f;
    deltaTime_ = t - lastTime_;
    time_ = t;
    lastTime_ = t;
  }
}

FFResult Plugin::ProcessOpenGL(ProcessOpenGLStruct* pGL) {
  if (!connected_) {
    Connect();
    connected_ = true;
  }
  UpdateClock();
  SendMainUniforms();
  Update();
  return Render(pGL);
}

void Plugin::SendMainUniforms() {
  shader_.Use();
  SendDefaultUniforms(shader_);
  SendParams(shader_);
}

void Plugin::SendDefaultUniforms(ffgl::Shader& shader) {
  const FFGLViewportStruct viewport = GetViewport();
  shader.Set("resolution", static_cast<float>(viewport.width), static_cast<float>(viewport.height));
  shader.Set("time", time_);
  shader.Set("deltaTime", deltaTime_);
  shader.SetInt("frame", frame_);
  shader.Set("bpm", GetBpm());
  shader.Set("phase", GetBarPhase());
}

void Plugin::SendParams(ffgl::Shader& shader) {
  for (const auto& param : Params()) {
    if (param->GetType() == ffgl::FF_TYPE_BUFFER || param->GetType() == ffgl::FF_TYPE_TEXT ||
        param->GetType() == ffgl::FF_TYPE_FILE) {
      continue;
    }
    shader.Set(param->GetName().c_str(), param->GetValue());
  }
}

std::string Plugin::CompleteFragmentText(const std::string& text) const {
  std::string out = kBasePrefix;
  out += KindPrefix();
  const auto& params = Params();
  for (std::size_t i = 0; i < params.size(); ++i) {
    const FFUInt32 type = params[i]->GetType();
    const std::string& name = params[i]->GetName();
    if (type == ffgl::FF_TYPE_BOOLEAN || type == ffgl::FF_TYPE_EVENT) {
      out += "uniform bool " + name + ";\n";
    } else if (type == ffgl::FF_TYPE_RED && i + 2 < params.size() && params[i + 1]->GetType() == ffgl::FF_TYPE_GREEN &&
               params[i + 2]->GetType() == ffgl::FF_TYPE_BLUE) {
      const bool withAlpha = i + 3 < params.size() && params[i + 3]->GetType() == ffgl::FF_TYPE_ALPHA;
      out += (withAlpha ? "uniform vec4 " : "uniform vec3 ") + name + ";\n";
      i += withAlpha ? 3 : 2;
    } else if (type == ffgl::FF_TYPE_BUFFER || type == ffgl::FF_TYPE_TEXT || type == ffgl::FF_TYPE_FILE) {
      continue;
    } else {
      out += "uniform float " + name + ";\n";
    }
  }
  out += text;
  return out;
}

Effect::Effect() {
  SetMinInputs(1);
  SetMaxInputs(1);
  SetVertexShader(kEffectVertexShader);
}

std::string Effect::KindPrefix() const {
  return "in vec2 i_uv;\n"
         "uniform sampler2D inputTexture;\n";
}

}  // namespace ffglqs
