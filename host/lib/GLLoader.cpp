#include "host/lib/GLLoader.h"

#include <GL/glew.h>

#include <string>

namespace quorhost {

bool InitGLLoader(std::string* error) {
  glewExperimental = GL_TRUE;
  const GLenum result = glewInit();
  // Debian's GLEW is built for GLX. Under EGL its GLX step finds no X display
  // and reports GLEW_ERROR_NO_GLX_DISPLAY, but only after the core entry
  // points were loaded; those are all we need.
  if (result != GLEW_OK && result != GLEW_ERROR_NO_GLX_DISPLAY) {
    if (error != nullptr)
      *error = "InitGLLoader: glewInit failed with " + std::to_string(result) + " (" +
               reinterpret_cast<const char*>(glewGetErrorString(result)) + ")";
    return false;
  }
  struct Needed {
    const char* name;
    const void* pointer;
  };
  const Needed needed[] = {
      {"glCreateShader", reinterpret_cast<const void*>(glCreateShader)},
      {"glGenFramebuffers", reinterpret_cast<const void*>(glGenFramebuffers)},
      {"glGenVertexArrays", reinterpret_cast<const void*>(glGenVertexArrays)},
      {"glQueryCounter", reinterpret_cast<const void*>(glQueryCounter)},
      {"glBlitFramebuffer", reinterpret_cast<const void*>(glBlitFramebuffer)},
      {"glActiveTexture", reinterpret_cast<const void*>(glActiveTexture)},
      {"glBindSampler", reinterpret_cast<const void*>(glBindSampler)},
      {"glUniform1f", reinterpret_cast<const void*>(glUniform1f)},
  };
  std::string missing;
  for (const Needed& n : needed)
    if (n.pointer == nullptr) missing += std::string(missing.empty() ? "" : ", ") + n.name;
  if (!missing.empty()) {
    if (error != nullptr)
      *error = "InitGLLoader: glewInit returned " + std::to_string(result) +
               " and left these entry points null: " + missing + " (is a 4.1 core context current?)";
    return false;
  }
  // glewInit probes with calls a core context rejects (GL_EXTENSIONS through
  // glGetString); the error must not be blamed on the next caller.
  while (glGetError() != GL_NO_ERROR) {
  }
  return true;
}

}  // namespace quorhost
