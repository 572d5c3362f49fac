// Runs that fail or stop: one line naming the file or the value and nothing left, or a finished file.
#include "tests/clip/clip_tool_rig.h"

#include <signal.h>

#include <chrono>
#include <cstdint>
#include <thread>

namespace {

using namespace cliptest;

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

}  // namespace
