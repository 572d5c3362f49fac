// Quick-start plug-in classes: parameters declared by name, fragment texts completed with
// the standard prefix (the standard uniforms and one per parameter), the screen quad and the
// effect's clock. The programs themselves belong to the plug-in built on it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ffgl/FFGLPlugin.h"
#include "ffgl/ScreenQuad.h"
#include "ffgl/Shader.h"

namespace ffglqs {

class Plugin : public CFFGLPlugin {
 public:
  Plugin();
  ~Plugin() override;

  FFResult InitGL(const FFGLViewportStruct* viewport) override;
  FFResult DeInitGL() override;
  FFResult ProcessOpenGL(ProcessOpenGLStruct* pGL) override;

  // Framework hooks: GL initialisation after the quad exists, a per-frame update, the
  // render, and GL clean-up before the quad goes.
  virtual FFResult Init() { return ffgl::FF_SUCCESS; }
  virtual void Update() {}
  virtual FFResult Render(ProcessOpenGLStruct* pGL) = 0;
  virtual void Clean() {}

  // A fragment text completed for compiling: standard prefix, the kind's lines and one
  // uniform declaration per parameter, then the text.
  std::string CompleteFragmentText(const std::string& text) const;
  const std::string& GetVertexShaderCode() const { return vertexShaderCode_; }

  float GetTime() const { return time_; }
  float GetDeltaTime() const { return deltaTime_; }
  std::int32_t GetFrame() const { return frame_; }

  ffgl::ScreenQuad& Quad() { return quad_; }

  // The clock update run at the start of every process call (public for tests).
  void UpdateClock();

 protected:
  unsigned AddParam(std::shared_ptr<Param> param) { return AddParamToTable(std::move(param)); }
  void SetVertexShader(std::string text) { vertexShaderCode_ = std::move(text); }
  // Lines added after the standard prefix by the plug-in kind (an effect declares its
  // texture coordinate and input sampler).
  virtual std::string KindPrefix() const { return std::string(); }

 private:
  ffgl::ScreenQuad quad_;
  std::string vertexShaderCode_;
  bool connected_ = false;

  std::int64_t clockStart_ = 0;
  float time_ = 0.f;
  float deltaTime_ = 0.f;
  float lastTime_ = 0.f;
  std::int32_t frame_ = 0;
};

class Effect : public Plugin {
 public:
  Effect();

 protected:
  std::string KindPrefix() const override;
};

// Whether "FX_DEMO_CLOCK" exists in the environment, decided once per process.
bool DemoClockEnabled();
// Nanoseconds of the system clock.
std::int64_t SystemClockNanoseconds();

// The vertex stage every effect program is compiled with: i_uv = vUV * maxUV.
extern const char* const kEffectVertexShader;

}  // namespace ffglqs
