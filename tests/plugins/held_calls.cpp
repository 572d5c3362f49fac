// "Held calls": an effect of the host-facing layer alone, whose calls a test can hold open
// (see held_calls.h), for the host-thread cases: an instance removed while another thread is
// inside a call on it, the library deinitialised while an instance is being made, parameters
// set while frames read them. It draws nothing; its frames read its parameters, the host time,
// the beat and the viewport, as an effect's do.
#include "tests/plugins/held_calls.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "ffgl/Dispatch.h"
#include "ffgl/FFGLPlugin.h"
#include "ffgl/Param.h"

namespace {

using namespace quortest;

struct Holds {
  std::mutex mutex;
  std::condition_variable changed;
  int armed = kHoldNothing;
  int heldAt = kHoldNothing;  // where a call waits now
  const void* heldIn = nullptr;
  bool released = false;
  int destroyedInTheirCall = 0;
  int infoDestroyedWhileMaking = 0;
};

Holds& TheHolds() {
  static auto* holds = new Holds();  // calls may still be leaving when the library unloads
  return *holds;
}

// Waits here when the test armed this point. Nothing of the instance is touched afterwards:
// a host that gets this wrong may have deleted it meanwhile.
void HoldAt(int point, const void* instance) {
  Holds& h = TheHolds();
  std::unique_lock<std::mutex> lock(h.mutex);
  if (h.armed != point) return;
  h.armed = kHoldNothing;
  h.heldAt = point;
  h.heldIn = instance;
  h.released = false;
  h.changed.notify_all();
  h.changed.wait_for(lock, std::chrono::seconds(10), [&] { return h.released; });
  h.heldAt = kHoldNothing;
  h.heldIn = nullptr;
}

std::atomic<float> gSink{0.f};  // keeps the frames' reads
std::atomic<int> gTornViewports{0};

class HeldCalls : public CFFGLPlugin {
 public:
  HeldCalls() {
    SetMinInputs(0);
    SetMaxInputs(1);
    AddParamToTable(std::make_shared<ffglqs::ParamRange>("Level", 0.25f, RangeStruct{0.f, 1.f}));
    AddParamToTable(std::make_shared<ffglqs::ParamRange>("Gain", 0.75f, RangeStruct{0.f, 1.f}));
    HoldAt(kHoldConstruction, this);
  }
  ~HeldCalls() override {
    Holds& h = TheHolds();
    std::lock_guard<std::mutex> lock(h.mutex);
    if (h.heldAt != kHoldNothing && h.heldIn == this) ++h.destroyedInTheirCall;
    if (h.heldAt == kHoldConstruction && h.heldIn != this && !hadGL_) ++h.infoDestroyedWhileMaking;
  }

  FFResult InitGL(const FFGLViewportStruct* viewport) override {
    if (viewport != nullptr) StoreViewport(*viewport);
    hadGL_ = true;
    return ffgl::FF_SUCCESS;
  }
  FFResult DeInitGL() override { return ffgl::FF_SUCCESS; }
  FFResult ProcessOpenGL(ProcessOpenGLStruct*) override {
    float sum = 0.f;
    for (unsigned i = 0; i < GetNumParams(); ++i) sum += GetParamAt(i)->GetValue();
    const FFGLViewportStruct viewport = GetViewport();
    if (viewport.width != viewport.height) ++gTornViewports;
    sum += static_cast<float>(GetHostTime()) + GetBpm() + GetBarPhase() + static_cast<float>(viewport.width);
    gSink.store(sum, std::memory_order_relaxed);
    HoldAt(kHoldFrame, this);
    return ffgl::FF_SUCCESS;
  }
  FFResult SetFloatParameter(unsigned index, float value) override {
    const FFResult result = CFFGLPlugin::SetFloatParameter(index, value);
    HoldAt(kHoldSetParameter, this);
    return result;
  }

 private:
  bool hadGL_ = false;
};

CFFGLPlugin* Create() { return new HeldCalls(); }

const ffgl::PluginRegistration& Registration() {
  static const ffgl::PluginRegistration registration{
      &Create, {'Q', 'T', 'H', 'C'}, "Held Calls", ffgl::FF_EFFECT, 2, 1, 1, 0, "", "", nullptr, 0};
  return registration;
}

const HeldCallsControl kControl{
    [](int point) {
      Holds& h = TheHolds();
      std::lock_guard<std::mutex> lock(h.mutex);
      h.armed = point;
    },
    [](int milliseconds) {
      Holds& h = TheHolds();
      std::unique_lock<std::mutex> lock(h.mutex);
      return h.changed.wait_for(lock, std::chrono::milliseconds(milliseconds),
                                [&] { return h.heldAt != kHoldNothing; });
    },
    [] {
      Holds& h = TheHolds();
      std::lock_guard<std::mutex> lock(h.mutex);
      h.released = true;
      h.changed.notify_all();
    },
    [] {
      Holds& h = TheHolds();
      std::lock_guard<std::mutex> lock(h.mutex);
      return h.destroyedInTheirCall;
    },
    [] {
      Holds& h = TheHolds();
      std::lock_guard<std::mutex> lock(h.mutex);
      return h.infoDestroyedWhileMaking;
    },
    [] { return gTornViewports.load(); },
};

}  // namespace

FFGL_PLUGIN_ENTRY(Registration)

FFGL_EXPORT const quortest::HeldCallsControl* QuorHeldCalls() { return &kControl; }
