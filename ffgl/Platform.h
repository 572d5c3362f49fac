// The one place where the plug-in layer touches the operating system: the identity of
// the current GL context, the debugger output, and the GL loader.
#pragma once

namespace ffgl::platform {

// An opaque identity of the GL context current on this thread (nullptr when none).
// Compared for equality only: it keys the program cache and the target pool.
void* CurrentGLContext();

// Debugger output: OutputDebugStringA on Windows, the standard error stream elsewhere.
void DebugOutput(const char* text);

// Loads the GL entry points once per process. The first call decides; every later call
// returns the same answer. Needs a current context.
bool InitGLLoader();

}  // namespace ffgl::platform
