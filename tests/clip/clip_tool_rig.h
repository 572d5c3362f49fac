// `quor-host clip` end to end: clips made here with FFmpeg's libraries go through
// the built tool (a child process, as a person runs it) and what it writes is
// decoded again. Frames rendered in this process with the same host clock are the
// reference for the pixels.
#pragma once

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/clip/ClipReader.h"
#include "host/clip/ClipWriter.h"
#include "host/lib/HostSession.h"
#include "host/lib/ImageIO.h"
#include "host/lib/LoadedPlugin.h"
#include "support/GLTestContext.h"
#include "support/ImageCompare.h"

namespace cliptest {

namespace fs = std::filesystem;
using namespace quorhost;
using namespace quorhost::clip;
using quortest::GLTestContext;
using quortest::ImagesClose;

inline constexpr int kWidth = 64, kHeight = 48;  // HAP wants multiples of 4

inline std::string HostPath() {
  const char* p = std::getenv("QUOR_HOST");
  return p != nullptr ? p : "";
}

// A picture with a different look in every frame: a fully transparent band on the
// left, alpha rising from the bottom row to opaque, smooth colour ramps that move
// with i (no hard edges, which DCT codecs would ring on).
inline Image StraightPicture(int i, int width = kWidth, int height = kHeight) {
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

inline Image Premultiplied(Image img) {
  Premultiply(&img);
  return img;
}

struct Result {
  int code = -1;
  std::string out, err;
};

inline std::string ReadFile(const std::string& path) {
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

}  // namespace cliptest
