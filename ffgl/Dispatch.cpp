#include "ffgl/Dispatch.h"

#include <GL/glew.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "ffgl/ContextIdentity.h"
#include "ffgl/ParamQueries.h"
#include "ffgl/Platform.h"
#include "ffgl/QSPlugin.h"
#include "ffgl/ScopedBindings.h"
#include "ffgl/Thumbnail.h"

namespace ffgl {
using namespace answer;
namespace {

std::atomic<FFGLLogFunc> gLogCallback{nullptr};

// An instance made by INSTANTIATE_GL, with the context it lives in.
struct LiveRecord {
  CFFGLPlugin* instance;
  ContextId context;
  int calls = 0;         // calls inside the instance now; changed under the list's lock
  bool leaving = false;  // taken out of the list: its deletion waits for `calls` to drop
};

// Library-wide state of one plug-in library (each library links its own copy). Hosts with
// several outputs may call from several threads at once, each in its own context: the lock
// guards the list and the info instance, never a call into an instance, so that one output's
// instantiation (shader compiles) does not stall another output's frames. A host may also
// remove an instance on one thread while another thread is inside a call on it: every call
// holds its instance (CallHold), and the removal waits until the last hold is gone.
struct LibraryState {
  std::mutex mutex;
  std::condition_variable callLeft;            // a call left an instance that is leaving
  std::shared_ptr<CFFGLPlugin> infoInstance;  // answers parameter queries; never gets GL
  std::vector<std::unique_ptr<LiveRecord>> instances;  // not yet destroyed
  PluginInfoStruct info{};
  PluginExtendedInfoStruct extendedInfo{};
  std::once_flag infoFilled;
  std::optional<Thumbnail> thumbnail;  // decoded when a host first asks, under the lock
};

LibraryState& State() {
  static LibraryState state;
  return state;
}

// One call's hold on the live instance it names; empty when the id names none (never made,
// already destroyed, or being destroyed). Taken and given back under the list's lock.
class CallHold {
 public:
  CallHold() = default;
  explicit CallHold(FFInstanceID id) {
    if (id == nullptr) return;
    LibraryState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    for (const auto& record : state.instances) {
      if (record->instance == static_cast<CFFGLPlugin*>(id)) {
        ++record->calls;
        record_ = record.get();
        return;
      }
    }
  }
  ~CallHold() {
    if (record_ == nullptr) return;
    LibraryState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    --record_->calls;
    if (record_->leaving) state.callLeft.notify_all();
  }
  CallHold(CallHold&& other) noexcept : record_(other.record_) { other.record_ = nullptr; }
  CallHold(const CallHold&) = delete;
  CallHold& operator=(const CallHold&) = delete;
  CallHold& operator=(CallHold&&) = delete;

  LiveRecord* Record() const { return record_; }
  CFFGLPlugin* Instance() const { return record_ != nullptr ? record_->instance : nullptr; }
  // The removal took the record over: nothing is left to give back.
  void Forget() { record_ = nullptr; }

