// A loaded FFGL plug-in binary: its plugMain and, when exported, SetLogCallback.
// Nothing here interprets the calls; see LoadedPlugin and FFGLInstance for that.
#pragma once

#include <string>

#include "ffgl/FFGL.h"

namespace quorhost {

class PluginLibrary {
 public:
  // dlopen(RTLD_NOW | RTLD_LOCAL). Throws HostError with dlerror()'s text.
  explicit PluginLibrary(const std::string& path);
  ~PluginLibrary();

  PluginLibrary(PluginLibrary&& other) noexcept;
  PluginLibrary& operator=(PluginLibrary&& other) noexcept;
  PluginLibrary(const PluginLibrary&) = delete;
  PluginLibrary& operator=(const PluginLibrary&) = delete;

  FFMixed call(FFUInt32 code, FFMixed input, FFInstanceID instance) const;
  FFMixed callUInt(FFUInt32 code, FFUInt32 value, FFInstanceID instance = nullptr) const;
  FFMixed callPointer(FFUInt32 code, const void* pointer, FFInstanceID instance = nullptr) const;

  bool hasSetLogCallback() const { return setLogCallback_ != nullptr; }
  // Does nothing when the plug-in does not export SetLogCallback.
  void setLogCallback(FFGLLogFunc callback) const;

  const std::string& path() const { return path_; }

  // Result checks. Plug-ins write only the 32-bit member on failure, so the
  // upper half of a failed pointer result is not reliable.
  static bool Failed(FFMixed result) { return result.UIntValue == ffgl::FF_FAIL; }
  static bool FailedPointer(FFMixed result) {
    return result.PointerValue == nullptr || result.UIntValue == ffgl::FF_FAIL;
  }

 private:
  void close() noexcept;

  std::string path_;
  void* handle_ = nullptr;
  FF_Main_FuncPtr main_ = nullptr;
  FF_SetLogCallback_FuncPtr setLogCallback_ = nullptr;
};

}  // namespace quorhost
