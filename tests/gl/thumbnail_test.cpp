// The browser picture a host gets from GET_THUMBNAIL is embedded at build time
// (scripts/make-thumbnail.sh renders it with quor-host); it must still be what the
// current build draws, and a plug-in without one must say so.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "host/lib/BuiltInFigure.h"
#include "host/lib/HostSession.h"
#include "host/lib/ImageIO.h"
#include "host/lib/LoadedPlugin.h"
#include "support/GLTestContext.h"
#include "support/ImageCompare.h"

namespace {

using quortest::GLTestContext;

// The frame scripts/make-thumbnail.sh keeps: the figure has started to walk.
constexpr int kThumbnailFrame = 25;

class EmbeddedThumbnail : public quortest::GLTest {};

TEST_F(EmbeddedThumbnail, IsWhatTheBuildRenders) {
  // The television's grain follows the clock: only the host clock repeats a picture.
  if (std::getenv("FX_DEMO_CLOCK") == nullptr) GTEST_SKIP() << "runs with FX_DEMO_CLOCK set";
  const quorhost::LoadedPlugin plugin(GLTestContext::PluginPath());
  const quorhost::Image& embedded = plugin.description().thumbnail;
  ASSERT_FALSE(embedded.empty()) << "the plug-in answered no thumbnail";
  EXPECT_EQ(embedded.width * 9, embedded.height * 16);  // the shape of the hosts' browsers

  quorhost::HostSession session(plugin, embedded.width, embedded.height);
  quorhost::BuiltInFigure source(embedded.width, embedded.height);
  quorhost::Image input;
  for (int f = 0; f <= kThumbnailFrame; ++f) {
    source.render(f, &input);
    session.renderFrame(input);
  }
  quorhost::Image rendered = session.readOutput();
  session.release();
  quorhost::CompositeOverBlack(&rendered);
  // The same build gives the same bytes; the slack lets small shader changes through and
  // stops a changed look (then run scripts/make-thumbnail.sh and rebuild).
  EXPECT_TRUE(quortest::ImagesClose(embedded, rendered, 48, 1.0))
      << "the embedded thumbnail is stale: run scripts/make-thumbnail.sh and rebuild";
}

TEST_F(EmbeddedThumbnail, APlugInWithoutOneAnswersNone) {
  const std::string path = GLTestContext::TestPluginPath("memory_effect");
  ASSERT_FALSE(path.empty()) << "QUOR_TEST_PLUGIN_DIR is not set";
  EXPECT_TRUE(quorhost::LoadedPlugin(path).description().thumbnail.empty());
}

}  // namespace
