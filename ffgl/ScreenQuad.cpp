#include "ffgl/ScreenQuad.h"

#include "ffgl/ContextIdentity.h"

namespace ffgl {
namespace {

// x, y, z, w, u, v
constexpr float kVertices[6][6] = {
    {-1.f, -1.f, 0.f, 1.f, 0.f, 0.f}, {1.f, -1.f, 0.f, 1.f, 1.f, 0.f}, {1.f, 1.f, 0.f, 1.f, 1.f, 1.f},
    {-1.f, -1.f, 0.f, 1.f, 0.f, 0.f}, {1.f, 1.f, 0.f, 1.f, 1.f, 1.f}, {-1.f, 1.f, 0.f, 1.f, 0.f, 1.f},
};

}  // namespace

bool ScreenQuad::Initialise() {
  Release();
  glGenVertexArrays(1, &vao_);
  glGenBuffers(1, &vbo_);
  if (vao_ == 0 || vbo_ == 0) {
    Release();
    return false;
  }
  glBindVertexArray(vao_);
  glBindBuffer(GL_ARRAY_BUFFER, vbo_);
  glBufferData(GL_ARRAY_BUFFER, sizeof(kVertices), kVertices, GL_STATIC_DRAW);
  // A driver out of memory stores nothing, and every pass would then draw nothing at all.
  GLint stored = 0;
  glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &stored);
  if (stored != static_cast<GLint>(sizeof(kVertices))) {
    Release();
    return false;
  }
  glEnableVertexAttribArray(0);
  glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, 6 * sizeof(float), nullptr);
  glEnableVertexAttribArray(1);
  glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 6 * sizeof(float), reinterpret_cast<const void*>(4 * sizeof(float)));
  // Left bound: the host call's guard gives the host its own bindings back.
  return true;
}

void ScreenQuad::Release() {
  if (vbo_ != 0) DeleteGLObject(GLObjectKind::kBuffer, vbo_);
  if (vao_ != 0) DeleteGLObject(GLObjectKind::kVertexArray, vao_);
  vbo_ = 0;
  vao_ = 0;
}

void ScreenQuad::Draw() const {
  if (vao_ == 0) return;
  glBindVertexArray(vao_);
  glDrawArrays(GL_TRIANGLES, 0, 6);
}

}  // namespace ffgl
