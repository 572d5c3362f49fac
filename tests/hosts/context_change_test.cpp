// A host that re-creates its GL context (the output device changed): instances made in context
// A outlive A; their de-instantiation comes with context B current, or with none; new instances
// live in B meanwhile. B's pictures must equal those of a fresh process, nothing of ours may stay
// in B, and nothing may crash.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <GL/glew.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "host/lib/BuiltInFigure.h"
#include "host/lib/FFGLInstance.h"
#include "host/lib/GLContext.h"
#include "host/lib/GLLoader.h"
#include "host/lib/HostFramebuffer.h"
#include "host/lib/InputTexture.h"
#include "host/lib/LoadedPlugin.h"
#include "tests/hosts/host_drive.h"
#include "tests/support/GLTestContext.h"

extern char** environ;

namespace {

using quorhost::FFGLInstance;
using quorhost::LoadedPlugin;
using quorhost::GLContext;
using quortest::Hashes;
using quortest::InstanceCase;

constexpr int kFrames = 90;
constexpr const char* kReferenceOut = "QUOR_REFERENCE_OUT";

// The same settings in A and in B, so that A's program-cache and pool entries have the very
// keys B asks for: any entry of A taken for B's shows.
const InstanceCase kCases[] = {
    {"wall, half scale", 64, 36, {"Mode=Wall", "Count=4", "Render_Scale=50%"}},
    {"solid debris", 64, 36, {"Debris=1", "Material=Solid"}},
};
const std::vector<const InstanceCase*> kAll = {&kCases[0], &kCases[1]};

void LoadGL() {
  std::string error;
  if (!quorhost::InitGLLoader(&error)) throw std::runtime_error(error);
}

// B's run in a process that never saw another context: what B's pictures must be.
std::vector<Hashes> FreshProcessReference() {
  char path[] = "/tmp/quor-reference-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return {};
  close(fd);
  const std::string filter = "--gtest_filter=ContextChangeReference.Run";
  char* argv[] = {const_cast<char*>("/proc/self/exe"), const_cast<char*>(filter.c_str()), nullptr};
  setenv(kReferenceOut, path, 1);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv, environ);
  unsetenv(kReferenceOut);
  int status = 0;
  if (spawned != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::remove(path);
    return {};
  }
  std::vector<Hashes> hashes(kAll.size());
  std::ifstream in(path);
  for (Hashes& h : hashes) {
    h.resize(kFrames);
    for (auto& value : h) in >> value;
  }
  std::remove(path);
  return in ? hashes : std::vector<Hashes>{};
}

// Every GL name of every kind that exists in the current context (names are small integers
// handed out from 1; a few hundred cover everything a test makes).
std::vector<std::string> LiveObjects() {
  std::vector<std::string> live;
  for (GLuint name = 1; name < 512; ++name) {
    if (glIsTexture(name)) live.push_back("texture " + std::to_string(name));
    if (glIsFramebuffer(name)) live.push_back("frame buffer " + std::to_string(name));
    if (glIsBuffer(name)) live.push_back("buffer " + std::to_string(name));
    if (glIsVertexArray(name)) live.push_back("vertex array " + std::to_string(name));
    if (glIsProgram(name)) live.push_back("program " + std::to_string(name));
    if (glIsShader(name)) live.push_back("shader " + std::to_string(name));
    if (glIsQuery(name)) live.push_back("query " + std::to_string(name));
  }
  return live;
}

std::string Join(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& item : items) out += (out.empty() ? "" : ", ") + item;
  return out;
}

TEST(ContextChangeReference, Run) {
  const char* out = std::getenv(kReferenceOut);
  if (out == nullptr) GTEST_SKIP() << "runs only as the fresh process of the context-change test";
  LoadedPlugin plugin(quortest::GLTestContext::PluginPath());
  GLContext context;
  context.makeCurrent();
  LoadGL();
  const std::vector<Hashes> hashes = quortest::Drive(plugin, kAll, kFrames);
  std::ofstream file(out);
  for (const Hashes& h : hashes) {
    for (auto value : h) file << value << '\n';
  }
}

struct Scenario {
  const char* name;
  bool makeBWhileALives;  // else after A is gone: the driver may then hand out A's handle again
};

class ContextChange : public ::testing::TestWithParam<Scenario> {};

