// The injector refuses the way a driver does. A refused link leaves a program that no draw can
// use: with only its status faked, a path of the plug-in that drew with a refused program
// anyway would still show the right picture, and the walk could not see the fault.
#include "ffgl/faults/GLFaults.h"  // first: this test's own GL calls go through the injector

#include <gtest/gtest.h>

#include "tests/support/GLTestContext.h"

namespace faulttest {
namespace {

class GLFaultInjector : public quortest::GLTest {};

GLuint Stage(GLenum kind, const char* text) {
  const GLuint stage = glCreateShader(kind);
  glShaderSource(stage, 1, &text, nullptr);
  glCompileShader(stage);
  return stage;
}

TEST_F(GLFaultInjector, ARefusedLinkLeavesAProgramNoDrawCanUse) {
  const GLuint vertex = Stage(GL_VERTEX_SHADER,
                              "#version 410 core\nlayout(location = 0) in vec4 p;\nvoid main() { gl_Position = p; }\n");
  const GLuint fragment =
      Stage(GL_FRAGMENT_SHADER, "#version 410 core\nout vec4 c;\nvoid main() { c = vec4(1.0); }\n");
  const GLuint program = glCreateProgram();
  glAttachShader(program, vertex);
  glAttachShader(program, fragment);

  ffgl::faults::Arm(1);  // the link below
  glLinkProgram(program);
  ffgl::faults::Arm(0);
  GLint status = GL_TRUE, attached = 0;
  glGetProgramiv(program, GL_LINK_STATUS, &status);
  EXPECT_EQ(status, GL_FALSE) << "the status a caller reads";
  __glewGetProgramiv(program, GL_LINK_STATUS, &status);
  EXPECT_EQ(status, GL_FALSE) << "the driver's own status";
  glGetProgramiv(program, GL_ATTACHED_SHADERS, &attached);
  EXPECT_EQ(attached, 2) << "the program's stages, attached as after a driver's refusal";
  // Before: the program was linked and drew as if nothing had been refused.
  glUseProgram(program);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_INVALID_OPERATION)) << "using the refused program";
  GLint current = -1;
  glGetIntegerv(GL_CURRENT_PROGRAM, &current);
  EXPECT_EQ(current, 0);

  // Linked again with nothing refused, it is a program like any other.
  glLinkProgram(program);
  glGetProgramiv(program, GL_LINK_STATUS, &status);
  EXPECT_EQ(status, GL_TRUE);
  glUseProgram(program);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  glUseProgram(0);
  glDeleteProgram(program);
  glDeleteShader(vertex);
  glDeleteShader(fragment);
}

}  // namespace
}  // namespace faulttest
