#include "ffgl/Platform.h"

#include <GL/glew.h>

#include <atomic>
#include <cstdio>
#include <mutex>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace ffgl::platform {
namespace {

std::atomic<void* (*)()> gQueryForTesting{nullptr};

}  // namespace

void SetCurrentGLContextQueryForTesting(void* (*query)()) { gQueryForTesting.store(query); }

void* CurrentGLContext() {
  if (void* (*query)() = gQueryForTesting.load(std::memory_order_relaxed)) return query();
#if defined(_WIN32)
  return reinterpret_cast<void*>(wglGetCurrentContext());
#else
  // A host may drive us through EGL or GLX; ask both without linking either: the host has
  // already loaded whichever it uses.
  using GetCurrent = void* (*)();
  static GetCurrent eglCurrent = reinterpret_cast<GetCurrent>(dlsym(RTLD_DEFAULT, "eglGetCurrentContext"));
  static GetCurrent glxCurrent = reinterpret_cast<GetCurrent>(dlsym(RTLD_DEFAULT, "glXGetCurrentContext"));
  if (eglCurrent != nullptr) {
    if (void* context = eglCurrent()) return context;
  }
  if (glxCurrent != nullptr) return glxCurrent();
  return nullptr;
#endif
}

void DebugOutput(const char* text) {
#if defined(_WIN32)
  OutputDebugStringA(text);
#else
  std::fputs(text, stderr);
  std::fflush(stderr);
#endif
}

namespace {

bool EntryPointsLoaded() {
  return glCreateShader != nullptr && glShaderSource != nullptr && glCompileShader != nullptr &&
         glLinkProgram != nullptr && glGetUniformLocation != nullptr && glGenFramebuffers != nullptr &&
         glBindFramebuffer != nullptr && glGenVertexArrays != nullptr && glBindVertexArray != nullptr &&
         glGenBuffers != nullptr && glActiveTexture != nullptr && glGenQueries != nullptr &&
         glQueryCounter != nullptr && glUniform1f != nullptr && glUniform4f != nullptr;
}

bool LoadOnce() {
  glewExperimental = GL_TRUE;
  const GLenum result = glewInit();
  // A GLEW built for GLX answers GLEW_ERROR_NO_GLX_DISPLAY under an EGL context after it has
  // loaded the core entry points; those are all we use.
  bool ok = result == GLEW_OK;
#if !defined(_WIN32)
  if (result == GLEW_ERROR_NO_GLX_DISPLAY) ok = true;
#endif
  ok = ok && EntryPointsLoaded();
  // glewInit may leave GL_INVALID_ENUM behind on core profiles.
  if (ok) {
    for (int i = 0; i < 16 && glGetError() != GL_NO_ERROR; ++i) {
    }
  }
  return ok;
}

}  // namespace

bool InitGLLoader() {
  static std::once_flag once;
  static bool loaded = false;
  std::call_once(once, [] { loaded = LoadOnce(); });
  return loaded;
}

}  // namespace ffgl::platform