TEST_P(ContextChange, OldInstancesLeaveNothingInTheNewContextAndTakeNothingFromIt) {
  ASSERT_NE(std::getenv("FX_DEMO_CLOCK"), nullptr) << "the pictures must follow the host clock";
  const std::vector<Hashes> reference = FreshProcessReference();
  ASSERT_EQ(reference.size(), kAll.size()) << "the reference process failed";

  LoadedPlugin plugin(quortest::GLTestContext::PluginPath());
  auto contextA = std::make_unique<GLContext>();
  contextA->makeCurrent();
  LoadGL();
  // A's instances draw a few frames, so that they hold programs, targets and pool entries.
  std::vector<FFGLInstance> old;
  {
    quorhost::HostFramebuffer target(64, 36);
    quorhost::InputTexture input(64, 36);
    quorhost::BuiltInFigure source(64, 36);
    quorhost::Image picture;
    for (const InstanceCase* c : kAll) {
      old.emplace_back(plugin.library(), target.viewport());
      for (const char* s : c->settings) old.back().setParameter(quorhost::ResolveSetting(plugin.description(), s));
    }
    for (int frame = 0; frame < 5; ++frame) {
      source.render(frame, &picture);
      input.upload(picture);
      for (FFGLInstance& instance : old) {
        target.bind();
        instance.process({input.ffgl()}, target.framebuffer());
      }
    }
  }  // the host's own objects of A go while A is current

  std::unique_ptr<GLContext> contextB;
  if (GetParam().makeBWhileALives) contextB = std::make_unique<GLContext>();
  GLContext::releaseCurrent();
  contextA.reset();
  if (!contextB) contextB = std::make_unique<GLContext>();
  contextB->makeCurrent();

  const std::vector<Hashes> drawn = quortest::Drive(plugin, kAll, kFrames, [&](int frame) {
    if (frame == kFrames / 3) {
      old[0].release();  // with B current
    } else if (frame == 2 * kFrames / 3) {
      GLContext::releaseCurrent();
      old[1].release();  // with no context at all
      contextB->makeCurrent();
    }
  });
  for (std::size_t i = 0; i < kAll.size(); ++i) {
    const quortest::Difference d = quortest::Compare(drawn[i], reference[i]);
    EXPECT_EQ(d.count, 0) << kAll[i]->name << ": " << d.count << " of " << kFrames
                          << " frames differ from a fresh process, the first at frame " << d.first;
  }
  EXPECT_EQ(Join(LiveObjects()), "") << "left in the new context";
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  GLContext::releaseCurrent();
}

INSTANTIATE_TEST_SUITE_P(Hosts, ContextChange,
                         ::testing::Values(Scenario{"BMadeWhileALives", true}, Scenario{"BMadeAfterAIsGone", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A host that destroys instances from another context, or with none current, while their own
// context lives on (one output of several closes, another keeps playing): their objects cannot
// be deleted then, and must go as soon as the plug-in is back in their context, not stay for
// the rest of the show.
TEST(ContextChange, InstancesLeavingFromElsewhereLeaveNothingInTheirLivingContext) {
  LoadedPlugin plugin(quortest::GLTestContext::PluginPath());
  GLContext contextA;
  GLContext contextB;
  contextA.makeCurrent();
  LoadGL();
  quorhost::HostFramebuffer target(64, 36);
  quorhost::InputTexture input(64, 36);
  quorhost::BuiltInFigure source(64, 36);
  quorhost::Image picture;
  source.render(0, &picture);
  input.upload(picture);
  const std::vector<std::string> hostOnly = LiveObjects();
  const auto make = [&](const InstanceCase& c) {
    FFGLInstance instance(plugin.library(), target.viewport());
    for (const char* s : c.settings) instance.setParameter(quorhost::ResolveSetting(plugin.description(), s));
    return instance;
  };
  const auto draw = [&](FFGLInstance& instance, int frames) {
    for (int frame = 0; frame < frames; ++frame) {
      target.bind();
      instance.process({input.ffgl()}, target.framebuffer());
    }
  };

  FFGLInstance stays = make(kCases[1]);
  // Past its program preparation (a link a frame after the first), so that the frame back
  // in A makes nothing new.
  draw(stays, 24);
  const std::vector<std::string> withStaying = LiveObjects();
  FFGLInstance fromB = make(kCases[0]);
  FFGLInstance fromNowhere = make(kCases[1]);
  fromNowhere.setParameter(quorhost::ResolveSetting(plugin.description(), "Render_Scale=75%"));
  draw(fromB, 3);
  draw(fromNowhere, 3);
  ASSERT_NE(Join(LiveObjects()), Join(withStaying)) << "the leaving instances made nothing of their own";

  contextB.makeCurrent();
  fromB.release();
  EXPECT_EQ(Join(LiveObjects()), "") << "touched in the other context";
  GLContext::releaseCurrent();
  fromNowhere.release();

  contextA.makeCurrent();
  draw(stays, 1);  // the first frame back in A deletes what the two left
  EXPECT_EQ(Join(LiveObjects()), Join(withStaying)) << "left in A after a frame there";
  stays.release();
  EXPECT_EQ(Join(LiveObjects()), Join(hostOnly)) << "left in A after its last instance";
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  GLContext::releaseCurrent();
}

}  // namespace
