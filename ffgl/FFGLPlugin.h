// The plug-in base classes a host talks to through the dispatcher:
// CFFGLPluginManager keeps the parameter table and the input counts,
// CFFGLPlugin adds the host state and the virtual operations of an instance.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ffgl/FFGL.h"
#include "ffgl/HostTime.h"
#include "ffgl/Param.h"

class CFFGLPluginManager {
 public:
  CFFGLPluginManager() = default;
  virtual ~CFFGLPluginManager() = default;
  CFFGLPluginManager(const CFFGLPluginManager&) = delete;
  CFFGLPluginManager& operator=(const CFFGLPluginManager&) = delete;

  unsigned GetNumParams() const { return static_cast<unsigned>(params_.size()); }
  // nullptr for an index past the end.
  ffglqs::Param* GetParamAt(unsigned index) const;
  // First parameter whose whole name equals `name`, byte for byte, in host order.
  std::shared_ptr<ffglqs::Param> GetParam(const std::string& name) const;
  std::shared_ptr<ffglqs::Param> GetParam(const char* name) const;

  int GetMinInputs() const { return minInputs_; }
  int GetMaxInputs() const { return maxInputs_; }

 protected:
  void SetMinInputs(int count) { minInputs_ = count; }
  void SetMaxInputs(int count) { maxInputs_ = count; }
  unsigned AddParamToTable(std::shared_ptr<ffglqs::Param> param);
  const std::vector<std::shared_ptr<ffglqs::Param>>& Params() const { return params_; }

 private:
  std::vector<std::shared_ptr<ffglqs::Param>> params_;
  int minInputs_ = 0;
  int maxInputs_ = 0;
};

class CFFGLPlugin : public CFFGLPluginManager {
 public:
  CFFGLPlugin() = default;
  ~CFFGLPlugin() override = default;

  // Host calls, in slot order.
  virtual FFResult InitGL(const FFGLViewportStruct* viewport) = 0;
  virtual FFResult DeInitGL() = 0;
  virtual const char* GetParameterDisplay(unsigned index);
  virtual FFResult SetFloatParameter(unsigned index, float value);
  virtual FFResult SetTextParameter(unsigned index, const char* value);
  virtual float GetFloatParameter(unsigned index);
  virtual const char* GetTextParameter(unsigned index);
  virtual FFResult ProcessOpenGL(ProcessOpenGLStruct* pGL) = 0;
  virtual FFResult SetTime(double time);
  virtual FFResult SetBeatInfo(float bpm, float barPhase);
  virtual FFResult SetHostInfo(const char* name, const char* version);
  virtual FFResult SetSampleRate(unsigned rate);
  virtual FFResult GetParameterEvents(GetParamEventsStruct* events);
  virtual FFUInt32 GetInputStatus(unsigned index);
  virtual FFResult Connect();
  virtual FFResult Disconnect();
  virtual FFUInt32 GetPluginQuery(unsigned) { return 0; }
  virtual FFResult Resize(const FFGLViewportStruct* viewport);

  // What the host told the instance. Hosts may call SET_TIME, SET_BEATINFO and RESIZE on a
  // control thread while a frame reads them on the output thread, so each is read whole under
  // a lock: read the viewport once per frame (a width and a height from two reads may belong
  // to two resizes).
  FFGLViewportStruct GetViewport() const;
  // Seconds, whichever unit the host sends (see HostTime).
  double GetHostTime() const;
  ffgl::HostTime::Unit GetHostTimeUnit() const;
  float GetBpm() const;
  float GetBarPhase() const;

 protected:
  void StoreViewport(const FFGLViewportStruct& viewport);

 private:
  mutable std::mutex hostStateMutex_;  // guards the four below
  FFGLViewportStruct currentViewport_{0, 0, 0, 0};
  ffgl::HostTime hostTime_;
  float bpm_ = 120.f;
  float barPhase_ = 0.f;
  char displayBuffer_[17] = {};
};
