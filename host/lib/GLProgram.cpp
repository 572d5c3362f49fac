/*
 * Builds a GL program from vertex and fragment source; it needs a current context with its entry
 * points loaded. Failures throw a HostError that starts with the caller's label, after the objects
 * made so far are deleted.
 */
#include "host/lib/GLProgram.h"

#include <GL/glew.h>

#include "host/lib/HostError.h"

namespace quorhost {
namespace {

GLuint CompileStage(GLenum stage, const char* text, const std::string& what) {
  const GLuint shader = glCreateShader(stage);
  glShaderSource(shader, 1, &text, nullptr);
  glCompileShader(shader);
  GLint ok = GL_FALSE;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    char log[1024] = {0};
    // Read before the shader is deleted, and cut to 1023 characters plus the terminator.
    glGetShaderInfoLog(shader, sizeof log, nullptr, log);
    glDeleteShader(shader);
    throw HostError(what + " does not compile: " + log);
  }
  return shader;
}

}  // namespace

unsigned LinkProgram(const char* vertexText, const char* fragmentText, const std::string& what) {
  const GLuint vertex = CompileStage(GL_VERTEX_SHADER, vertexText, what);
  GLuint fragment = 0;
  try {
    fragment = CompileStage(GL_FRAGMENT_SHADER, fragmentText, what);
  } catch (...) {
    glDeleteShader(vertex);
    throw;
  }
  const GLuint program = glCreateProgram();
  glAttachShader(program, vertex);
  glAttachShader(program, fragment);
  glLinkProgram(program);
  // Attached shaders are only flagged here and go away with the program, so neither outcome below
  // has to delete them.
  glDeleteShader(vertex);
  glDeleteShader(fragment);
  GLint ok = GL_FALSE;
  glGetProgramiv(program, GL_LINK_STATUS, &ok);
  if (!ok) {
    glDeleteProgram(program);
    throw HostError(what + " does not link");
  }
  return program;
}

}  // namespace quorhost
