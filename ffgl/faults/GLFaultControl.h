// The control of the GL fault injector (GLFaults.h), exported by a plug-in built with
// QUOR_GL_FAULTS and found by a test with dlsym after it has loaded the plug-in like a host.
// Plain C: the test and the plug-in share nothing else.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// One counted call: what it was asked to make and where in the plug-in's source it stands.
struct QuorGLFaultCall {
  const char* call;  // "glTexImage2D", "glCompileShader", ...
  const char* file;  // the source file as the compiler was given it
  int line;
  int width, height;  // storage calls; 0 otherwise (glBufferData: the size in bytes as width)
  unsigned format;    // internal format of texture storage; 0 otherwise
};

// Starts a new count: the `failAt`-th counted call from now is refused (0: none), the log of
// calls is emptied and no injected error is pending.
typedef void (*QuorGLFaultArmFunc)(unsigned long failAt);
// Counted calls since the last arming.
typedef unsigned long (*QuorGLFaultCountFunc)(void);
// 1 while an injected GL_OUT_OF_MEMORY waits to be read by glGetError.
typedef int (*QuorGLFaultPendingFunc)(void);
// The `index`-th counted call since the last arming (1-based); 0 when the log does not
// reach that far.
typedef int (*QuorGLFaultCallAtFunc)(unsigned long index, struct QuorGLFaultCall* out);

#define QUOR_GL_FAULT_ARM "QuorGLFaultArm"
#define QUOR_GL_FAULT_COUNT "QuorGLFaultCount"
#define QUOR_GL_FAULT_PENDING "QuorGLFaultPending"
#define QUOR_GL_FAULT_CALL_AT "QuorGLFaultCallAt"

#ifdef __cplusplus
}
#endif
