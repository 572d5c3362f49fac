// A host with two outputs: two threads, each with its own GL context, each driving two
// instances at the same time. Every picture must equal the one the same instance draws when
// it is driven alone. CI runs this binary under ThreadSanitizer as well.
//
// The pictures follow the host's clock (FX_DEMO_CLOCK, set for this binary), so two runs of
// the same instance draw the same bytes whatever the timing of the threads.
#include <gtest/gtest.h>

#include <cstdlib>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "host/lib/GLContext.h"
#include "host/lib/GLLoader.h"
#include "host/lib/LoadedPlugin.h"
#include "tests/hosts/host_drive.h"
#include "tests/support/GLTestContext.h"

namespace {

using quorhost::LoadedPlugin;
using quorhost::GLContext;
using quortest::Drive;
using quortest::Hashes;
using quortest::InstanceCase;

// Four instances that between them take every route: scaled and debris (both on the shared
// pool) and direct. The first two (thread 0) share one pool entry.
const InstanceCase kCases[] = {
    {"single, half scale", 64, 36, {"Render_Scale=50%"}},
    {"wall, half scale", 64, 36, {"Mode=Wall", "Count=4", "Render_Scale=50%"}},
    {"sparks debris", 48, 48, {"Debris=1", "Material=Sparks"}},
    {"wall, 3D, direct", 48, 48, {"Mode=Wall", "Render_Scale=Full", "Studio_3D=1"}},
};

int FrameCount() {
  const char* text = std::getenv("QUOR_THREAD_FRAMES");
  const int frames = text != nullptr ? std::atoi(text) : 0;
  return frames > 0 ? frames : 2000;
}

// Each run in a context of its own, made for it and destroyed after it.
std::vector<Hashes> DriveInFreshContext(const LoadedPlugin& plugin, const std::vector<const InstanceCase*>& cases,
                                        int frames) {
  GLContext context;
  context.makeCurrent();
  std::vector<Hashes> hashes = Drive(plugin, cases, frames);
  GLContext::releaseCurrent();
  return hashes;
}

TEST(TwoThreads, EachPictureEqualsTheSameInstanceDrivenAlone) {
  const std::string path = quortest::GLTestContext::PluginPath();
  ASSERT_FALSE(path.empty()) << "QUOR_PLUGIN is not set";
  ASSERT_NE(std::getenv("FX_DEMO_CLOCK"), nullptr) << "the pictures must follow the host clock";
  const int frames = FrameCount();
  LoadedPlugin plugin(path);
  // GLEW needs a context to load; the threads' contexts come from the same driver. Kept for
  // the whole test, so that the display is not torn down between runs.
  GLContext keeper;
  keeper.makeCurrent();
  std::string error;
  ASSERT_TRUE(quorhost::InitGLLoader(&error)) << error;
  GLContext::releaseCurrent();

  std::vector<Hashes> alone;
  for (const InstanceCase& c : kCases) alone.push_back(DriveInFreshContext(plugin, {&c}, frames)[0]);

  std::vector<Hashes> together[2];
  std::exception_ptr failure[2];
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      try {
        together[t] = DriveInFreshContext(plugin, {&kCases[2 * t], &kCases[2 * t + 1]}, frames);
      } catch (...) {
        failure[t] = std::current_exception();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < 2; ++t) {
    if (!failure[t]) continue;
    try {
      std::rethrow_exception(failure[t]);
    } catch (const std::exception& e) {
      FAIL() << "thread " << t << ": " << e.what();
    }
  }

  for (int i = 0; i < 4; ++i) {
    const quortest::Difference d = quortest::Compare(together[i / 2][i % 2], alone[i]);
    EXPECT_EQ(d.count, 0) << kCases[i].name << ": " << d.count << " of " << frames
                          << " frames differ from the instance alone, the first at frame " << d.first;
  }
}

}  // namespace
