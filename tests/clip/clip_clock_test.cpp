// What the host clock shows: a clip's frames held like a live host, variable frame rates, a sheet's single moment.
#include "tests/clip/clip_tool_rig.h"

#include <algorithm>

namespace {

using namespace cliptest;

// A 25 fps clip under a 60 fps host: held 3, 2, 3, 2, 2 host frames, host time
// k / 60, and the effect's pixels exactly what a host session gives for the same
// frames, times, tempo and sweep.
TEST_F(ClipToolTest, TwentyFiveUnderSixtyHoldsLikeALiveHost) {
  const std::string plugin = GLTestContext::PluginPath();
  ASSERT_FALSE(plugin.empty()) << "QUOR_PLUGIN is not set";
  const std::string input = MakeSequence(4);
  const std::vector<std::string> common = {"--input", input, "--quiet", "--bpm", "90", "--set", "Mode=Wall",
                                           "--set", "Bezel=0..1"};
  std::vector<std::string> hostArgs = {"clip", plugin, "--out", path("host.png"), "--out-fps", "host"};
  hostArgs.insert(hostArgs.end(), common.begin(), common.end());
  std::vector<std::string> clipArgs = {"clip", plugin, "--out", path("clip.png")};
  clipArgs.insert(clipArgs.end(), common.begin(), common.end());
  const Result hostRun = Run(hostArgs);
  ASSERT_EQ(hostRun.code, 0) << hostRun.err;
  const Result clipRun = Run(clipArgs);
  ASSERT_EQ(clipRun.code, 0) << clipRun.err;

  // 4 frames of 1/25 s are 0.16 s: host frames 0..9.
  constexpr int kHostFrames = 10;
  const int shown[kHostFrames] = {0, 0, 0, 1, 1, 2, 2, 2, 3, 3};
  LoadedPlugin reference(plugin);
  HostSession session(reference, kWidth, kHeight);
  session.setClock(1.0 / 60.0, 90.0f);
  session.apply(ResolveSetting(reference.description(), "Mode=Wall"));
  std::vector<Image> expected;
  for (int k = 0; k < kHostFrames; ++k) {
    ParameterSetting bezel = ResolveSetting(reference.description(), "Bezel=0");
    bezel.value = static_cast<float>(k) / (kHostFrames - 1);
    session.apply(bezel);
    session.renderFrame(Premultiplied(StraightPicture(shown[k])));
    Image out = session.readOutput();
    Unpremultiply(&out);
    expected.push_back(out);
  }
  session.release();

  const std::vector<ClipFrame> everyHostFrame = Decode(path("host_%05d.png"), Alpha::Straight);
  ASSERT_EQ(everyHostFrame.size(), static_cast<size_t>(kHostFrames));
  for (int k = 0; k < kHostFrames; ++k)
    EXPECT_TRUE(ImagesClose(everyHostFrame[static_cast<size_t>(k)].picture, expected[static_cast<size_t>(k)], 0, 0.0))
        << "host frame " << k;
  // At the clip's rate, each clip frame is the first host frame that shows it.
  const std::vector<ClipFrame> perClipFrame = Decode(path("clip_%05d.png"), Alpha::Straight);
  ASSERT_EQ(perClipFrame.size(), 4u);
  const int firstShown[4] = {0, 3, 5, 8};
  for (int i = 0; i < 4; ++i)
    EXPECT_TRUE(ImagesClose(perClipFrame[static_cast<size_t>(i)].picture,
                            expected[static_cast<size_t>(firstShown[i])], 0, 0.0))
        << "clip frame " << i;
}

// Variable frame rate: the hold follows the timestamps, and they survive the trip.
TEST_F(ClipToolTest, VariableFrameRateFollowsTheTimestamps) {
  const std::vector<long long> ms = {0, 40, 50, 100, 180};
  MakeClip(path("vfr.mov"), "qtrle", ms, 1000, 25.0);
  const std::vector<ClipFrame> in = Decode(path("vfr.mov"), Alpha::Premultiplied);
  ASSERT_EQ(in.size(), ms.size());

  Result r = Run({"clip", passthrough_, "--input", path("vfr.mov"), "--out", path("h.png"), "--out-fps", "host",
                  "--quiet"});
  ASSERT_EQ(r.code, 0) << r.err;
  const std::vector<ClipFrame> host = Decode(path("h_%05d.png"), Alpha::Premultiplied);
  // Host frames 0..10 start before the last clip frame (0.18 s); it shows at least once.
  ASSERT_GE(host.size(), 12u);
  for (size_t k = 0; k < host.size(); ++k) {
    const double t = static_cast<double>(k) / 60.0;
    size_t i = 0;
    while (i + 1 < ms.size() && static_cast<double>(ms[i + 1]) / 1000.0 <= t + 1e-9) ++i;
    EXPECT_TRUE(ImagesClose(host[k].picture, in[i].picture, 2, 0.5)) << "host frame " << k << " should show " << i;
  }

  r = Run({"clip", passthrough_, "--input", path("vfr.mov"), "--out", path("out.mov"), "--codec", "prores4444",
           "--quiet"});
  ASSERT_EQ(r.code, 0) << r.err;
  const std::vector<ClipFrame> out = Decode(path("out.mov"), Alpha::Premultiplied);
  // The frame at 40 ms is on screen for 10 ms, between two host frames: a live host
  // never shows it, so it is dropped; the others keep their timestamps.
  const std::vector<double> kept = {0.0, 0.05, 0.1, 0.18};
  ASSERT_EQ(out.size(), kept.size());
  for (size_t i = 0; i < kept.size(); ++i) EXPECT_NEAR(out[i].time, kept[i], 1e-6);
}

// The sheet: one picture per option, each exactly what an instance with that
// option shows at the asked host time, over black, with its label drawn.
TEST_F(ClipToolTest, SheetShowsEachOptionAtTheSameMoment) {
  const std::string plugin = GLTestContext::PluginPath();
  ASSERT_FALSE(plugin.empty()) << "QUOR_PLUGIN is not set";
  const std::string input = MakeSequence(2);
  const Result r = Run({"sheet", plugin, "--input", input, "--vary", "Mode", "--at", "50ms", "--size", "64x48",
                        "--out", path("sheet.png")});
  ASSERT_EQ(r.code, 0) << r.err;
  const Image sheet = ReadPng(path("sheet.png"));

  LoadedPlugin reference(plugin);
  const char* modes[] = {"Single", "Wall"};
  int previousX = -1;
  for (const char* mode : modes) {
    SCOPED_TRACE(mode);
    HostSession session(reference, kWidth, kHeight);
    session.apply(ResolveSetting(reference.description(), std::string("Mode=") + mode));
    // 50 ms at 60 fps is host frame 3; the 25 fps clip shows frame 1 from 40 ms.
    const int shown[4] = {0, 0, 0, 1};
    for (int k = 0; k < 4; ++k) session.renderFrame(Premultiplied(StraightPicture(shown[k])));
    Image expected = session.readOutput();
    CompositeOverBlack(&expected);
    session.release();
    // Somewhere in the sheet, right of the previous option, the picture stands exactly.
    int foundX = -1;
    for (int y0 = 0; y0 + kHeight <= sheet.height && foundX < 0; ++y0)
      for (int x0 = previousX + 1; x0 + kWidth <= sheet.width && foundX < 0; ++x0) {
        bool same = true;
        for (int y = 0; y < kHeight && same; ++y)
          same = std::equal(expected.pixel(0, y), expected.pixel(0, y) + kWidth * 4, sheet.pixel(x0, y0 + y));
        if (same) foundX = x0;
      }
    EXPECT_GE(foundX, 0) << "the " << mode << " picture is not in the sheet";
    previousX = foundX;
  }
  // The labels: light text in the strip under the last row of pictures.
  int bright = 0;
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < sheet.width; ++x) bright += sheet.pixel(x, y)[0] > 150;
  EXPECT_GT(bright, 30);

  const Result bad = Run({"sheet", plugin, "--input", input, "--vary", "Nope", "--out", path("bad.png")});
  EXPECT_EQ(bad.code, 1);
  EXPECT_NE(bad.err.find("\"Nope\""), std::string::npos) << bad.err;
  EXPECT_FALSE(fs::exists(path("bad.png")));
}

}  // namespace
