// The POSIX side of PluginLibrary: dlopen and dlsym.
#include <dlfcn.h>

#include "host/lib/HostError.h"
#include "host/lib/PluginLibrary.h"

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

void PluginLibrary::close() noexcept {
  if (handle_ != nullptr) dlclose(handle_);
  handle_ = nullptr;
  main_ = nullptr;
  setLogCallback_ = nullptr;
}

}  // namespace quorhost
