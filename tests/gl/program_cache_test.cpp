// The program cache hands out only programs it made: a name that now holds something else
// (as after a context died, its handle came back and the host's own program got the name)
// is not reused. It asks GL nothing while it holds its process-wide lock, and a program still
// being built when it is released from elsewhere leaves no shader objects behind.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "ffgl/ContextIdentity.h"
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

// Stands in for GL's program queries and notes each one asked while the cache's lock is held:
// a probe on another thread asks for the lock and cannot have it before the query returns.
// (A probe that waits may only go once it has the lock: the futures are kept until then.)
struct LockProbe {
  static inline std::vector<std::future<int>> probes;
  static inline int queriesUnderLock = 0;
  static inline PFNGLISPROGRAMPROC isProgram = nullptr;
  static inline PFNGLGETPROGRAMIVPROC getProgramiv = nullptr;

  LockProbe() {
    isProgram = __glewIsProgram;
    getProgramiv = __glewGetProgramiv;
    __glewIsProgram = &IsProgram;
    __glewGetProgramiv = &GetProgramiv;
  }
  ~LockProbe() {
    __glewIsProgram = isProgram;
    __glewGetProgramiv = getProgramiv;
    probes.clear();
  }
  static void Check() {
    probes.push_back(std::async(std::launch::async, [] { return quor::SharedProgramCache::Instance().EntryCount(); }));
    // Long enough for a thread to start on a loaded machine; a held lock never lets it finish.
    if (probes.back().wait_for(std::chrono::seconds(1)) != std::future_status::ready) ++queriesUnderLock;
  }
  static GLboolean GLAPIENTRY IsProgram(GLuint program) {
    Check();
    return isProgram(program);
  }
  static void GLAPIENTRY GetProgramiv(GLuint program, GLenum name, GLint* value) {
    Check();
    getProgramiv(program, name, value);
  }
};

// Before: every look-up that found an entry asked glIsProgram and four glGetProgramiv under
// the lock, so on a threaded driver one output's look-ups waited for another output's driver.
TEST_F(ProgramCacheTest, AsksGLNothingWhileHoldingItsLock) {
  auto& cache = quor::SharedProgramCache::Instance();
  const std::string fragment = std::string(kFragment) + "// looked up under a probe\n";
  GLuint first = 0, again = 0, begun = 0, ready = 0;
  {
    const LockProbe probe;
    first = cache.Acquire(quor::PassVertexShader(), "", fragment, {});
    again = cache.Acquire(quor::PassVertexShader(), "", fragment, {});
    begun = cache.Begin(quor::PassVertexShader(), "", fragment, {});
    ready = cache.AcquireIfReady(quor::PassVertexShader(), "", fragment, {});
    for (GLuint program : {first, again, begun, ready}) cache.Release(program);
  }
  EXPECT_NE(first, 0u);
  EXPECT_EQ(again, first);
  EXPECT_EQ(begun, first);
  EXPECT_EQ(ready, first);
  EXPECT_EQ(LockProbe::queriesUnderLock, 0) << "GL queries made while the cache's lock was held";
  EXPECT_EQ(cache.RefCount(first), 0);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// A program still being built (begun, not yet polled) whose last holder lets go from another
// context of its group, or from an unshared one. Before: its two stage objects were deleted
// only with GL calls allowed, which they are not from elsewhere, and stayed in the group.
TEST_F(ProgramCacheTest, APendingProgramReleasedFromElsewhereLeavesNoShaderObjects) {
  const quortest::GLTestContext& root = quortest::GLTestContext::Get();
  auto& cache = quor::SharedProgramCache::Instance();
  struct Case {
    const char* name;
    bool shared;
  };
  for (const Case& c : {Case{"from a context of its group", true}, Case{"from an unshared context", false}}) {
    SCOPED_TRACE(c.name);
    root.makeCurrent();
    // An instance would hold the context: its markers tell the release where it stands.
    const ffgl::ContextId owner = ffgl::ConfirmCurrentContext();
    ASSERT_NE(owner, 0u);
    ffgl::RetainContext(owner);
    const std::string fragment = std::string(kFragment) + "// pending, released " + c.name + "\n";
    const GLuint program = cache.Begin(quor::PassVertexShader(), "", fragment, {});
    ASSERT_NE(program, 0u);
    GLuint stages[4] = {};
    GLsizei count = 0;
    glGetAttachedShaders(program, 4, &count, stages);
    ASSERT_EQ(count, 2) << "the pending build's stages";

    auto elsewhere = root.createContext(c.shared);
    elsewhere->makeCurrent();
    {
      const ffgl::ForeignContextScope foreign(owner);
      cache.Release(program);
    }
    if (!c.shared) {
      root.makeCurrent();
      EXPECT_TRUE(ffgl::ConfirmContextOf(owner));  // as the next frame there does
    }
    for (GLsizei i = 0; i < count; ++i) EXPECT_FALSE(glIsShader(stages[i])) << "stage object " << stages[i];
    EXPECT_FALSE(glIsProgram(program));
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    root.makeCurrent();
    ffgl::ReleaseContext(owner);
  }
}

}  // namespace
