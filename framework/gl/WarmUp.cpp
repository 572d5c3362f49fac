#include "framework/gl/WarmUp.h"

#include <cstring>

namespace quor {
namespace {

constexpr int kTrackedUnits = 16;  // the framework's texture units are 0..15

// What a warm-up changes, put back when it ends: it runs between a frame's passes or after
// them, and a host or test may call it outside any frame.
class SavedState {
 public:
  SavedState() {
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw_);
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read_);
    glGetIntegerv(GL_VIEWPORT, viewport_);
    glGetIntegerv(GL_CURRENT_PROGRAM, &program_);
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vertexArray_);
    glGetIntegerv(GL_ACTIVE_TEXTURE, &activeUnit_);
  }
  ~SavedState() {
    for (GLuint unit = 0; unit < kTrackedUnits; ++unit) {
      if ((units_ & (1u << unit)) == 0) continue;
      glActiveTexture(GL_TEXTURE0 + unit);
      glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(textures_[unit]));
    }
    glActiveTexture(static_cast<GLenum>(activeUnit_));
    glBindVertexArray(static_cast<GLuint>(vertexArray_));
    glUseProgram(static_cast<GLuint>(program_));
    glViewport(viewport_[0], viewport_[1], viewport_[2], viewport_[3]);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(draw_));
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(read_));
  }
  SavedState(const SavedState&) = delete;
  SavedState& operator=(const SavedState&) = delete;

  // Binds `texture` on `unit`, keeping what was there for the end.
  void Bind(GLuint unit, GLuint texture) {
    glActiveTexture(GL_TEXTURE0 + unit);
    if (unit < kTrackedUnits && (units_ & (1u << unit)) == 0) {
      glGetIntegerv(GL_TEXTURE_BINDING_2D, &textures_[unit]);
      units_ |= 1u << unit;
    }
    glBindTexture(GL_TEXTURE_2D, texture);
  }

 private:
  GLint draw_ = 0, read_ = 0, program_ = 0, vertexArray_ = 0, activeUnit_ = GL_TEXTURE0;
  GLint viewport_[4] = {};
  GLint textures_[kTrackedUnits] = {};
  unsigned units_ = 0;
};

void DrawInto(const ffgl::ScreenQuad& quad, const RenderTarget& target) {
  glBindFramebuffer(GL_FRAMEBUFFER, target.fbo);
  glViewport(0, 0, 1, 1);
  quad.Draw();
}

}  // namespace

const RenderTarget* WarmUpKit::Find(GLenum format, int width, int height) {
  for (const RenderTarget& target : targets_) {
    if (target.internalFormat == format && target.width == width && target.height == height) return &target;
  }
  // Making a target unbinds the active unit's texture: right after a pass (DrawLike), that
  // is a texture the pass read, and a warm-up that met an empty unit there would make code
  // for a state the real draw never meets.
  GLint bound = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
  RenderTarget made;
  const bool ok = MakeTarget(made, width, height, format);
  // Defined content: a stand-in is read, and a warm-up draws the same whatever it reads.
  if (ok) ClearTarget(made);
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound));
  if (!ok) return nullptr;
  targets_.push_back(made);
  return &targets_.back();
}

bool WarmUpKit::Draw(const ffgl::ScreenQuad& quad, ffgl::Shader& program, const WarmUp& warm) {
  if (!program.IsReady()) return false;
  // Everything is made before any binding changes (a new target may move the others).
  for (const WarmInput& input : warm.inputs) {
    if (Find(input.format, input.width, input.height) == nullptr) return false;
  }
  const RenderTarget* target = Find(warm.target, 1, 1);
  if (target == nullptr) return false;
  const RenderTarget output = *target;
  SavedState saved;
  program.Use();
  for (const WarmInput& input : warm.inputs) {
    saved.Bind(input.unit, Find(input.format, input.width, input.height)->texture);
    // The owner's pass points every sampler at its unit before each draw: the picture is
    // not changed by this.
    program.SetInt(input.sampler, static_cast<int>(input.unit));
  }
  DrawInto(quad, output);
  return true;
}

bool WarmUpKit::DrawLike(const ffgl::ScreenQuad& quad, ffgl::Shader& cold, ffgl::Shader& drawn, GLenum format,
                         const SamplerUnit* fixed, std::size_t fixedCount) {
  if (!cold.IsReady() || !drawn.IsReady()) return false;
  const RenderTarget* target = Find(format, 1, 1);
  if (target == nullptr) return false;
  const RenderTarget output = *target;
  SavedState saved;
  cold.Use();
  GLint uniforms = 0;
  glGetProgramiv(cold.GetGLID(), GL_ACTIVE_UNIFORMS, &uniforms);
  for (GLint i = 0; i < uniforms; ++i) {
    char name[128];
    GLsizei length = 0;
    GLint size = 0;
    GLenum type = 0;
    glGetActiveUniform(cold.GetGLID(), static_cast<GLuint>(i), sizeof name, &length, &size, &type, name);
    if (type != GL_SAMPLER_2D) continue;
    // Both programs know their locations already: nothing is looked up.
    const GLint at = drawn.GetUniformLocation(name);
    GLint unit = 0;
    if (at >= 0) {
      glGetUniformiv(drawn.GetGLID(), at, &unit);
    } else {
      for (std::size_t k = 0; k < fixedCount; ++k) {
        if (std::strcmp(fixed[k].name, name) == 0) unit = static_cast<GLint>(fixed[k].unit);
      }
    }
    cold.SetInt(name, unit);
  }
  DrawInto(quad, output);
  return true;
}

void WarmUpKit::Release() {
  for (RenderTarget& target : targets_) ReleaseTarget(target);
  targets_.clear();
}

}  // namespace quor
