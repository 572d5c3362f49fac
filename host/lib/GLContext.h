// An OpenGL 4.1 core context with no surface, on EGL (Mesa's surfaceless
// platform when it exists). Rendering goes into frame buffer objects only.
#pragma once

namespace quorhost {

class GLContext {
 public:
  // Creates the context; it is not made current. With shareWith, the two
  // contexts share textures, buffers and programs (not VAOs or FBOs).
  // Throws HostError naming the EGL call that failed and its error code.
  explicit GLContext(const GLContext* shareWith = nullptr);
  ~GLContext();

  GLContext(GLContext&& other) noexcept;
  GLContext& operator=(GLContext&& other) noexcept;
  GLContext(const GLContext&) = delete;
  GLContext& operator=(const GLContext&) = delete;

  // Makes this context current on the calling thread (no surface). Throws on failure.
  void makeCurrent() const;
  bool isCurrent() const;
  // Leaves the calling thread with no current context.
  static void releaseCurrent();

 private:
  void destroy() noexcept;

  void* context_ = nullptr;  // EGLContext
};

}  // namespace quorhost
