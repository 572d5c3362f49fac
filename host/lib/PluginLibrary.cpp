// The platform-independent half of PluginLibrary; opening and closing the library are
// in PluginLibrary_posix.cpp and win/PluginLibrary_win.cpp.
#include "host/lib/PluginLibrary.h"

#include "host/lib/HostError.h"

namespace quorhost {

// A moved-from object has a null handle, which close() skips, so its library is not unloaded here.
PluginLibrary::~PluginLibrary() { close(); }

PluginLibrary::PluginLibrary(PluginLibrary&& other) noexcept
    : path_(std::move(other.path_)), handle_(other.handle_), main_(other.main_),
      setLogCallback_(other.setLogCallback_) {
  // Ownership has moved: with the handle left in place, both destructors would unload the same
  // library.
  other.handle_ = nullptr;
  other.main_ = nullptr;
  other.setLogCallback_ = nullptr;
}

PluginLibrary& PluginLibrary::operator=(PluginLibrary&& other) noexcept {
  if (this != &other) {
    // Unloads the library held until now, whose handle would otherwise be overwritten and lost.
    // The check above keeps a self-assignment from unloading the library it is about to keep.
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

FFMixed PluginLibrary::call(FFUInt32 code, FFMixed input, FFInstanceID instance) const {
  if (main_ == nullptr) throw HostError("PluginLibrary::call: no plug-in loaded (code " + std::to_string(code) + ")");
  return main_(code, input, instance);
}

FFMixed PluginLibrary::callUInt(FFUInt32 code, FFUInt32 value, FFInstanceID instance) const {
  FFMixed input;
  input.PointerValue = nullptr;  // the upper half must not carry garbage
  // Has to come after the pointer write, which would wipe the value.
  input.UIntValue = value;
  return call(code, input, instance);
}

FFMixed PluginLibrary::callPointer(FFUInt32 code, const void* pointer, FFInstanceID instance) const {
  FFMixed input;
  // PointerValue takes a non-const pointer, so the const is dropped here; this class itself writes
  // nothing through it.
  input.PointerValue = const_cast<void*>(pointer);
  return call(code, input, instance);
}

void PluginLibrary::setLogCallback(FFGLLogFunc callback) const {
  if (setLogCallback_ != nullptr) setLogCallback_(callback);
}

}  // namespace quorhost
