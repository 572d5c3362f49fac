// The program cache hands out only programs it made: a name that now holds something else
// (as after a context died, its handle came back and the host's own program got the name)
// is not reused.
#include <gtest/gtest.h>

#include "framework/FXBase.h"
#include "framework/gl/Pass.h"
#include "framework/gl/SharedProgramCache.h"
#include "tests/support/GLTestContext.h"

namespace {

class ProgramCacheTest : public quortest::GLTest {};

const char* const kFragment = "#version 410 core\nin vec2 uv;\nout vec4 c;\nvoid main() { c = vec4(uv, 0.25, 1.0); }\n";

TEST_F(ProgramCacheTest, AProgramThatIsNoLongerTheOneItMadeIsNotReused) {
  auto& cache = quor::SharedProgramCache::Instance();
  const GLuint ours = cache.Acquire(quor::PassVertexShader(), "", kFragment, {});
  ASSERT_NE(ours, 0u);
  // The name is alive but holds something else now (here: a shader attached behind the
  // cache's back; after a lost context, a host program that received the same name).
  const GLuint stranger = glCreateShader(GL_FRAGMENT_SHADER);
  glAttachShader(ours, stranger);

  const unsigned compiles = cache.CompileCount();
  const GLuint again = cache.Acquire(quor::PassVertexShader(), "", kFragment, {});
  EXPECT_NE(again, ours) << "the cache handed out a program that is no longer its own";
  EXPECT_EQ(cache.CompileCount(), compiles + 1);
  cache.Release(again);
  // Giving back the stale entry must leave the changed program to whoever changed it.
  cache.Release(ours);
  EXPECT_TRUE(glIsProgram(ours));
  glDetachShader(ours, stranger);
  glDeleteShader(stranger);
  glDeleteProgram(ours);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

}  // namespace
