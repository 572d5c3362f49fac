// Programs shared through the process-wide cache: one compile per context however many
// instances, a survivor keeps a valid program, and a program that died with its context is
// never handed to a new one.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "framework/gl/SharedProgramCache.h"
#include "tests/gl/pipeline_rig.h"
#include "tests/support/PartPrograms.h"
#include "tests/support/GLTestContext.h"

namespace {

using pipetest::FxRig;
using quor::SharedProgramCache;

class PipelinePrograms : public quortest::GLTest {};

TEST_F(PipelinePrograms, TwoInstancesCompileOnce) {
  SharedProgramCache& cache = SharedProgramCache::Instance();
  auto a = std::make_unique<FxRig>(64, 36);
  ASSERT_EQ(a->initResult, ffgl::FF_SUCCESS);
  const unsigned compiles = cache.CompileCount();
  auto b = std::make_unique<FxRig>(64, 36);
  ASSERT_EQ(b->initResult, ffgl::FF_SUCCESS);
  EXPECT_EQ(cache.CompileCount(), compiles);

  const GLuint main = a->fx->mainPass.Program(quor::MainPass::kFullVariant).GetGLID();
  EXPECT_EQ(b->fx->mainPass.Program(quor::MainPass::kFullVariant).GetGLID(), main);
  const std::vector<const ffgl::Shader*> ofA = quortest::PartPrograms(*a->fx), ofB = quortest::PartPrograms(*b->fx);
  for (size_t i = 0; i < ofA.size(); ++i) EXPECT_EQ(ofB[i]->GetGLID(), ofA[i]->GetGLID()) << "part program " << i;
  EXPECT_EQ(cache.RefCount(main), 2);

  a.reset();
  EXPECT_EQ(cache.RefCount(main), 1);
  EXPECT_TRUE(glIsProgram(main));
  ASSERT_EQ(b->Frame(), ffgl::FF_SUCCESS);
  EXPECT_EQ(b->Output().pixel(32, 18)[3], 255) << "the survivor's default set is drawn";

  b.reset();
  EXPECT_EQ(cache.RefCount(main), 0);
  EXPECT_FALSE(glIsProgram(main));
}

// A host that tears its context down under a live instance leaves cache entries naming
// programs of a dead context. A new context (which the platform may give the same
// identity) in which the host has already made programs of its own must still get freshly
// compiled programs, not the host's that happen to carry the dead names.
TEST_F(PipelinePrograms, ProgramOfADestroyedContextIsNotReused) {
  const quortest::GLTestContext& shared = quortest::GLTestContext::Get();
  std::unique_ptr<quorhost::GLContext> first = shared.createContext();
  first->makeCurrent();
  std::unique_ptr<FxRig> abandoned = std::make_unique<FxRig>(64, 36);
  ASSERT_EQ(abandoned->initResult, ffgl::FF_SUCCESS);
  ASSERT_EQ(abandoned->Frame(), ffgl::FF_SUCCESS);
  GLuint highest = 0;
  for (const ffgl::Shader* s : quortest::PartPrograms(*abandoned->fx)) highest = std::max(highest, s->GetGLID());
  highest = std::max(highest, abandoned->fx->mainPass.Program(quor::MainPass::kFullVariant).GetGLID());
  abandoned->AbandonGL();
  shared.makeCurrent();
  first.reset();

  std::unique_ptr<quorhost::GLContext> second = shared.createContext();
  second->makeCurrent();
  // Mesa's EGL gives the new context a new identity; WGL may repeat a dead handle.
  // The host's own programs, linked, on every name the dead context used.
  const char* vertex = "#version 410 core\nvoid main() { gl_Position = vec4(0.0); }\n";
  const char* fragment = "#version 410 core\nout vec4 c;\nvoid main() { c = vec4(1.0); }\n";
  std::vector<GLuint> hostPrograms;
  while (hostPrograms.empty() || hostPrograms.back() < highest + 16) {
    const GLuint vs = glCreateShader(GL_VERTEX_SHADER);
    const GLuint fs = glCreateShader(GL_FRAGMENT_SHADER);
    glShaderSource(vs, 1, &vertex, nullptr);
    glShaderSource(fs, 1, &fragment, nullptr);
    glCompileShader(vs);
    glCompileShader(fs);
    const GLuint program = glCreateProgram();
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    glLinkProgram(program);
    glDeleteShader(vs);
    glDeleteShader(fs);
    hostPrograms.push_back(program);
  }
  {
    FxRig fresh(64, 36);
    ASSERT_EQ(fresh.initResult, ffgl::FF_SUCCESS);
    quor::FXBase& f = *fresh.fx;
    std::vector<const ffgl::Shader*> ours = quortest::PartPrograms(f);
    ours.push_back(&f.mainPass.Program(quor::MainPass::kFullVariant));
    for (const ffgl::Shader* s : ours) {
      EXPECT_EQ(std::count(hostPrograms.begin(), hostPrograms.end(), s->GetGLID()), 0)
          << "a host program was taken for one of ours: " << s->GetGLID();
    }
    ASSERT_EQ(fresh.Frame(), ffgl::FF_SUCCESS);
    EXPECT_EQ(fresh.Output().pixel(32, 18)[3], 255);
  }
  for (GLuint program : hostPrograms) glDeleteProgram(program);
  shared.makeCurrent();
  second.reset();
}

}  // namespace
