// The performers' guide shows the picture as it was when scripts/make-guide.sh last drew it;
// a change to the look leaves its sheets stale without a word. The script also keeps one
// small frame beside the sheets (docs/guide/stamp.png): a wall of four sets over the walking
// figure, scan lines and tint at their defaults. This build must still draw it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "host/lib/BuiltInFigure.h"
#include "host/lib/HostSession.h"
#include "host/lib/ImageIO.h"
#include "host/lib/LoadedPlugin.h"
#include "host/lib/ParameterSetting.h"
#include "support/GLTestContext.h"
#include "support/ImageCompare.h"

namespace {

namespace fs = std::filesystem;
using quortest::GLTestContext;

// What scripts/make-guide.sh renders for the stamp: frame 25 at 160 x 90, Mode Wall, Count 4.
constexpr int kStampFrame = 25;
constexpr int kStampW = 160, kStampH = 90;

// Beside the guide: $QUOR_GUIDE names it, or the one beside this source tree.
fs::path StampPath() {
  if (const char* guide = std::getenv("QUOR_GUIDE")) return fs::path(guide).parent_path() / "guide" / "stamp.png";
  return fs::path(QUOR_SOURCE_DIR) / "docs" / "guide" / "stamp.png";
}

class GuideStamp : public quortest::GLTest {};

TEST_F(GuideStamp, IsWhatTheBuildRenders) {
  // The edge smoothing follows the clock: only the host clock repeats a picture.
  if (std::getenv("FX_DEMO_CLOCK") == nullptr) GTEST_SKIP() << "runs with FX_DEMO_CLOCK set";
  ASSERT_TRUE(fs::exists(StampPath())) << StampPath() << " is missing: run scripts/make-guide.sh";
  const quorhost::Image stamp = quorhost::ReadPng(StampPath().string());

  const quorhost::LoadedPlugin plugin(GLTestContext::PluginPath());
  quorhost::HostSession session(plugin, kStampW, kStampH);
  for (const char* s : {"Mode=Wall", "Count=4"}) session.apply(quorhost::ResolveSetting(plugin.description(), s));
  quorhost::BuiltInFigure source(kStampW, kStampH);
  quorhost::Image input;
  for (int f = 0; f <= kStampFrame; ++f) {
    source.render(f, &input);
    session.renderFrame(input);
  }
  quorhost::Image rendered = session.readOutput();
  session.release();
  quorhost::CompositeOverBlack(&rendered);
  // The same build draws the same bytes. A level or two lets a driver's rounding through; a
  // changed look moves far more (filtering the scan lines alone moves whole screens).
  EXPECT_TRUE(quortest::ImagesClose(rendered, stamp, 8, 0.25))
      << "the guide's pictures are stale: run scripts/make-guide.sh";
}

}  // namespace