 private:
  LiveRecord* record_ = nullptr;
};

float FloatInput(FFMixed input) {
  float value = 0.f;
  std::memcpy(&value, &input.UIntValue, sizeof(value));
  return value;
}

void FillInfoOnce(const PluginRegistration& reg) {
  LibraryState& state = State();
  PluginInfoStruct& info = state.info;
  info.APIMajorVersion = reg.apiMajor;
  info.APIMinorVersion = reg.apiMinor;
  std::memcpy(info.PluginUniqueID, reg.uniqueId, 4);
  std::memset(info.PluginName, 0, sizeof(info.PluginName));
  if (reg.name != nullptr) std::memcpy(info.PluginName, reg.name, std::min<std::size_t>(std::strlen(reg.name), 16));
  info.PluginType = reg.type;
  PluginExtendedInfoStruct& ext = state.extendedInfo;
  ext.PluginMajorVersion = reg.pluginMajor;
  ext.PluginMinorVersion = reg.pluginMinor;
  ext.Description = reg.description;
  ext.About = reg.about;
  ext.FreeFrameExtendedDataSize = 0;
  ext.FreeFrameExtendedDataBlock = nullptr;
}

// Shared with the caller: a DEINITIALISE on another thread drops the library's reference, and
// the instance goes when the last caller is done with it.
std::shared_ptr<CFFGLPlugin> InfoInstance(const PluginRegistration& reg) {
  LibraryState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  if (!state.infoInstance) state.infoInstance.reset(reg.factory());
  return state.infoInstance;
}

// The plug-in a query of scope "instance or global" asks: the named instance if it is alive
// (held for the call), else the info instance. A non-null id that names no live instance is
// refused.
struct QueryTarget {
  CallHold hold;
  std::shared_ptr<CFFGLPlugin> info;
  CFFGLPlugin* Get() const { return info ? info.get() : hold.Instance(); }
};

QueryTarget InstanceOrInfo(const PluginRegistration& reg, FFInstanceID id) {
  if (id != nullptr) return QueryTarget{CallHold(id), nullptr};
  return QueryTarget{CallHold(), InfoInstance(reg)};
}

// A working instance with the default parameter values and its GL initialised, or none.
std::unique_ptr<CFFGLPlugin> MakeInstance(const PluginRegistration& reg, const FFGLViewportStruct* viewport) {
  const std::shared_ptr<CFFGLPlugin> info = InfoInstance(reg);
  if (info == nullptr) return nullptr;
  std::unique_ptr<CFFGLPlugin> instance(reg.factory());
  if (!instance) return nullptr;
  for (unsigned i = 0; i < info->GetNumParams(); ++i) {
    if (instance->SetFloatParameter(i, info->GetParamAt(i)->GetDefault()) != FF_SUCCESS) return nullptr;
  }
  if (instance->InitGL(viewport) != FF_SUCCESS) return nullptr;  // InitGL cleans up after itself
  return instance;
}

FFMixed Instantiate(const PluginRegistration& reg, const FFGLViewportStruct* viewport) {
  if (viewport == nullptr) return kFail;
  // The context's identity is checked with GL calls: the entry points must be loaded first
  // (the Windows DLL carries its own loader, empty until its first instantiation).
  if (platform::CurrentGLContext() == nullptr || !platform::InitGLLoader()) return kFail;
  std::unique_ptr<CFFGLPlugin> instance;
  ContextId context = 0;
  {
    // Guarded from the context check on: it may make the context's marker.
    HostStateGuard guard;
    context = ConfirmCurrentContext();
    if (context == 0) return kFail;
    // The marker lives while an instance does; one that is refused takes it along, so that
    // nothing of ours stays in a context the host may never instantiate us in again.
    RetainContext(context);
    instance = MakeInstance(reg, viewport);
    if (!instance) {
      ReleaseContext(context);
      return kFail;
    }
  }
  auto record = std::make_unique<LiveRecord>();
  record->instance = instance.get();
  record->context = context;
  LibraryState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.instances.push_back(std::move(record));
  return Pointer(instance.release());
}

// Takes the instance out of the list, so that no new call finds it, and waits for the calls
// inside it (on other threads) to leave; then releases and deletes it.
FFMixed Deinstantiate(CallHold& hold) {
  std::unique_ptr<LiveRecord> record;
  {
    LibraryState& state = State();
    std::unique_lock<std::mutex> lock(state.mutex);
    auto& instances = state.instances;
    const auto it = std::find_if(instances.begin(), instances.end(),
                                 [&](const auto& r) { return r.get() == hold.Record(); });
    if (it == instances.end()) return kFail;  // another thread is destroying it
    record = std::move(*it);
    instances.erase(it);
    record->leaving = true;
    state.callLeft.wait(lock, [&] { return record->calls == 1; });  // this call's own hold
    record->calls = 0;
  }
  hold.Forget();
  CFFGLPlugin* instance = record->instance;
  const ContextId context = record->context;
  // The check binds and may find a new context behind the old handle (and delete what waited
  // there): the host's state is guarded from it on, when it has a context current at all.
  std::optional<HostStateGuard> guard;
  if (platform::CurrentGLContext() != nullptr) guard.emplace();
  // Another context (or none) is only told apart by its handle and marker; no marker is made
  // here, in a context where no instance of ours may ever live.
  if (ConfirmContextOf(context)) {
    instance->Disconnect();
    instance->DeInitGL();
    ReleaseContext(context);
  } else {
    // Its context is gone or not current: forget its GL names without touching the current
    // context, except for what that context shares with the instance's.
    ForeignContextScope foreign(context);
    instance->Disconnect();
    instance->DeInitGL();
    ReleaseContext(context);
  }
  delete instance;
  return kSuccess;
}

FFMixed Process(const LiveRecord& record, ProcessOpenGLStruct* pGL) {
  // Drawn only in its own context: its names mean nothing, or someone else's objects, elsewhere.
  if (pGL == nullptr || ActiveContextId() != record.context) return kFail;
  HostStateGuard guard;
  // The handle alone cannot tell: a host may destroy the context without removing the instance
  // and get its handle back for a new one, where the instance's names are the host's objects.
  // The marker can, and the same check deletes what instances removed from elsewhere left here.
  if (!ConfirmContextOf(record.context)) return kFail;
  return Result(record.instance->ProcessOpenGL(pGL));
}

FFMixed Caps(CFFGLPlugin* plugin, FFUInt32 cap) {
  switch (cap) {
    case FF_CAP_SETTIME:
      return Result(FF_TRUE);
    case FF_CAP_MINIMUM_INPUT_FRAMES:
      return Result(plugin != nullptr ? static_cast<FFUInt32>(plugin->GetMinInputs()) : 0u);
    case FF_CAP_MAXIMUM_INPUT_FRAMES:
      return Result(plugin != nullptr ? static_cast<FFUInt32>(plugin->GetMaxInputs()) : 0u);
    default:
      return Result(FF_FALSE);
  }
}

FFMixed DispatchUnguarded(const PluginRegistration& reg, FFUInt32 code, FFMixed input, FFInstanceID id) {
  LibraryState& state = State();
  std::call_once(state.infoFilled, [&] { FillInfoOnce(reg); });
  switch (code) {
    // ---- global: registration record and library lifetime ----
    case FF_GET_INFO:
      return Pointer(&state.info);
    case FF_GET_EXTENDED_INFO:
      return Pointer(&state.extendedInfo);
    case FF_GET_PLUGIN_SHORT_NAME:
      return Pointer(reg.name);
    case FF_INITIALISE_V2:
      return InfoInstance(reg) != nullptr ? kSuccess : kFail;
    case FF_DEINITIALISE: {
      std::shared_ptr<CFFGLPlugin> info;  // goes here, or with the last call still reading it
      {
        std::lock_guard<std::mutex> lock(state.mutex);
        info = std::move(state.infoInstance);
      }
      return kSuccess;
    }
    case FF_GET_PLUGIN_CAPS:
      return Caps(InfoInstance(reg).get(), input.UIntValue);

    // ---- global: the parameter table, answered by the info instance ----
    case FF_GET_NUM_PARAMETERS: {
      const std::shared_ptr<CFFGLPlugin> info = InfoInstance(reg);
      return info != nullptr ? Result(info->GetNumParams()) : kFail;
    }
    case FF_GET_PARAMETER_NAME: {
      const std::shared_ptr<CFFGLPlugin> info = InfoInstance(reg);
      const ffglqs::Param* param = info != nullptr ? info->GetParamAt(input.UIntValue) : nullptr;
      return Pointer(param != nullptr ? param->GetName().c_str() : nullptr);
    }
    case FF_GET_PARAMETER_DEFAULT: {
      const std::shared_ptr<CFFGLPlugin> info = InfoInstance(reg);
      const ffglqs::Param* param = info != nullptr ? info->GetParamAt(input.UIntValue) : nullptr;
      return param != nullptr ? FloatResult(param->GetDefault()) : kFail;
    }
    case FF_GET_PARAMETER_TYPE: {
      const std::shared_ptr<CFFGLPlugin> info = InfoInstance(reg);
      const ffglqs::Param* param = info != nullptr ? info->GetParamAt(input.UIntValue) : nullptr;
      return param != nullptr ? Result(param->GetType()) : kFail;
    }
    case FF_GET_RANGE:
      return GetRange(InfoInstance(reg).get(), static_cast<GetRangeStruct*>(input.PointerValue));
    case FF_GET_PARAMETER_USAGE: {
      const std::shared_ptr<CFFGLPlugin> info = InfoInstance(reg);
      return info != nullptr && info->GetParamAt(input.UIntValue) != nullptr ? Result(FF_USAGE_STANDARD) : kFail;
    }
    case FF_GET_NUM_PARAMETER_ELEMENTS:
      return ElementCount(InstanceOrInfo(reg, id).Get(), input.UIntValue);
    case FF_GET_PARAMETER_ELEMENT_NAME:
      return ElementName(InstanceOrInfo(reg, id).Get(),
                         static_cast<const GetParameterElementNameStruct*>(input.PointerValue));
    case FF_GET_PARAMETER_ELEMENT_VALUE:
      return ElementValue(InstanceOrInfo(reg, id).Get(),
                          static_cast<const GetParameterElementValueStruct*>(input.PointerValue));
    case FF_GET_PARAMETER_VISIBILITY: {
      const QueryTarget target = InstanceOrInfo(reg, id);
      CFFGLPlugin* plugin = target.Get();
      return plugin != nullptr && plugin->GetParamAt(input.UIntValue) != nullptr ? Result(1) : kFail;
    }
    case FF_GET_NUM_FILE_PARAMETER_EXTENSIONS: {
      const std::shared_ptr<CFFGLPlugin> info = InfoInstance(reg);
      return info != nullptr && info->GetParamAt(input.UIntValue) != nullptr ? Result(0) : kFail;
    }
    case FF_GET_FILE_PARAMETER_EXTENSION:
      return Pointer(nullptr);
    case FF_GET_NUM_ELEMENT_SEPARATORS: {
      const std::shared_ptr<CFFGLPlugin> info = InfoInstance(reg);
      return info != nullptr && info->GetParamAt(input.UIntValue) != nullptr ? Result(0) : kFail;
    }
    case FF_GET_SEPARATOR_ELEMENT_INDEX:
      return Result(0xFFFFFFFFu);
    case FF_GET_PARAM_GROUP:
      return ParamString(InfoInstance(reg).get(), static_cast<GetStringStruct*>(input.PointerValue),
                         &ffglqs::Param::GetGroup);
    case FF_GET_THUMBNAIL: {
      std::lock_guard<std::mutex> lock(state.mutex);
      if (!state.thumbnail) state.thumbnail.emplace(reg.thumbnailPng, reg.thumbnailPngSize);
      return Result(state.thumbnail->Answer(static_cast<GetThumbnailStruct*>(input.PointerValue)));
    }

    // ---- instance or info instance ----
    case FF_GET_PARAM_DISPLAY_NAME:
      return ParamString(InstanceOrInfo(reg, id).Get(), static_cast<GetStringStruct*>(input.PointerValue),
                         &ffglqs::Param::GetDisplayName);

    // ---- GL lifetime ----
    case FF_INSTANTIATE_GL:
      return Instantiate(reg, static_cast<const FFGLViewportStruct*>(input.PointerValue));

    // ---- removed FFGL 1 codes: refused so that old hosts do not load us ----
    case FF_INITIALISE_OLD:
    case FF_PROCESSFRAME_OLD:
    case FF_INSTANTIATE_OLD:
    case FF_DEINSTANTIATE_OLD:
    case FF_PROCESSFRAMECOPY_OLD:
      return kFail;
    default:
      break;
  }

  // ---- everything below needs a live instance ----
  CallHold hold(id);
  CFFGLPlugin* instance = hold.Instance();
  if (instance == nullptr) return kFail;
  switch (code) {
    case FF_DEINSTANTIATE_GL:
      return Deinstantiate(hold);
    case FF_PROCESS_OPENGL:
      return Process(*hold.Record(), static_cast<ProcessOpenGLStruct*>(input.PointerValue));
    case FF_GET_PARAMETER_DISPLAY: {
      const char* text = instance->GetParameterDisplay(input.UIntValue);
      return text != nullptr ? Pointer(text) : kFail;
    }
    case FF_SET_PARAMETER: {
      const auto* request = static_cast<const SetParameterStruct*>(input.PointerValue);
      if (request == nullptr) return kFail;
      const ffglqs::Param* param = instance->GetParamAt(request->ParameterNumber);
      if (param == nullptr) return kFail;
      if (param->GetType() == FF_TYPE_TEXT || param->GetType() == FF_TYPE_FILE) {
        return Result(instance->SetTextParameter(request->ParameterNumber,
                                                 static_cast<const char*>(request->NewParameterValue.PointerValue)));
      }
      return Result(instance->SetFloatParameter(request->ParameterNumber, FloatInput(request->NewParameterValue)));
    }
    case FF_GET_PARAMETER: {
      const ffglqs::Param* param = instance->GetParamAt(input.UIntValue);
      if (param == nullptr) return kFail;
      if (param->GetType() == FF_TYPE_TEXT || param->GetType() == FF_TYPE_FILE) {
        return Pointer(instance->GetTextParameter(input.UIntValue));
      }
      return FloatResult(instance->GetFloatParameter(input.UIntValue));
    }
    case FF_SET_TIME: {
      const auto* time = static_cast<const double*>(input.PointerValue);
      return time != nullptr ? Result(instance->SetTime(*time)) : kFail;
    }
    case FF_SET_BEATINFO: {
      const auto* beat = static_cast<const SetBeatinfoStruct*>(input.PointerValue);
      return beat != nullptr ? Result(instance->SetBeatInfo(beat->bpm, beat->barPhase)) : kFail;
    }
    case FF_SET_HOSTINFO: {
      const auto* host = static_cast<const SetHostinfoStruct*>(input.PointerValue);
      return host != nullptr ? Result(instance->SetHostInfo(host->name, host->version)) : kFail;
    }
    case FF_SET_SAMPLERATE:
      return Result(instance->SetSampleRate(input.UIntValue));
    case FF_RESIZE: {
      // Our resize only records the size, but an override may make targets for it. Hosts
      // may resize with no context current, where there is no GL state to guard.
      std::optional<HostStateGuard> guard;
      if (platform::CurrentGLContext() != nullptr) guard.emplace();
      return Result(instance->Resize(static_cast<const FFGLViewportStruct*>(input.PointerValue)));
    }
    case FF_GET_INPUT_STATUS:
      return Result(instance->GetInputStatus(input.UIntValue));
    case FF_CONNECT:
      return Result(instance->Connect());
    case FF_DISCONNECT:
      return Result(instance->Disconnect());
    case FF_GET_PARAMETER_EVENTS:
      return Result(instance->GetParameterEvents(static_cast<GetParamEventsStruct*>(input.PointerValue)));
    case FF_SET_PARAMETER_ELEMENT_VALUE:
    case FF_ENABLE_PLUGIN_CAP:
    default:
      return kFail;
  }
}

}  // namespace

FFMixed Dispatch(const PluginRegistration& registration, FFUInt32 code, FFMixed input, FFInstanceID instance) {
  try {
    return DispatchUnguarded(registration, code, input, instance);
  } catch (...) {
    // Nothing may unwind into the host.
    return kFail;
  }
}

void StoreLogCallback(FFGLLogFunc callback) { gLogCallback.store(callback); }
FFGLLogFunc StoredLogCallback() { return gLogCallback.load(); }

unsigned LiveInstanceCount() {
  LibraryState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  return static_cast<unsigned>(state.instances.size());
}

}  // namespace ffgl
