// `quor-host clip` end to end: clips made here with FFmpeg's libraries go through
// the built tool (a child process, as a person runs it) and what it writes is
// decoded again. Frames rendered in this process with the same host clock are the
// reference for the pixels.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "host/FFGLPlugin.h"
#include "host/HostSession.h"
#include "host/ImageIO.h"
#include "host/clip/ClipReader.h"
#include "host/clip/ClipWriter.h"
#include "support/GLTestContext.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}
#include "support/ImageCompare.h"

namespace {

namespace fs = std::filesystem;
using namespace quorhost;
using namespace quorhost::clip;
using quortest::GLTestContext;
using quortest::ImagesClose;

constexpr int kWidth = 64, kHeight = 48;  // HAP wants multiples of 4

std::string HostPath() {
  const char* p = std::getenv("QUOR_HOST");
  return p != nullptr ? p : "";
}

// A picture with a different look in every frame: a fully transparent band on the
// left, alpha rising from the bottom row to opaque, smooth colour ramps that move
// with i (no hard edges, which DCT codecs would ring on).
Image StraightPicture(int i, int width = kWidth, int height = kHeight) {
  Image img(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      std::uint8_t* p = img.pixel(x, y);
      p[0] = static_cast<std::uint8_t>(std::min(255, x * 3 + i * 20));
      p[1] = static_cast<std::uint8_t>(std::min(255, y * 4 + i * 10));
      p[2] = static_cast<std::uint8_t>(255 - i * 50);
      p[3] = x < 8 ? 0 : static_cast<std::uint8_t>(std::min(255, 40 + y * 8));
    }
  return img;
}

Image Premultiplied(Image img) {
  Premultiply(&img);
  return img;
}

struct Result {
  int code = -1;
  std::string out, err;
};

std::string ReadFile(const std::string& path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

class ClipToolTest : public quortest::GLTest {
 protected:
  void SetUp() override {
    quortest::GLTest::SetUp();
    host_ = HostPath();
    ASSERT_FALSE(host_.empty()) << "QUOR_HOST is not set";
    passthrough_ = GLTestContext::TestPluginPath("passthrough");
    ASSERT_FALSE(passthrough_.empty()) << "QUOR_TEST_PLUGIN_DIR is not set";
    char pattern[] = "/tmp/quor-clip-test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }

  std::string path(const std::string& name) const { return (fs::path(dir_) / name).string(); }

  // Starts the tool; the caller waits.
  pid_t Start(const std::vector<std::string>& args) {
    const pid_t pid = fork();
    if (pid == 0) {
      std::vector<char*> argv;
      argv.push_back(const_cast<char*>(host_.c_str()));
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      const std::string out = path("tool.out"), err = path("tool.err");
      if (!freopen(out.c_str(), "w", stdout) || !freopen(err.c_str(), "w", stderr)) _exit(127);
      execv(host_.c_str(), argv.data());
      _exit(127);
    }
    return pid;
  }
  Result Finish(pid_t pid) {
    Result r;
    int status = 0;
    waitpid(pid, &status, 0);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = ReadFile(path("tool.out"));
    r.err = ReadFile(path("tool.err"));
    return r;
  }
  Result Run(const std::vector<std::string>& args) { return Finish(Start(args)); }

  // A clip of straight-alpha pictures at the given timestamps.
  void MakeClip(const std::string& file, const std::string& codec, const std::vector<long long>& pts,
                int timeBaseDen, double rate) {
    WriterSettings ws;
    ws.path = file;
    ws.codec = codec;
    ws.width = kWidth;
    ws.height = kHeight;
    ws.timeBaseNum = 1;
    ws.timeBaseDen = timeBaseDen;
    ws.frameRate = rate;
    ClipWriter writer(ws);
    for (size_t i = 0; i < pts.size(); ++i) writer.write(Premultiplied(StraightPicture(static_cast<int>(i))), pts[i]);
    writer.finish();
  }
  // frame_0000.png... read by FFmpeg at 25 frames a second.
  std::string MakeSequence(int frames) {
    fs::create_directories(path("seq"));
    for (int i = 0; i < frames; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "frame_%04d.png", i);
      WritePng((fs::path(dir_) / "seq" / name).string(), StraightPicture(i));
    }
    return path("seq/frame_%04d.png");
  }

  static std::vector<ClipFrame> Decode(const std::string& file, Alpha alpha, ClipInfo* info = nullptr) {
    ClipReader reader(file, alpha);
    std::vector<ClipFrame> frames;
    ClipFrame f;
    while (reader.next(&f)) frames.push_back(std::move(f));
    if (info != nullptr) *info = reader.info();
    return frames;
  }

  std::vector<std::string> FilesLeft() const {
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(dir_)) {
      const std::string n = e.path().filename().string();
      if (n != "tool.out" && n != "tool.err" && e.is_regular_file()) names.push_back(n);
    }
    return names;
  }

  std::string host_, passthrough_, dir_;
};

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
  FFGLPlugin reference(plugin);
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

// Every mistake gets one line naming the file or the value, a failure exit and
// nothing left in the output folder.
TEST_F(ClipToolTest, BadInputGetsOneLineAndLeavesNothing) {
  const std::string clip = MakeSequence(2);
  { std::ofstream(path("notes.txt")) << "these are words, not pictures\n"; }
  {
    // A second of silence: a WAV file, so a file with sound but no picture.
    std::ofstream wav(path("sound.wav"), std::ios::binary);
    const std::uint32_t rate = 8000, bytes = rate * 2;
    auto u32 = [&](std::uint32_t v) { wav.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](std::uint16_t v) { wav.write(reinterpret_cast<const char*>(&v), 2); };
    wav << "RIFF";
    u32(36 + bytes);
    wav << "WAVEfmt ";
    u32(16), u16(1), u16(1), u32(rate), u32(rate * 2), u16(2), u16(16);
    wav << "data";
    u32(bytes);
    wav << std::string(bytes, '\0');
  }
  { std::ofstream(path("blocker")) << "a file where a folder should be\n"; }
  const std::string plugin = GLTestContext::PluginPath();
  const std::string out = path("out/o.mp4");
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string needle;
  };
  const Case cases[] = {
      {"missing file", {"clip", passthrough_, "--input", path("nope.mp4"), "--out", out}, "nope.mp4"},
      {"not a video", {"clip", passthrough_, "--input", path("notes.txt"), "--out", out}, "notes.txt"},
      {"no video stream", {"clip", passthrough_, "--input", path("sound.wav"), "--out", out}, "has no video stream"},
      {"container lacks codec", {"clip", passthrough_, "--input", clip, "--out", out, "--codec", "hap"}, "cannot hold HAP"},
      {"unknown codec", {"clip", passthrough_, "--input", clip, "--out", out, "--codec", "cinepak"}, "\"cinepak\""},
      {"unknown container", {"clip", passthrough_, "--input", clip, "--out", path("out/o.xyz")}, "o.xyz"},
      {"folder not writable", {"clip", passthrough_, "--input", clip, "--out", path("blocker/o.mp4")}, "blocker"},
      {"unknown parameter", {"clip", plugin, "--input", clip, "--out", out, "--set", "Nope=1"}, "\"Nope\""},
      {"unknown label", {"clip", plugin, "--input", clip, "--out", out, "--set", "Mode=Tower"}, "\"Tower\""},
      {"sweep of an option", {"clip", plugin, "--input", clip, "--out", out, "--set", "Mode=0..1"}, "Mode"},
      {"value out of range", {"clip", plugin, "--input", clip, "--out", out, "--set", "Bezel=0..3"}, "Bezel"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Result r = Run(c.args);
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find(c.needle), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(path("out/o.mp4"))) << "an output file was left";
    EXPECT_FALSE(fs::exists(path("out/o.mp4.part"))) << "a temporary file was left";
  }
  // A mistake in the command line says so too, with the usage after it.
  const std::pair<std::vector<std::string>, std::string> mistakes[] = {
      {{"--fps", "0"}, "quor-host: --fps expects a number above 0"},
      {{"--convert", "fast"}, "quor-host: --convert takes auto, gpu or cpu, got \"fast\""},
  };
  for (const auto& [extra, message] : mistakes) {
    std::vector<std::string> args = {"clip", passthrough_, "--input", clip, "--out", out};
    args.insert(args.end(), extra.begin(), extra.end());
    const Result usage = Run(args);
    EXPECT_EQ(usage.code, 2);
    EXPECT_EQ(usage.err.rfind(message, 0), 0u) << usage.err;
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

// SIGTERM (and Ctrl-C) stop after the current frame; the file is finished and plays.
TEST_F(ClipToolTest, AnInterruptedRunLeavesAFileThatPlays) {
  const pid_t pid = Start({"clip", passthrough_, "--source", "test", "--duration", "600s", "--size", "64x36", "--out",
                           path("long.mp4"), "--quiet"});
  // The temporary file appears when the run starts; give it a few frames more.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!fs::exists(path("long.mp4.part")) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  kill(pid, SIGTERM);
  const Result r = Finish(pid);
  EXPECT_EQ(r.code, 130) << r.err;
  EXPECT_NE(r.err.find("stopped"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(path("long.mp4.part")));
  const std::vector<ClipFrame> frames = Decode(path("long.mp4"), Alpha::Premultiplied);
  EXPECT_GT(frames.size(), 0u);
  EXPECT_LT(frames.size(), 36000u);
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

  FFGLPlugin reference(plugin);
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

// A MOV with QuickTime Animation pictures and 16-bit PCM sound, muxed here.
void MakeClipWithSound(const std::string& file, int frames, double seconds) {
  AVFormatContext* format = nullptr;
  ASSERT_GE(avformat_alloc_output_context2(&format, nullptr, nullptr, file.c_str()), 0);
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_QTRLE);
  AVCodecContext* encoder = avcodec_alloc_context3(codec);
  encoder->width = kWidth;
  encoder->height = kHeight;
  encoder->pix_fmt = AV_PIX_FMT_ARGB;
  encoder->time_base = AVRational{1, 25};
  ASSERT_GE(avcodec_open2(encoder, codec, nullptr), 0);
  AVStream* video = avformat_new_stream(format, nullptr);
  video->time_base = encoder->time_base;
  avcodec_parameters_from_context(video->codecpar, encoder);
  AVStream* sound = avformat_new_stream(format, nullptr);
  constexpr int kRate = 8000;
  sound->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
  sound->codecpar->codec_id = AV_CODEC_ID_PCM_S16LE;
  sound->codecpar->sample_rate = kRate;
  av_channel_layout_default(&sound->codecpar->ch_layout, 1);
  sound->codecpar->bits_per_coded_sample = 16;
  sound->codecpar->block_align = 2;
  sound->time_base = AVRational{1, kRate};
  ASSERT_GE(avio_open(&format->pb, file.c_str(), AVIO_FLAG_WRITE), 0);
  ASSERT_GE(avformat_write_header(format, nullptr), 0);
  AVFrame* frame = av_frame_alloc();
  frame->format = AV_PIX_FMT_ARGB;
  frame->width = kWidth;
  frame->height = kHeight;
  av_frame_get_buffer(frame, 0);
  AVPacket* packet = av_packet_alloc();
  const int samplesPerFrame = static_cast<int>(kRate * seconds / frames);
  for (int i = 0; i <= frames; ++i) {
    if (i < frames) {
      av_frame_make_writable(frame);
      for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
          std::uint8_t* p = frame->data[0] + y * frame->linesize[0] + x * 4;
          p[0] = 255, p[1] = static_cast<std::uint8_t>(x * 4), p[2] = static_cast<std::uint8_t>(i * 60), p[3] = 90;
        }
      frame->pts = i;
    }
    avcodec_send_frame(encoder, i < frames ? frame : nullptr);
    while (avcodec_receive_packet(encoder, packet) == 0) {
      packet->duration = 1;  // MOV's edit list would drop a last sample without one
      av_packet_rescale_ts(packet, encoder->time_base, video->time_base);
      packet->stream_index = video->index;
      av_interleaved_write_frame(format, packet);
    }
    if (i == frames) break;
    // A rising tone's worth of samples for the frame's time.
    std::vector<std::int16_t> samples(static_cast<size_t>(samplesPerFrame));
    for (size_t n = 0; n < samples.size(); ++n) samples[n] = static_cast<std::int16_t>((n * 97 + i * 13) % 2000);
    av_new_packet(packet, static_cast<int>(samples.size() * 2));
    std::memcpy(packet->data, samples.data(), samples.size() * 2);
    packet->pts = packet->dts = static_cast<long long>(i) * samplesPerFrame;
    packet->duration = samplesPerFrame;
    packet->stream_index = sound->index;
    av_interleaved_write_frame(format, packet);
  }
  av_write_trailer(format);
  avio_closep(&format->pb);
  av_packet_free(&packet);
  av_frame_free(&frame);
  avcodec_free_context(&encoder);
  avformat_free_context(format);
}

// Sound samples in a file's first audio stream, or -1 when it has none.
long SoundSamples(const std::string& file) {
  AVFormatContext* format = nullptr;
  if (avformat_open_input(&format, file.c_str(), nullptr, nullptr) < 0) return -2;
  avformat_find_stream_info(format, nullptr);
  const int index = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  long samples = index < 0 ? -1 : 0;
  AVPacket* packet = av_packet_alloc();
  while (index >= 0 && av_read_frame(format, packet) >= 0) {
    if (packet->stream_index == index) samples += packet->size / 2;
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  avformat_close_input(&format);
  return samples;
}

// The sound goes along where the container takes it, and the tool says where not.
TEST_F(ClipToolTest, SoundIsCopiedWhereTheContainerTakesIt) {
  MakeClipWithSound(path("sound.mov"), 5, 0.2);
  ASSERT_EQ(SoundSamples(path("sound.mov")), 1600);
  Result r = Run({"clip", passthrough_, "--input", path("sound.mov"), "--out", path("out.mov"), "--codec",
                  "prores4444", "--quiet"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("sound copied"), std::string::npos) << r.out;
  EXPECT_EQ(SoundSamples(path("out.mov")), 1600);
  EXPECT_EQ(Decode(path("out.mov"), Alpha::Premultiplied).size(), 5u);

  // FFmpeg's MP4 writer takes no PCM: the picture is written, the sound left out, and said so.
  r = Run({"clip", passthrough_, "--input", path("sound.mov"), "--out", path("out.mp4"), "--quiet"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("not copied"), std::string::npos) << r.out;
  EXPECT_EQ(SoundSamples(path("out.mp4")), -1);
}

}  // namespace
