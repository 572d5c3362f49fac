// The Windows side of PluginLibrary: LoadLibrary and GetProcAddress in place of dlopen.
#include "host/lib/PluginLibrary.h"

#include <windows.h>

#include <cstdio>

#include "host/lib/HostError.h"

namespace quorhost {
namespace {

// GetLastError as the number a user can look up (126: a dependency is missing,
// 193: not a 64-bit DLL) and the system's own text for it.
std::string LastErrorText() {
  const DWORD code = GetLastError();
  char text[256] = {};
  const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                                      text, sizeof text, nullptr);
  std::string message = "error " + std::to_string(code);
  if (length > 0) {
    std::string trimmed(text, length);
    while (!trimmed.empty() && (trimmed.back() == '\n' || trimmed.back() == '\r' || trimmed.back() == ' '))
      trimmed.pop_back();
    message += " (" + trimmed + ")";
  }
  return message;
}

// Through the generic function type, which converts to any other without a warning.
template <typename Function>
Function Export(void* module, const char* name) {
  return reinterpret_cast<Function>(
      reinterpret_cast<void (*)()>(GetProcAddress(static_cast<HMODULE>(module), name)));
}

}  // namespace

PluginLibrary::PluginLibrary(const std::string& path) : path_(path) {
  handle_ = LoadLibraryA(path.c_str());
  if (handle_ == nullptr) throw HostError("PluginLibrary: LoadLibraryA(\"" + path + "\") failed: " + LastErrorText());
  main_ = Export<FF_Main_FuncPtr>(handle_, "plugMain");
  if (main_ == nullptr) {
    const std::string message = "PluginLibrary: \"" + path + "\" exports no plugMain (" + LastErrorText() + ")";
    close();
    throw HostError(message);
  }
  setLogCallback_ = Export<FF_SetLogCallback_FuncPtr>(handle_, "SetLogCallback");
}

void PluginLibrary::close() noexcept {
  if (handle_ != nullptr) FreeLibrary(static_cast<HMODULE>(handle_));
  handle_ = nullptr;
  main_ = nullptr;
  setLogCallback_ = nullptr;
}

}  // namespace quorhost
