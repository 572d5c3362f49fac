// An OpenGL 4.1 core context on Windows, made the way a VJ host makes one: a hidden
// window for the pixel format, a throw-away legacy context to reach
// wglCreateContextAttribsARB, then the core context. Rendering goes into frame buffer
// objects only, so the window is never shown.
#pragma once

#include <windows.h>

namespace quorhost::win {

class WglContext {
 public:
  static constexpr int kMajor = 4;
  static constexpr int kMinor = 1;

  // Creates the context and makes it current on the calling thread.
  // Throws HostError naming the Win32 or WGL call that failed.
  WglContext();
  ~WglContext();

  WglContext(const WglContext&) = delete;
  WglContext& operator=(const WglContext&) = delete;

 private:
  void destroy() noexcept;

  HWND window_ = nullptr;
  HDC dc_ = nullptr;
  HGLRC context_ = nullptr;
};

}  // namespace quorhost::win
