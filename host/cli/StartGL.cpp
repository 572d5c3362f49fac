#include "host/cli/StartGL.h"

#include <cstdlib>
#include <string>

#include "host/lib/GLLoader.h"
#include "host/lib/HostError.h"

namespace quorhost::cli {

std::unique_ptr<GLContext> StartGL() {
  // Mesa then reports what the target hosts give (4.1 core, GLSL 410), as the
  // tests do; values set by the caller win.
  setenv("MESA_GL_VERSION_OVERRIDE", "4.1", 0);
  setenv("MESA_GLSL_VERSION_OVERRIDE", "410", 0);
  auto context = std::make_unique<GLContext>();
  context->makeCurrent();
  std::string error;
  if (!InitGLLoader(&error)) throw HostError(error);
  return context;
}

}  // namespace quorhost::cli
