#include "host/clip/GpuColour.h"

#include <GL/glew.h>

#include <string>

#include "host/clip/GpuPass.h"
#include "host/lib/GLProgram.h"

namespace quorhost::clip {

GLuint PassProgram(const char* vertexText, const char* fragmentText, const char* what, const char* fragmentBody) {
  return LinkProgram(vertexText, (std::string(fragmentText) + fragmentBody).c_str(),
                     std::string("the GPU colour conversion (") + what + ")");
}

bool SoftwareRenderer() {
  const GLubyte* name = glGetString(GL_RENDERER);
  if (name == nullptr) return false;
  const std::string renderer = reinterpret_cast<const char*>(name);
  for (const char* soft : {"llvmpipe", "softpipe", "SWR", "Software"})
    if (renderer.find(soft) != std::string::npos) return true;
  return false;
}

}  // namespace quorhost::clip
