// `quor-host clip` and the formats: alpha clips in, every output format out, GPU and CPU conversion alike, padding.
#include "tests/clip/clip_tool_rig.h"

#include <tuple>

namespace {

using namespace cliptest;

// Alpha clips in: whatever the container, the plug-in gets the premultiplied
// picture. The passthrough samples texel centres (one step of llvmpipe rounding)
// and the PNG out is straight again (one more step where alpha is low).
TEST_F(ClipToolTest, AlphaClipsInReachThePluginPremultiplied) {
  struct Case {
    const char* name;
    const char* file;
    const char* codec;
    int tolerance;  // ProRes keeps 10-bit 4:4:4 with a small loss; HAP's DXT5 is coarser
    double mean;
  };
  const Case cases[] = {
      {"PNG sequence", "", "", 2, 0.5},
      {"ProRes 4444", "in.mov", "prores4444", 6, 1.5},
      {"HAP Alpha", "hap.mov", "hap-alpha", 40, 6.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string input;
    if (*c.file == '\0') {
      input = MakeSequence(3);
    } else {
      input = path(c.file);
      MakeClip(input, c.codec, {0, 1, 2}, 25, 25.0);
    }
    const std::string out = path(std::string("out-") + c.codec + ".png");
    const Result r = Run({"clip", passthrough_, "--input", input, "--out", out, "--quiet"});
    ASSERT_EQ(r.code, 0) << r.err;
    const std::vector<ClipFrame> in = Decode(input, Alpha::Premultiplied);
    ClipInfo outInfo;
    const std::vector<ClipFrame> got =
        Decode(path(std::string("out-") + c.codec + "_%05d.png"), Alpha::Premultiplied, &outInfo);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_TRUE(outInfo.hasAlpha);
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_TRUE(ImagesClose(got[i].picture, in[i].picture, 2, 0.5)) << "frame " << i;
      // The clip as made, within the codec's loss, so the decoder read its alpha.
      EXPECT_TRUE(ImagesClose(got[i].picture, Premultiplied(StraightPicture(static_cast<int>(i))), c.tolerance, c.mean))
          << "frame " << i;
      EXPECT_EQ(got[i].picture.pixel(2, kHeight - 1)[3], 0) << "transparent band";
      EXPECT_EQ(got[i].picture.pixel(40, kHeight - 1)[3], 255) << "opaque top";
    }
  }
}

// Out: every format keeps the clip's timestamps; the alpha formats keep alpha
// (straight in the file), H.264 is the picture over the background.
TEST_F(ClipToolTest, OutputsKeepTimestampsAndAlpha) {
  const std::string input = MakeSequence(4);
  struct Case {
    const char* file;
    const char* codec;
    bool alpha;
    int tolerance;
    double mean;
  };
  const Case cases[] = {
      {"o.mov", "prores4444", true, 6, 1.5},
      {"h.mov", "hap-alpha", true, 40, 6.0},
      {"q.mov", "qtrle", true, 2, 0.5},
      {"o.webm", "", true, 48, 6.0},  // VP9 keeps alpha as a second picture beside the 4:2:0 one
      {"o.mp4", "", false, 48, 6.0},  // 4:2:0 chroma on a 64x48 ramp
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::vector<std::string> args = {"clip", passthrough_, "--input", input, "--out", path(c.file), "--quiet",
                                     "--background", "203040"};
    if (*c.codec != '\0') args.insert(args.end(), {"--codec", c.codec});
    const Result r = Run(args);
    ASSERT_EQ(r.code, 0) << r.err;
    ClipInfo info;
    const std::vector<ClipFrame> got = Decode(path(c.file), Alpha::Premultiplied, &info);
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(info.width, kWidth);
    EXPECT_EQ(info.height, kHeight);
    EXPECT_EQ(info.hasAlpha, c.alpha);
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_NEAR(got[i].time, 0.04 * static_cast<double>(i), 1e-6) << "frame " << i;
      Image expected = Premultiplied(StraightPicture(static_cast<int>(i)));
      if (!c.alpha)
        for (size_t p = 0; p < expected.rgba.size(); p += 4) {
          const unsigned a = expected.rgba[p + 3];
          const unsigned bg[3] = {0x20, 0x30, 0x40};
          for (int ch = 0; ch < 3; ++ch)
            expected.rgba[p + ch] = static_cast<std::uint8_t>(expected.rgba[p + ch] + (bg[ch] * (255 - a) + 127) / 255);
          expected.rgba[p + 3] = 255;
        }
      EXPECT_TRUE(ImagesClose(got[i].picture, expected, c.tolerance, c.mean)) << "frame " << i;
    }
  }
}

