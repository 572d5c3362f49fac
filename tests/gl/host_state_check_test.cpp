// GLStateCheck must name every kind of contract violation on its own: each row
// breaks exactly one piece of state and expects exactly one violation that
// mentions it, then repairs the state so the next row starts clean.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "host/lib/GLStateCheck.h"
#include "host/lib/HostFramebuffer.h"
#include "host/lib/HostHabits.h"
#include "support/GLStateAssert.h"
#include "support/GLTestContext.h"

namespace {

using quorhost::GLStateCheck;
using quorhost::HostFramebuffer;

// The tests run GLStateCheck against a live GL context, each walking a table of rows whose lambdas
// change one piece of state. The first takes its expectations from GLStateCheck::For on a bound
// 8x8 frame buffer, the second from GLStateCheck::Capture after the host habits are applied. In
// both, violations() is read while the state is still wrong, the state is put back, and only then
// is the result judged. Rows share one context, so each depends on the one before it having left
// the expected state.
class GLStateCheckTest : public quortest::GLTest {};

TEST_F(GLStateCheckTest, NamesEachViolationAlone) {
  HostFramebuffer target(8, 8);
  // Binding comes first because the expectations name this frame buffer and its 8x8 viewport.
  target.bind();
  const GLStateCheck check = GLStateCheck::For(target);
  // ASSERT, since a violation already present here would be added to the count of every row below.
  ASSERT_GL_CLEAN(check, "binding the host frame buffer");

  // The cube map needs a name of its own: a texture takes its target from its first bind, so
  // binding a 2D texture as a cube map would raise GL_INVALID_OPERATION. A buffer has no such tie,
  // so one serves all the buffer rows.
  GLuint texture = 0, cube = 0, vertexArray = 0, buffer = 0, sampler = 0;
  glGenTextures(1, &texture);
  glGenTextures(1, &cube);
  glGenVertexArrays(1, &vertexArray);
  glGenBuffers(1, &buffer);
  glGenSamplers(1, &sampler);
  const GLuint fbo = target.framebuffer();

  struct Row {
    const char* what;
    std::function<void()> breakIt, repair;
    const char* mentions;
  };
  // Each lambda must cause a single difference. The unit 5 row switches back to unit 0, or the
  // active unit would count as a second violation; the blend row changes only the RGB source, from
  // GL_ONE to GL_SRC_ALPHA. The last row has nothing to repair: reading a GL error clears it, so
  // the row passes only if violations() has consumed it.
  const std::vector<Row> rows = {
      {"2D texture left on unit 5",
       [&] { glActiveTexture(GL_TEXTURE5); glBindTexture(GL_TEXTURE_2D, texture); glActiveTexture(GL_TEXTURE0); },
       [&] { glActiveTexture(GL_TEXTURE5); glBindTexture(GL_TEXTURE_2D, 0); glActiveTexture(GL_TEXTURE0); },
       "GL_TEXTURE_2D on unit 5"},
      {"cube map left on unit 0", [&] { glBindTexture(GL_TEXTURE_CUBE_MAP, cube); },
       [&] { glBindTexture(GL_TEXTURE_CUBE_MAP, 0); }, "GL_TEXTURE_CUBE_MAP on unit 0"},
      {"active unit left at 3", [] { glActiveTexture(GL_TEXTURE3); }, [] { glActiveTexture(GL_TEXTURE0); },
       "GL_ACTIVE_TEXTURE"},
      {"sampler left on unit 2",
       [&] { glBindSampler(2, sampler); }, [&] { glBindSampler(2, 0); }, "sampler"},
      {"vertex array left bound", [&] { glBindVertexArray(vertexArray); }, [] { glBindVertexArray(0); },
       "GL_VERTEX_ARRAY_BINDING"},
      {"array buffer left bound", [&] { glBindBuffer(GL_ARRAY_BUFFER, buffer); },
       [] { glBindBuffer(GL_ARRAY_BUFFER, 0); }, "GL_ARRAY_BUFFER_BINDING"},
      {"uniform buffer left bound", [&] { glBindBuffer(GL_UNIFORM_BUFFER, buffer); },
       [] { glBindBuffer(GL_UNIFORM_BUFFER, 0); }, "GL_UNIFORM_BUFFER_BINDING"},
      {"pixel unpack buffer left bound", [&] { glBindBuffer(GL_PIXEL_UNPACK_BUFFER, buffer); },
       [] { glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0); }, "GL_PIXEL_UNPACK_BUFFER_BINDING"},
      {"blending left on", [] { glEnable(GL_BLEND); }, [] { glDisable(GL_BLEND); }, "GL_BLEND is enabled"},
      {"blend factors changed", [] { glBlendFuncSeparate(GL_SRC_ALPHA, GL_ZERO, GL_ONE, GL_ZERO); },
       [] { glBlendFunc(GL_ONE, GL_ZERO); }, "GL_BLEND_SRC_RGB"},
      {"blend equation changed", [] { glBlendEquationSeparate(GL_MAX, GL_FUNC_ADD); },
       [] { glBlendEquation(GL_FUNC_ADD); }, "GL_BLEND_EQUATION_RGB"},
      {"depth test left on", [] { glEnable(GL_DEPTH_TEST); }, [] { glDisable(GL_DEPTH_TEST); }, "GL_DEPTH_TEST"},
      {"depth function changed", [] { glDepthFunc(GL_LEQUAL); }, [] { glDepthFunc(GL_LESS); }, "GL_DEPTH_FUNC"},
      {"depth writes off", [] { glDepthMask(GL_FALSE); }, [] { glDepthMask(GL_TRUE); }, "GL_DEPTH_WRITEMASK"},
      {"alpha writes off", [] { glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_FALSE); },
       [] { glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE); }, "GL_COLOR_WRITEMASK"},
      {"culling left on", [] { glEnable(GL_CULL_FACE); }, [] { glDisable(GL_CULL_FACE); }, "GL_CULL_FACE"},
      {"front face flipped", [] { glFrontFace(GL_CW); }, [] { glFrontFace(GL_CCW); }, "GL_FRONT_FACE"},
      {"wireframe left on", [] { glPolygonMode(GL_FRONT_AND_BACK, GL_LINE); },
       [] { glPolygonMode(GL_FRONT_AND_BACK, GL_FILL); }, "GL_POLYGON_MODE"},
      {"scissor left on", [] { glEnable(GL_SCISSOR_TEST); }, [] { glDisable(GL_SCISSOR_TEST); },
       "GL_SCISSOR_TEST"},
      {"stencil left on", [] { glEnable(GL_STENCIL_TEST); }, [] { glDisable(GL_STENCIL_TEST); },
       "GL_STENCIL_TEST"},
      {"unpack alignment changed", [] { glPixelStorei(GL_UNPACK_ALIGNMENT, 1); },
       [] { glPixelStorei(GL_UNPACK_ALIGNMENT, 4); }, "GL_UNPACK_ALIGNMENT"},
      {"draw frame buffer not the host's", [] { glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0); },
       [&] { glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo); }, "GL_DRAW_FRAMEBUFFER_BINDING"},
      {"read frame buffer not the host's", [] { glBindFramebuffer(GL_READ_FRAMEBUFFER, 0); },
       [&] { glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo); }, "GL_READ_FRAMEBUFFER_BINDING"},
      {"viewport not restored", [] { glViewport(0, 0, 4, 4); }, [] { glViewport(0, 0, 8, 8); }, "GL_VIEWPORT"},
      {"a GL error left pending", [] { glEnable(0xDEAD); }, [] {}, "GL_INVALID_ENUM"},
  };

  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    row.breakIt();
    const std::vector<std::string> found = check.violations();
    // Repairing before the assertions means that a failing ASSERT, which leaves the test at once,
    // does not hand broken state on.
    row.repair();
    // This also guards found[0] in the next check, which needs a non-empty list.
    ASSERT_EQ(found.size(), 1u) << GLStateCheck::Describe(found);
    EXPECT_NE(found[0].find(row.mentions), std::string::npos) << found[0];
    // Checking here pins an incomplete repair on the row that caused it instead of on the next
    // one.
    ASSERT_GL_CLEAN(check, std::string("repairing: ") + row.what);
  }

  glDeleteSamplers(1, &sampler);
  glDeleteBuffers(1, &buffer);
  glDeleteVertexArrays(1, &vertexArray);
  glDeleteTextures(1, &cube);
  glDeleteTextures(1, &texture);
}

