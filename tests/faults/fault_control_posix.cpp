/*
 * Finds the injector's entry points inside a plug-in the process has already loaded, and holds a
 * reference to that library for as long as the function pointers may be called.
 */
#include <dlfcn.h>

#include "host/lib/HostError.h"
#include "tests/faults/fault_control.h"

namespace faulttest {
namespace {

template <typename Function>
Function Find(void* handle, const char* name, const std::string& path) {
  // Clears any earlier loader error before the lookup.
  dlerror();
  void* symbol = dlsym(handle, name);
  if (symbol == nullptr) {
    throw quorhost::HostError("The plug-in \"" + path + "\" exports no " + name +
                              ": configure its build with -DQUOR_GL_FAULTS=ON");
  }
  return reinterpret_cast<Function>(symbol);
}

}  // namespace

FaultControl::FaultControl(const std::string& path) {
  // RTLD_NOLOAD: the library the host loaded, never a second copy with a state of its own.
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle_ == nullptr) throw quorhost::HostError("The plug-in \"" + path + "\" is not loaded");
  // The destructor does not run when a constructor throws, so a missing export must release the
  // handle here before the error goes on.
  try {
    arm_ = Find<QuorGLFaultArmFunc>(handle_, QUOR_GL_FAULT_ARM, path);
    count_ = Find<QuorGLFaultCountFunc>(handle_, QUOR_GL_FAULT_COUNT, path);
    pending_ = Find<QuorGLFaultPendingFunc>(handle_, QUOR_GL_FAULT_PENDING, path);
    callAt_ = Find<QuorGLFaultCallAtFunc>(handle_, QUOR_GL_FAULT_CALL_AT, path);
  } catch (...) {
    dlclose(handle_);
    throw;
  }
}

FaultControl::~FaultControl() {
  if (handle_ != nullptr) dlclose(handle_);
}

}  // namespace faulttest