// A YUV clip in and H.264 out: the GPU's conversions give the picture swscale gives,
// into an exact PNG (the input side alone) and through H.264 (both sides).
TEST_F(ClipToolTest, GpuConversionShowsWhatSwscaleShows) {
  MakeClip(path("in.mp4"), "", {0, 1, 2}, 25, 25.0);
  // The picture has a hard edge (transparent band over black) where 4:2:0 chroma,
  // interpolated (GPU) or repeated (swscale), differs most; H.264 adds its own loss twice.
  // The mean is what a wrong matrix, range or row order would move.
  const std::tuple<const char*, int, double> outputs[] = {{"png", 96, 1.5}, {"mp4", 96, 2.5}};
  for (const auto& [out, tolerance, mean] : outputs) {
    SCOPED_TRACE(out);
    std::vector<std::vector<ClipFrame>> got;
    for (const char* where : {"gpu", "cpu"}) {
      const std::string file = path(std::string(where) + (std::string(out) == "png" ? "_%02d.png" : ".mp4"));
      const Result r = Run({"clip", passthrough_, "--input", path("in.mp4"), "--out", file, "--convert", where, "--quiet"});
      ASSERT_EQ(r.code, 0) << r.err;
      got.push_back(Decode(file, Alpha::Premultiplied));
      ASSERT_EQ(got.back().size(), 3u);
    }
    for (size_t i = 0; i < 3; ++i)
      EXPECT_TRUE(ImagesClose(got[0][i].picture, got[1][i].picture, tolerance, mean)) << "frame " << i;
  }
}

// H.264 in yuv420p needs even sides: an odd size is padded, and the tool says so.
// Both ways of making the encoder's planes pad the same.
TEST_F(ClipToolTest, OddSizesArePaddedForH264AndSaidPlainly) {
  std::vector<std::vector<ClipFrame>> got;
  for (const char* where : {"cpu", "gpu"}) {
    SCOPED_TRACE(where);
    const std::string out = path(std::string("odd-") + where + ".mp4");
    const Result r = Run({"clip", passthrough_, "--source", "test", "--duration", "0.05s", "--size", "65x37", "--out",
                          out, "--background", "4080c0", "--convert", where, "--quiet"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("padded 65x37 to 66x38"), std::string::npos) << r.out;
    ClipInfo info;
    got.push_back(Decode(out, Alpha::Premultiplied, &info));
    ASSERT_EQ(got.back().size(), 3u);
    EXPECT_EQ(info.width, 66);
    EXPECT_EQ(info.height, 38);
  }
  for (size_t i = 0; i < 3; ++i) EXPECT_TRUE(ImagesClose(got[0][i].picture, got[1][i].picture, 96, 2.5)) << "frame " << i;
}

// swscale's vector YUV-to-RGBA path writes whole blocks of pixels and runs past a row's end
// at some widths; into a picture without padding that wrote past the end of the buffer and
// the tool aborted (312 x 176 did, 320 x 180 did not).
TEST_F(ClipToolTest, YuvClipsOfAnyWidthConvertOnTheCpu) {
  const std::string in = path("w312.mp4");
  Result r = Run({"clip", passthrough_, "--source", "test", "--duration", "0.05s", "--size", "312x176", "--out", in,
                  "--quiet"});
  ASSERT_EQ(r.code, 0) << r.err;
  r = Run({"clip", passthrough_, "--input", in, "--out", path("w312-out.mp4"), "--convert", "cpu", "--quiet"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(Decode(path("w312-out.mp4"), Alpha::Premultiplied).size(), 3u);
}

}  // namespace
