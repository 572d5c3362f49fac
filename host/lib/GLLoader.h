// Loads the GL entry points through GLEW for the context current on the
// calling thread. GLEW is a shared library: the plug-ins we load see the same
// function pointers, so this also serves plug-ins that never call glewInit.
#pragma once

#include <string>

namespace quorhost {

// Needs a current context. Returns false and fills *error (if given) when the
// entry points this host and its plug-ins need are missing.
bool InitGLLoader(std::string* error);

}  // namespace quorhost
