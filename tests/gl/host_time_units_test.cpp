// A host that sends its time in milliseconds (the main commercial host does) must see the
// same pictures as one that sends seconds: the frame interval, the effect memory's capture
// interval and state step, debris and the clock all read host time.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "host/lib/BuiltInFigure.h"
#include "host/lib/HostSession.h"
#include "host/lib/LoadedPlugin.h"
#include "host/lib/ParameterSetting.h"
#include "support/GLTestContext.h"
#include "support/ImageCompare.h"

namespace {

using quorhost::HostSession;

// Small, so that 2 x 120 frames with debris stay affordable on a software rasteriser.
constexpr int kWidth = 160, kHeight = 90;
constexpr int kFrames = 120;
// Frames compared: the figure walking, and the last.
constexpr int kCompared[] = {30, 75, kFrames - 1};

std::vector<quorhost::Image> Render(const quorhost::LoadedPlugin& plugin, HostSession::TimeUnit unit) {
  HostSession session(plugin, kWidth, kHeight);
  session.setTimeUnit(unit);
  for (const char* setting : {"Motion_Mode=Motion", "Debris=1", "Material=Solid"})
    session.apply(quorhost::ResolveSetting(plugin.description(), setting));
  quorhost::BuiltInFigure source(kWidth, kHeight);
  quorhost::Image input;
  std::vector<quorhost::Image> frames;
  for (int f = 0; f < kFrames; ++f) {
    source.render(f, &input);
    session.renderFrame(input);
    for (int c : kCompared)
      if (c == f) frames.push_back(session.readOutput());
  }
  session.release();
  return frames;
}

class HostTimeUnits : public quortest::GLTest {};

TEST_F(HostTimeUnits, MillisecondsGiveTheSamePicturesAsSeconds) {
  // The clock follows the host time only with the switch set (ctest runs this case so).
  if (std::getenv("FX_DEMO_CLOCK") == nullptr) GTEST_SKIP() << "runs with FX_DEMO_CLOCK set";
  const std::string path = quortest::GLTestContext::TestPluginPath("memory_effect");
  ASSERT_FALSE(path.empty()) << "QUOR_TEST_PLUGIN_DIR is not set";
  const quorhost::LoadedPlugin plugin(path);
  const std::vector<quorhost::Image> seconds = Render(plugin, HostSession::TimeUnit::Seconds);
  const std::vector<quorhost::Image> milliseconds = Render(plugin, HostSession::TimeUnit::Milliseconds);
  ASSERT_EQ(seconds.size(), milliseconds.size());
  for (size_t i = 0; i < seconds.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "frame " << kCompared[i]);
    // Both runs hand the plug-in the same seconds up to the last bit of a double; one
    // 8-bit step covers a rounding that lands the other way.
    EXPECT_TRUE(quortest::ImagesClose(milliseconds[i], seconds[i], 1, 0.01));
  }
}

}  // namespace
