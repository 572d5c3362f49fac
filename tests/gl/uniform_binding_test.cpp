// Every parameter reaches the shaders as a uniform of the same name, as the host sent it,
// in the next frame.
#include <gtest/gtest.h>

#include "framework/FXBase.h"
#include "host/lib/HostFramebuffer.h"
#include "host/lib/InputTexture.h"
#include "tests/support/GLStateAssert.h"
#include "tests/support/PreparedInit.h"
#include "tests/support/GLTestContext.h"

namespace {

class UniformBinding : public quortest::GLTest {};

quor::EffectOptions With3D() {
  quor::EffectOptions options;
  options.make3D = true;
  return options;
}

// An effect that reads every uniform the test looks at, so that none is compiled away.
class UniformProbe : public quor::FXBase {
 public:
  UniformProbe() {
    AddRange("Count", 9.f, 2.f, 16.f);
    AddRange("Mix", 1.f, 0.f, 1.f);
    BuildEffect(
        "void main() { fragColor = vec4(Material + Count + Mix + Luma_Key + Render_Scale + bpm + float(frame),"
        " resolution, 1.0) / 100000.0; }",
        With3D());
  }
};

float UniformValue(GLuint program, const char* name) {
  float value = -12345.f;
  const GLint location = glGetUniformLocation(program, name);
  if (location >= 0) glGetUniformfv(program, location, &value);
  return value;
}

TEST_F(UniformBinding, SetValuesReachTheMainProgramNextFrame) {
  quorhost::HostFramebuffer target(32, 18);
  target.bind();
  const auto check = quorhost::GLStateCheck::For(target);
  quorhost::InputTexture input(32, 18);
  FFGLTextureStruct texture = input.ffgl();
  FFGLTextureStruct* inputs[1] = {&texture};
  ProcessOpenGLStruct process{1, inputs, target.framebuffer()};

  UniformProbe plugin;
  const FFGLViewportStruct viewport = target.viewport();
  ASSERT_EQ(quortest::AsHostCall([&] { return quortest::InitPrepared(plugin, &viewport); }), ffgl::FF_SUCCESS);
  EXPECT_GL_CLEAN(check, "InitGL");

  struct Case {
    const char* name;
    float sent;
    float uniform;
  };
  const Case cases[] = {
      {"Material", 11.f, 11.f}, {"Material", 12.f, 0.f},  // outside the list: "None"
      {"Count", 2.f, 2.f},      {"Count", 16.f, 16.f},    {"Count", 40.f, 40.f},  // the shader keeps it in range
      {"Mix", 0.25f, 0.25f},    {"Luma_Key", 0.9f, 0.9f}, {"Render_Scale", 1.f, 1.f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " = " + std::to_string(c.sent));
    plugin.GetParam(c.name)->SetValue(c.sent);
    target.bind();
    ASSERT_EQ(quortest::AsHostCall([&] { return plugin.ProcessOpenGL(&process); }), ffgl::FF_SUCCESS);
    EXPECT_GL_CLEAN(check, "ProcessOpenGL");
    EXPECT_EQ(UniformValue(plugin.mainPass.FrameProgram().GetGLID(), c.name), c.uniform);
  }
  // The standard uniforms: the recorded viewport, and bpm 120 until the host sends beat info.
  GLfloat resolution[2] = {0, 0};
  glGetUniformfv(plugin.mainPass.FrameProgram().GetGLID(), glGetUniformLocation(plugin.mainPass.FrameProgram().GetGLID(), "resolution"),
                 resolution);
  EXPECT_EQ(resolution[0], 32.f);
  EXPECT_EQ(resolution[1], 18.f);
  EXPECT_EQ(UniformValue(plugin.mainPass.FrameProgram().GetGLID(), "bpm"), 120.f);
  GLint frame = 0;
  glGetUniformiv(plugin.mainPass.FrameProgram().GetGLID(), glGetUniformLocation(plugin.mainPass.FrameProgram().GetGLID(), "frame"), &frame);
  EXPECT_EQ(frame, static_cast<GLint>(std::size(cases)));

  quortest::AsHostCall([&] { plugin.DeInitGL(); });
  EXPECT_GL_CLEAN(check, "DeInitGL");
}

}  // namespace
