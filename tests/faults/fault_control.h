// The fault injector of a plug-in built with QUOR_GL_FAULTS, reached the way a test reaches
// any export of a library a host has loaded: by name, in the loaded library.
#pragma once

#include <string>

#include "ffgl/faults/GLFaultControl.h"

namespace faulttest {

class FaultControl {
 public:
  // The plug-in at `path` must be loaded already (by the host under test). Throws
  // quorhost::HostError when it is not, or when it was built without the injector.
  explicit FaultControl(const std::string& path);
  ~FaultControl();
  FaultControl(const FaultControl&) = delete;
  FaultControl& operator=(const FaultControl&) = delete;

  // The `failAt`-th counted call from now is refused (0: none); the count starts again.
  void Arm(unsigned long failAt) const { arm_(failAt); }
  unsigned long Count() const { return count_(); }
  bool Pending() const { return pending_() != 0; }
  // The `index`-th call since arming (1-based); false past the end of the log.
  bool CallAt(unsigned long index, QuorGLFaultCall* out) const { return callAt_(index, out) != 0; }

 private:
  void* handle_ = nullptr;
  QuorGLFaultArmFunc arm_ = nullptr;
  QuorGLFaultCountFunc count_ = nullptr;
  QuorGLFaultPendingFunc pending_ = nullptr;
  QuorGLFaultCallAtFunc callAt_ = nullptr;
};

}  // namespace faulttest
