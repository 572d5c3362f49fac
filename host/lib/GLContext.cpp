/*
 * Creates surfaceless OpenGL contexts on one EGL display that the whole process shares. Each live
 * context holds one count in g_display.users: the first opens the display and picks the config,
 * and the last to go terminates it. g_displayMutex guards the counting; creation and destruction
 * also hold the exclusive driver lock, taken before that mutex. EGL keeps the bound API and the
 * current context per thread, so a context has to be made current on the thread that uses it.
 */
#include "host/lib/GLContext.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "host/lib/DriverLock.h"
#include "host/lib/HostError.h"

namespace quorhost {
namespace {

// eglGetError resets the code it returns, so this has to be the first EGL call after the failing
// one. EGL_BAD_CONFIG, for instance, prints as 0x3005.
std::string EglErrorText(const char* call) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%04X", static_cast<unsigned>(eglGetError()));
  return std::string(call) + " failed with EGL error " + code;
}

// Matches whole space-separated names: "EGL_KHR_image" must not be found inside
// "EGL_KHR_image_base", where the next character is '_'. After such a partial hit the search goes
// on behind it. A null list counts as having no extensions.
bool HasExtension(const char* list, const char* name) {
  if (list == nullptr) return false;
  const size_t n = std::strlen(name);
  for (const char* p = list; (p = std::strstr(p, name)) != nullptr; p += n) {
    const bool startOk = p == list || p[-1] == ' ';
    const bool endOk = p[n] == '\0' || p[n] == ' ';
    if (startOk && endOk) return true;
  }
  return false;
}

// One display for the whole process, shared by every context. eglTerminate
// would destroy the other contexts' display too, so it runs only when the last
// context goes away.
struct SharedDisplay {
  EGLDisplay display = EGL_NO_DISPLAY;
  EGLConfig config = nullptr;
  // At zero the two fields above are unset.
  int users = 0;
};
SharedDisplay g_display;
// Hosts with several outputs make and destroy contexts from several threads.
std::mutex g_displayMutex;

EGLDisplay OpenDisplay() {
  // Client extensions are asked for without a display. An EGL that cannot answer returns null,
  // which leads to the default display below.
  const char* clientExtensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  EGLDisplay display = EGL_NO_DISPLAY;
  if (HasExtension(clientExtensions, "EGL_MESA_platform_surfaceless") &&
      HasExtension(clientExtensions, "EGL_EXT_platform_base")) {
    auto getPlatformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (getPlatformDisplay != nullptr)
      display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  }
  if (display == EGL_NO_DISPLAY) display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
  if (display == EGL_NO_DISPLAY) throw HostError("GLContext: no EGL display (surfaceless or default)");
  return display;
}

void AcquireDisplay() {
  std::lock_guard<std::mutex> lock(g_displayMutex);
  // Only the step from 0 to 1 opens the display; a second context leaves here with users at 2.
  if (g_display.users++ > 0) return;
  try {
    EGLDisplay display = OpenDisplay();
    EGLint major = 0, minor = 0;
    if (!eglInitialize(display, &major, &minor)) throw HostError("GLContext: " + EglErrorText("eglInitialize"));
    const char* extensions = eglQueryString(display, EGL_EXTENSIONS);
    if (!HasExtension(extensions, "EGL_KHR_surfaceless_context"))
      throw HostError("GLContext: the EGL display lacks EGL_KHR_surfaceless_context (extensions: " +
                      std::string(extensions ? extensions : "none") + ")");
    if (!eglBindAPI(EGL_OPENGL_API)) throw HostError("GLContext: " + EglErrorText("eglBindAPI(EGL_OPENGL_API)"));

    // Surfaceless displays offer no window configs; EGL_SURFACE_TYPE defaults
    // to EGL_WINDOW_BIT, so it has to be relaxed explicitly.
    const EGLint attributes[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_SURFACE_TYPE, EGL_DONT_CARE,
                                 EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_ALPHA_SIZE, 8,
                                 EGL_NONE};
    EGLConfig config = nullptr;
    EGLint count = 0;
    if (!eglChooseConfig(display, attributes, &config, 1, &count))
      throw HostError("GLContext: " + EglErrorText("eglChooseConfig"));
    if (count < 1) throw HostError("GLContext: eglChooseConfig found no RGBA8 OpenGL config");
    g_display.display = display;
    g_display.config = config;
  } catch (...) {
    // Takes the count back, so the next context starts afresh instead of using a display that was
    // never stored. No other holder is lost, as the mutex has been held since the count was 0.
    g_display.users = 0;
    throw;
  }
}

void ReleaseDisplay() {
  std::lock_guard<std::mutex> lock(g_displayMutex);
  // Going from 2 to 1 returns here; only the step from 1 to 0 terminates the display.
  if (g_display.users <= 0 || --g_display.users > 0) return;
  eglMakeCurrent(g_display.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  eglTerminate(g_display.display);
  g_display = SharedDisplay{};
}

}  // namespace

GLContext::GLContext(const GLContext* shareWith) {
  const ExclusiveGLWork work;  // the driver lists its contexts
  AcquireDisplay();
  const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION, 4,
                               EGL_CONTEXT_MINOR_VERSION, 1,
                               EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                               EGL_CONTEXT_OPENGL_FORWARD_COMPATIBLE, EGL_TRUE,
                               EGL_NONE};
  EGLContext share = shareWith != nullptr ? static_cast<EGLContext>(shareWith->context_) : EGL_NO_CONTEXT;
  // The bound API is per thread: a context made on another thread than the display needs it too.
  eglBindAPI(EGL_OPENGL_API);
  // g_display is read without its mutex: the count just taken keeps display and config in place.
  context_ = eglCreateContext(g_display.display, g_display.config, share, attributes);
  if (context_ == EGL_NO_CONTEXT) {
    // The text comes first, since ReleaseDisplay makes EGL calls that would replace the error
    // code. The count is given back by hand because a throwing constructor never reaches the
    // destructor.
    const std::string message = EglErrorText("eglCreateContext(4.1 core, forward-compatible)");
    ReleaseDisplay();
    context_ = nullptr;
    throw HostError("GLContext: " + message);
  }
}

