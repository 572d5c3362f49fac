// The fault injector's control, exported beside plugMain by the plug-in of a fault build
// (ffgl/faults/exports.map); a release build neither compiles nor exports it.
#include "ffgl/FFGL.h"
#include "ffgl/faults/GLFaultControl.h"
#include "ffgl/faults/GLFaults.h"

FFGL_EXPORT void QuorGLFaultArm(unsigned long failAt) { ffgl::faults::Arm(failAt); }
FFGL_EXPORT unsigned long QuorGLFaultCount(void) { return ffgl::faults::Count(); }
FFGL_EXPORT int QuorGLFaultPending(void) { return ffgl::faults::Pending(); }
FFGL_EXPORT int QuorGLFaultCallAt(unsigned long index, QuorGLFaultCall* out) {
  return ffgl::faults::CallAt(index, out);
}
