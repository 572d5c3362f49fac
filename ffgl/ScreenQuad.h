// A full-target quad: two triangles covering clip space, position at attribute 0 and the
// texture coordinate (0..1, origin bottom left) at attribute 1.
#pragma once

#include <GL/glew.h>

namespace ffgl {

class ScreenQuad {
 public:
  ScreenQuad() = default;
  ScreenQuad(const ScreenQuad&) = delete;
  ScreenQuad& operator=(const ScreenQuad&) = delete;

  bool Initialise();
  void Release();
  bool IsReady() const { return vao_ != 0; }
  // Binds the quad's vertex array and draws 6 vertices; the vertex array stays bound (the
  // guard around the host call gives the host its own back).
  void Draw() const;

 private:
  GLuint vao_ = 0;
  GLuint vbo_ = 0;
};

}  // namespace ffgl
