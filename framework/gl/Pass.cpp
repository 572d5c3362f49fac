#include "framework/gl/Pass.h"

#include "quorfx_gl_glsl.h"

namespace quor {

const char* PassVertexShader() { return glsl::pass_vertex_glsl; }

bool CompileOnFirstNeed(ffgl::Shader& program, bool& failed, const char* fragment, bool awaited) {
  if (failed) return false;
  if (program.IsReady()) return true;
  if (awaited) return false;
  if (!program.Compile(PassVertexShader(), fragment)) failed = true;
  return !failed;
}

Pass::Pass(const ffgl::ScreenQuad& quad, const RenderTarget& target, ffgl::Shader& program)
    : quad_(quad), program_(program) {
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &savedDraw_);
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &savedRead_);
  glBindFramebuffer(GL_FRAMEBUFFER, target.fbo);
  boundTarget_ = true;
  glViewport(0, 0, target.width, target.height);
  program_.Use();
}

Pass::Pass(const ffgl::ScreenQuad& quad, const GLint viewport[4], ffgl::Shader& program)
    : quad_(quad), program_(program) {
  glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
  program_.Use();
}

Pass::~Pass() {
  // Texture units, the program and the quad's vertex array stay as the pass left them: the
  // next pass binds what it samples, and the host call's guard gives the host its own back.
  // The frame buffers are put back because later passes draw into whatever is bound.
  if (boundTarget_) {
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(savedDraw_));
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(savedRead_));
  }
}

void Pass::ClearTransparent() {
  GLfloat clear[4];
  glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
  glClearColor(0.f, 0.f, 0.f, 0.f);
  glClear(GL_COLOR_BUFFER_BIT);
  glClearColor(clear[0], clear[1], clear[2], clear[3]);
}

void Pass::Texture(const char* sampler, GLuint unitIndex, GLuint texture) {
  glActiveTexture(GL_TEXTURE0 + unitIndex);
  glBindTexture(GL_TEXTURE_2D, texture);
  program_.SetInt(sampler, static_cast<int>(unitIndex));
}

}  // namespace quor