// A check captured over a host's own state expects exactly that state back: the host's
// habits are no violation, and giving any one of them up is.
TEST_F(GLStateCheckTest, CaptureExpectsTheHostsOwnStateBack) {
  HostFramebuffer target(8, 8);
  target.bind();
  std::vector<quorhost::HostHabit> all;
  for (const quorhost::HostHabitName& h : quorhost::AllHostHabits()) all.push_back(h.habit);
  quorhost::HostHabits habits(all);
  // The habits must be in force before the capture, because whatever is set at that moment becomes
  // the expectation.
  habits.apply();
  const GLStateCheck check = GLStateCheck::Capture();
  EXPECT_GL_CLEAN(check, "capturing the host's state");
  // Without a difference from the default state, the rows below could not tell Capture from For.
  EXPECT_FALSE(GLStateCheck::For(target).violations().empty()) << "the habits are not the default state";

  // No repair is needed here, because applying the habits again restores whatever a row took away.
  struct Row {
    const char* what;
    std::function<void()> undo;
    const char* mentions;
  };
  // The texts check the expected value as well as the found one: moving the scissor box to 0,0 8x8
  // must be reported against the captured 2,2 4x4. The captured active unit is 3, so the row that
  // unbinds the texture on unit 0 has to return to unit 3 to stay a single violation.
  const std::vector<Row> rows = {
      {"blending turned off", [] { glDisable(GL_BLEND); }, "GL_BLEND is disabled (expected enabled)"},
      {"blend factors reset", [] { glBlendFuncSeparate(GL_ONE, GL_ZERO, GL_ONE, GL_ONE_MINUS_SRC_ALPHA); },
       "GL_BLEND_DST_RGB is GL_ZERO"},
      {"scissor box moved", [] { glScissor(0, 0, 8, 8); }, "GL_SCISSOR_BOX is 0,0 8x8 (expected 2,2 4x4)"},
      {"cull mode reset", [] { glCullFace(GL_BACK); }, "GL_CULL_FACE_MODE is GL_BACK (expected GL_FRONT)"},
      {"unit 3 no longer active", [] { glActiveTexture(GL_TEXTURE0); }, "GL_ACTIVE_TEXTURE is unit 0"},
      {"sampler unbound on unit 15", [] { glBindSampler(15, 0); }, "the sampler on unit 15 is 0"},
      {"texture unbound on unit 0",
       [] { glActiveTexture(GL_TEXTURE0); glBindTexture(GL_TEXTURE_2D, 0); glActiveTexture(GL_TEXTURE3); },
       "GL_TEXTURE_2D on unit 0 is 0"},
      {"program reset", [] { glUseProgram(0); }, "GL_CURRENT_PROGRAM is 0"},
      {"vertex array reset", [] { glBindVertexArray(0); }, "GL_VERTEX_ARRAY_BINDING is 0"},
      {"alignment reset", [] { glPixelStorei(GL_PACK_ALIGNMENT, 4); }, "GL_PACK_ALIGNMENT is 4 (expected 1)"},
      {"alpha writes back on", [] { glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE); },
       "GL_COLOR_WRITEMASK is 1,1,1,1 (expected 1,1,1,0)"},
      {"polygons filled", [] { glPolygonMode(GL_FRONT_AND_BACK, GL_FILL); }, "GL_POLYGON_MODE is GL_FILL"},
      {"unpack buffer unbound", [] { glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0); }, "GL_PIXEL_UNPACK_BUFFER_BINDING"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    row.undo();
    const std::vector<std::string> found = check.violations();
    // Applying over habits that are mostly still set must give the captured state again, bound
    // objects included.
    habits.apply();
    // EXPECT only: the habits must be undone below whatever happens, or every later test
    // starts from them.
    EXPECT_EQ(found.size(), 1u) << GLStateCheck::Describe(found);
    // EXPECT_EQ does not stop the test, so an empty list can get this far and found[0] would be
    // out of range.
    if (!found.empty()) {
      EXPECT_NE(found[0].find(row.mentions), std::string::npos) << found[0];
    }
    EXPECT_GL_CLEAN(check, std::string("putting back: ") + row.what);
  }
  habits.undo();
  // A fresh check is needed, as the captured one still expects the habits.
  EXPECT_GL_CLEAN(GLStateCheck::For(target), "undoing the habits");
}

}  // namespace
