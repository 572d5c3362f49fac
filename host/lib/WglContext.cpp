/*
 * Builds a window, its device context and a GL context in one constructor, and takes them down in
 * destroy(). The steps run in a fixed order because each needs the handle from the one before. C++
 * runs no destructor for an object whose constructor threw, so the failing steps after window
 * creation call destroy() themselves. The members start out null, which lets destroy() work on a
 * half-built object.
 */
#include "host/lib/WglContext.h"

#include <string>

#include "host/lib/HostError.h"

namespace quorhost::win {
namespace {

// From WGL_ARB_create_context and WGL_ARB_create_context_profile; kept here so the
// host needs no wglext.h.
constexpr int kContextMajorVersion = 0x2091;
constexpr int kContextMinorVersion = 0x2092;
constexpr int kContextFlags = 0x2094;
constexpr int kContextProfileMask = 0x9126;
constexpr int kContextCoreProfileBit = 0x0001;
constexpr int kContextForwardCompatibleBit = 0x0002;

using CreateContextAttribs = HGLRC(WINAPI*)(HDC, HGLRC, const int*);

constexpr char kWindowClass[] = "QuorHostWinGL";

std::string Failed(const char* call) { return std::string("WglContext: ") + call + " failed, error " + std::to_string(GetLastError()); }

}  // namespace

WglContext::WglContext() {
  const HINSTANCE module = GetModuleHandleA(nullptr);
  WNDCLASSA windowClass = {};
  windowClass.style = CS_OWNDC;
  windowClass.lpfnWndProc = DefWindowProcA;
  windowClass.hInstance = module;
  windowClass.lpszClassName = kWindowClass;
  // destroy() leaves the class registered, so a second WglContext in the same process finds it
  // there; that error counts as success.
  if (RegisterClassA(&windowClass) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
    throw HostError(Failed("RegisterClassA"));

  window_ = CreateWindowExA(0, kWindowClass, "quor-host-win", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN | WS_CLIPSIBLINGS,
                            0, 0, 64, 64, nullptr, nullptr, module, nullptr);
  if (window_ == nullptr) throw HostError(Failed("CreateWindowExA"));
  dc_ = GetDC(window_);
  if (dc_ == nullptr) {
    destroy();
    throw HostError(Failed("GetDC"));
  }

  PIXELFORMATDESCRIPTOR format = {};
  format.nSize = sizeof format;
  format.nVersion = 1;
  format.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
  format.iPixelType = PFD_TYPE_RGBA;
  format.cColorBits = 32;
  format.cAlphaBits = 8;
  format.cDepthBits = 24;
  format.cStencilBits = 8;
  format.iLayerType = PFD_MAIN_PLANE;
  // Returns the closest format the driver has, which need not match every field. A window's pixel
  // format can be set only once, and it must be set before a context is created.
  const int chosen = ChoosePixelFormat(dc_, &format);
  // Without an X display under Wine this is where it fails.
  if (chosen == 0 || !SetPixelFormat(dc_, chosen, &format)) {
    // The text is built before destroy(), whose own calls could replace the value GetLastError
    // returns.
    const std::string message = Failed(chosen == 0 ? "ChoosePixelFormat" : "SetPixelFormat") + " (no display?)";
    destroy();
    throw HostError(message);
  }

  // wglCreateContextAttribsARB is only reachable through a current context.
  const HGLRC legacy = wglCreateContext(dc_);
  if (legacy == nullptr || !wglMakeCurrent(dc_, legacy)) {
    const std::string message = Failed(legacy == nullptr ? "wglCreateContext" : "wglMakeCurrent (legacy context)");
    if (legacy != nullptr) wglDeleteContext(legacy);
    destroy();
    throw HostError(message);
  }
  const auto createContextAttribs = reinterpret_cast<CreateContextAttribs>(
      reinterpret_cast<void (*)()>(wglGetProcAddress("wglCreateContextAttribsARB")));
  // Name and value pairs closed by a 0: 0x2091, 4, 0x2092, 1 asks for version 4.1.
  const int attributes[] = {kContextMajorVersion, kMajor, kContextMinorVersion, kMinor,
                            kContextProfileMask, kContextCoreProfileBit,
                            kContextFlags, kContextForwardCompatibleBit, 0};
  if (createContextAttribs != nullptr) context_ = createContextAttribs(dc_, nullptr, attributes);
  // Taken now, before the legacy context is released, so that the error code still belongs to the
  // creation call. It is used only when context_ is null.
  const std::string message =
      createContextAttribs == nullptr ? "WglContext: the driver offers no wglCreateContextAttribsARB"
                                      : Failed("wglCreateContextAttribsARB (4.1 core)");
  // The legacy context has done its work once the new one exists or has failed, so it goes on both
  // paths.
  wglMakeCurrent(nullptr, nullptr);
  wglDeleteContext(legacy);
  if (context_ == nullptr) {
    destroy();
    throw HostError(message);
  }
  if (!wglMakeCurrent(dc_, context_)) {
    const std::string failed = Failed("wglMakeCurrent");
    destroy();
    throw HostError(failed);
  }
}

WglContext::~WglContext() { destroy(); }

void WglContext::destroy() noexcept {
  if (context_ != nullptr) {
    // Lets go of the context only if it is current on this thread; another context made current
    // since then stays in place.
    if (wglGetCurrentContext() == context_) wglMakeCurrent(nullptr, nullptr);
    wglDeleteContext(context_);
  }
  // The device context belongs to the window, so it is released while the window still exists.
  if (dc_ != nullptr) ReleaseDC(window_, dc_);
  if (window_ != nullptr) DestroyWindow(window_);
  // Nulling the handles makes a second call do nothing.
  context_ = nullptr;
  dc_ = nullptr;
  window_ = nullptr;
}

}  // namespace quorhost::win
