// The host's own small GL programs (its habits, the clip tool's colour passes).
#pragma once

#include <string>

namespace quorhost {

// Compiles and links a vertex and a fragment stage; needs a current context. Throws
// HostError "WHAT does not compile: LOG" (or "does not link"), leaving nothing behind.
unsigned LinkProgram(const char* vertex, const char* fragment, const std::string& what);

}  // namespace quorhost
