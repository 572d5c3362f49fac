#include "host/PluginLibrary.h"

#include <dlfcn.h>

#include "host/HostError.h"

namespace quorhost {

PluginLibrary::PluginLibrary(const std::string& path) : path_(path) {
  // dlopen searches the library path for a bare file name; a host means the file.
  const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
  dlerror();
  handle_ = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    const char* why = dlerror();
    throw HostError("PluginLibrary: dlopen(\"" + path + "\") failed: " + (why ? why : "unknown reason"));
  }
  dlerror();
  main_ = reinterpret_cast<FF_Main_FuncPtr>(dlsym(handle_, "plugMain"));
  if (main_ == nullptr) {
    const char* why = dlerror();
    const std::string message = "PluginLibrary: \"" + path + "\" exports no plugMain (" +
                                (why ? why : "symbol is null") + ")";
    close();
    throw HostError(message);
  }
  setLogCallback_ = reinterpret_cast<FF_SetLogCallback_FuncPtr>(dlsym(handle_, "SetLogCallback"));
  dlerror();
}

PluginLibrary::~PluginLibrary() { close(); }

PluginLibrary::PluginLibrary(PluginLibrary&& other) noexcept
    : path_(std::move(other.path_)), handle_(other.handle_), main_(other.main_),
      setLogCallback_(other.setLogCallback_) {
  other.handle_ = nullptr;
  other.main_ = nullptr;
  other.setLogCallback_ = nullptr;
}

PluginLibrary& PluginLibrary::operator=(PluginLibrary&& other) noexcept {
  if (this != &other) {
    close();
    path_ = std::move(other.path_);
    handle_ = other.handle_;
    main_ = other.main_;
    setLogCallback_ = other.setLogCallback_;
    other.handle_ = nullptr;
    other.main_ = nullptr;
    other.setLogCallback_ = nullptr;
  }
  return *this;
}

void PluginLibrary::close() noexcept {
  if (handle_ != nullptr) dlclose(handle_);
  handle_ = nullptr;
  main_ = nullptr;
  setLogCallback_ = nullptr;
}

FFMixed PluginLibrary::call(FFUInt32 code, FFMixed input, FFInstanceID instance) const {
  if (main_ == nullptr) throw HostError("PluginLibrary::call: no plug-in loaded (code " + std::to_string(code) + ")");
  return main_(code, input, instance);
}

FFMixed PluginLibrary::callUInt(FFUInt32 code, FFUInt32 value, FFInstanceID instance) const {
  FFMixed input;
  input.PointerValue = nullptr;  // the upper half must not carry garbage
  input.UIntValue = value;
  return call(code, input, instance);
}

FFMixed PluginLibrary::callPointer(FFUInt32 code, const void* pointer, FFInstanceID instance) const {
  FFMixed input;
  input.PointerValue = const_cast<void*>(pointer);
  return call(code, input, instance);
}

void PluginLibrary::setLogCallback(FFGLLogFunc callback) const {
  if (setLogCallback_ != nullptr) setLogCallback_(callback);
}

}  // namespace quorhost
