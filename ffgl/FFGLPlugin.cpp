#include "ffgl/FFGLPlugin.h"

#include <cstdio>
#include <cstring>

ffglqs::Param* CFFGLPluginManager::GetParamAt(unsigned index) const {
  return index < params_.size() ? params_[index].get() : nullptr;
}

std::shared_ptr<ffglqs::Param> CFFGLPluginManager::GetParam(const std::string& name) const {
  for (const auto& param : params_) {
    if (param->GetName() == name) return param;
  }
  return nullptr;
}

std::shared_ptr<ffglqs::Param> CFFGLPluginManager::GetParam(const char* name) const {
  if (name == nullptr) return nullptr;
  for (const auto& param : params_) {
    if (param->GetName() == name) return param;
  }
  return nullptr;
}

unsigned CFFGLPluginManager::AddParamToTable(std::shared_ptr<ffglqs::Param> param) {
  params_.push_back(std::move(param));
  return static_cast<unsigned>(params_.size() - 1);
}

const char* CFFGLPlugin::GetParameterDisplay(unsigned index) {
  const ffglqs::Param* param = GetParamAt(index);
  if (param == nullptr) return nullptr;
  char text[64];
  std::snprintf(text, sizeof(text), "%f", static_cast<double>(param->GetValue()));
  std::memcpy(displayBuffer_, text, 16);
  displayBuffer_[16] = '\0';
  return displayBuffer_;
}

FFResult CFFGLPlugin::SetFloatParameter(unsigned index, float value) {
  ffglqs::Param* param = GetParamAt(index);
  if (param == nullptr) return ffgl::FF_FAIL;
  param->SetValue(value);
  return ffgl::FF_SUCCESS;
}

FFResult CFFGLPlugin::SetTextParameter(unsigned, const char*) { return ffgl::FF_FAIL; }

float CFFGLPlugin::GetFloatParameter(unsigned index) {
  const ffglqs::Param* param = GetParamAt(index);
  return param != nullptr ? param->GetValue() : 0.f;
}

const char* CFFGLPlugin::GetTextParameter(unsigned) { return nullptr; }

FFResult CFFGLPlugin::SetTime(double time) {
  std::lock_guard<std::mutex> lock(hostStateMutex_);
  hostTime_.Read(time);
  return ffgl::FF_SUCCESS;
}

FFResult CFFGLPlugin::SetBeatInfo(float bpm, float barPhase) {
  std::lock_guard<std::mutex> lock(hostStateMutex_);
  bpm_ = bpm;
  barPhase_ = barPhase;
  return ffgl::FF_SUCCESS;
}

FFGLViewportStruct CFFGLPlugin::GetViewport() const {
  std::lock_guard<std::mutex> lock(hostStateMutex_);
  return currentViewport_;
}

double CFFGLPlugin::GetHostTime() const {
  std::lock_guard<std::mutex> lock(hostStateMutex_);
  return hostTime_.Seconds();
}

ffgl::HostTime::Unit CFFGLPlugin::GetHostTimeUnit() const {
  std::lock_guard<std::mutex> lock(hostStateMutex_);
  return hostTime_.GetUnit();
}

float CFFGLPlugin::GetBpm() const {
  std::lock_guard<std::mutex> lock(hostStateMutex_);
  return bpm_;
}

float CFFGLPlugin::GetBarPhase() const {
  std::lock_guard<std::mutex> lock(hostStateMutex_);
  return barPhase_;
}

void CFFGLPlugin::StoreViewport(const FFGLViewportStruct& viewport) {
  std::lock_guard<std::mutex> lock(hostStateMutex_);
  currentViewport_ = viewport;
}

FFResult CFFGLPlugin::SetHostInfo(const char*, const char*) { return ffgl::FF_SUCCESS; }
FFResult CFFGLPlugin::SetSampleRate(unsigned) { return ffgl::FF_SUCCESS; }

FFResult CFFGLPlugin::GetParameterEvents(GetParamEventsStruct* events) {
  if (events == nullptr) return ffgl::FF_FAIL;
  events->numEvents = 0;  // display names are set at construction and never change
  return ffgl::FF_SUCCESS;
}

FFUInt32 CFFGLPlugin::GetInputStatus(unsigned index) {
  return static_cast<int>(index) < GetMaxInputs() ? ffgl::FF_INPUT_INUSE : ffgl::FF_FAIL;
}

FFResult CFFGLPlugin::Connect() { return ffgl::FF_SUCCESS; }
FFResult CFFGLPlugin::Disconnect() { return ffgl::FF_SUCCESS; }

FFResult CFFGLPlugin::Resize(const FFGLViewportStruct* viewport) {
  if (viewport == nullptr) return ffgl::FF_FAIL;
  StoreViewport(*viewport);
  return ffgl::FF_SUCCESS;
}
