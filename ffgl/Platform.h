// The one place where the plug-in layer touches the operating system: the identity of
// the current GL context, the debugger output, and the GL loader.
#pragma once

namespace ffgl::platform {

// An opaque identity of the GL context current on this thread (nullptr when none).
// Compared for equality only: it keys the program cache and the target pool.
void* CurrentGLContext();

// Tests: a query that stands in for the platform's own, so that a new context can be given the
// handle of a destroyed one (drivers do hand handles out again, but not on demand). nullptr
// puts the platform's query back.
void SetCurrentGLContextQueryForTesting(void* (*query)());

// Debugger output: OutputDebugStringA on Windows, the standard error stream elsewhere.
void DebugOutput(const char* text);

// Loads the GL entry points once per process. The first call decides; every later call
// returns the same answer. Needs a current context.
bool InitGLLoader();

}  // namespace ffgl::platform