GLContext::~GLContext() { destroy(); }

GLContext::GLContext(GLContext&& other) noexcept : context_(other.context_) { other.context_ = nullptr; }

GLContext& GLContext::operator=(GLContext&& other) noexcept {
  if (this != &other) {
    // If other holds a context, its count keeps the display open while this one goes.
    destroy();
    context_ = other.context_;
    other.context_ = nullptr;
  }
  return *this;
}

void GLContext::destroy() noexcept {
  if (context_ == nullptr) return;
  const ExclusiveGLWork work;
  // EGL puts off destroying a context while it is current, so this thread lets go of it first.
  if (isCurrent()) releaseCurrent();
  eglDestroyContext(g_display.display, static_cast<EGLContext>(context_));
  context_ = nullptr;
  // Comes last, because it may terminate the display that eglDestroyContext needs.
  ReleaseDisplay();
}

void GLContext::makeCurrent() const {
  if (context_ == nullptr) throw HostError("GLContext::makeCurrent: the context was moved from or destroyed");
  // Per thread, like the current context: eglGetCurrentContext answers for the bound API.
  eglBindAPI(EGL_OPENGL_API);
  if (!eglMakeCurrent(g_display.display, EGL_NO_SURFACE, EGL_NO_SURFACE, static_cast<EGLContext>(context_)))
    throw HostError("GLContext::makeCurrent: " + EglErrorText("eglMakeCurrent(EGL_NO_SURFACE)"));
}

// The null test matters: a thread with nothing current answers EGL_NO_CONTEXT, which would equal
// an empty context_.
bool GLContext::isCurrent() const { return context_ != nullptr && eglGetCurrentContext() == context_; }

void GLContext::releaseCurrent() {
  if (g_display.display == EGL_NO_DISPLAY) return;
  eglBindAPI(EGL_OPENGL_API);
  eglMakeCurrent(g_display.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
}

}  // namespace quorhost
