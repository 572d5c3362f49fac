// Performance log and pass timer on a real GL context: switching the log on and off, where the
// log goes, the timestamp ring, the release of its queries, and the "passes ms:" report.
#include <GL/glew.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "diagnostics/PerfMonitor.h"
#include "support/ShaderHarness.h"

namespace fs = std::filesystem;
using quor::diag::PerfMonitor;

namespace {

double g_now = 0.0;
double FakeClock() { return g_now; }
bool NeverReady(unsigned) { return false; }

// GPU work for a frame, without touching the clear colour of the shared context.
void Clear(GLuint framebuffer) {
  static const GLfloat kColour[] = {0.2f, 0.4f, 0.6f, 1.0f};
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  glClearBufferfv(GL_COLOR, 0, kColour);
}

const char* const kEnvNames[] = {"HOME", "XDG_DOCUMENTS_DIR", "XDG_CONFIG_HOME", "FX_PERF"};

// The shared test context, with a small frame buffer that each frame clears so that the GPU has
// some work between its timestamps.
class DiagGL : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string why;
    ASSERT_TRUE(quor::test::EnsureGLContext(&why)) << why;
    glGenTextures(1, &texture_);
    glBindTexture(GL_TEXTURE_2D, texture_);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 64, 64, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glGenFramebuffers(1, &framebuffer_);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture_, 0);
    const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glBindTexture(GL_TEXTURE_2D, 0);
    ASSERT_EQ(status, GLenum(GL_FRAMEBUFFER_COMPLETE));
  }

  static void TearDownTestSuite() {
    glDeleteFramebuffers(1, &framebuffer_);
    glDeleteTextures(1, &texture_);
    framebuffer_ = texture_ = 0;
  }

  void SetUp() override {
    ASSERT_NE(framebuffer_, 0u) << "no GL context";
    for (const char* name : kEnvNames) {
      const char* value = std::getenv(name);
      saved_.push_back({name, value != nullptr, value ? value : ""});
      unsetenv(name);
    }
    savedCwd_ = fs::current_path();
    char pattern[] = "/tmp/diag_gpu_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = fs::path(pattern);
    fs::create_directories(root_ / "cwd");
    fs::current_path(root_ / "cwd");
    quor::diag::ResetPerfLogForTesting();
    quor::diag::SetClockForTesting(FakeClock);
    g_now = 1000.0;
    while (glGetError() != GL_NO_ERROR) {
    }
  }

  void TearDown() override {
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    quor::diag::PerfReleaseTimestamps(monitor_);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    quor::diag::SetQueryReadyForTesting(nullptr);
    quor::diag::SetClockForTesting(nullptr);
    quor::diag::ResetPerfLogForTesting();
    fs::current_path(savedCwd_);
    for (const Saved& s : saved_) {
      if (s.set) setenv(s.name, s.value.c_str(), 1);
      else unsetenv(s.name);
    }
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  // Two candidate folders, both present: the XDG documents folder and ~/Documents.
  void UseTwoCandidates() {
    setenv("XDG_DOCUMENTS_DIR", (root_ / "docs").c_str(), 1);
    setenv("HOME", (root_ / "home").c_str(), 1);
    fs::create_directories(first());
    fs::create_directories(second());
  }
  fs::path first() const { return root_ / "docs/QuorFX"; }
  fs::path second() const { return root_ / "home/Documents/QuorFX"; }

  // One frame starting at `start` whose CPU time is `cpuSeconds`.
  void Frame(double start, double cpuSeconds = 0.004) {
    g_now = start;
    quor::diag::PerfPoll(monitor_);
    Clear(framebuffer_);
    g_now = start + cpuSeconds;
    quor::diag::PerfRecord(monitor_, "Quor Plixet", 1920, 1080, 1.0f);
  }

  std::vector<std::string> Lines(const fs::path& file) const {
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  std::vector<fs::path> LogsUnderRoot() const {
    std::vector<fs::path> logs;
    for (const auto& entry : fs::recursive_directory_iterator(root_))
      if (entry.path().filename() == "perf.log") logs.push_back(entry.path());
    return logs;
  }

  static GLuint texture_, framebuffer_;
  PerfMonitor monitor_;
  fs::path root_;

 private:
  struct Saved {
    const char* name;
    bool set;
    std::string value;
  };
  std::vector<Saved> saved_;
  fs::path savedCwd_;
};

GLuint DiagGL::texture_ = 0;
GLuint DiagGL::framebuffer_ = 0;

using PerfLogGL = DiagGL;

TEST_F(PerfLogGL, MarkerSwitchesLoggingOnAndOffWhileRunning) {
  UseTwoCandidates();
  const fs::path log = first() / "perf.log";
  const double step = 0.25;
  double t = 1000.0;

  for (; t < 1002.0; t += step) Frame(t);
  EXPECT_FALSE(monitor_.active);
  EXPECT_FALSE(monitor_.queriesMade);

  std::ofstream(first() / "perf_on").put('\n');
  const double created = t;
  for (; !monitor_.active && t < created + 10.0; t += step) Frame(t);
  ASSERT_TRUE(monitor_.active);
  const double switchedOn = t - step;
  EXPECT_LE(switchedOn - created, 3.0);
  EXPECT_TRUE(monitor_.queriesMade);
  EXPECT_EQ(monitor_.logFolder, first().string() + "/");

  // Nothing before 5 seconds have passed; the frame that ends past them writes the first line,
  // covering the 21 frames since the switch (one of them 10 ms long) over 5.004 s.
  for (; t < switchedOn + 5.0; t += step) {
    Frame(t, t == switchedOn + 2.0 ? 0.010 : 0.004);
    ASSERT_FALSE(fs::exists(log)) << "at " << t - switchedOn << " s after the switch";
  }
  Frame(t);
  std::vector<std::string> lines = Lines(log);
  ASSERT_EQ(lines.size(), 1u);
  const std::regex shape(
      R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d  Quor Plixet        1920x1080  scale 100%    4\.2 fps  )"
      R"(gpu +(-1\.00|\d+\.\d\d) ms \(max +\d+\.\d\d\)  cpu  4\.29 ms \(max 10\.00\))");
  EXPECT_TRUE(std::regex_match(lines[0], shape)) << lines[0];
  EXPECT_EQ(monitor_.cpuCount, 0);
  EXPECT_EQ(monitor_.intervalStart, g_now);

  // Removing the marker stops the log within one check, before the next line is due.
  fs::remove(first() / "perf_on");
  const double removed = t += step;
  for (; monitor_.active && t < removed + 10.0; t += step) Frame(t);
  EXPECT_FALSE(monitor_.active);
  EXPECT_LE(t - step - removed, 3.0);
  for (; t < removed + 20.0; t += step) Frame(t);
  EXPECT_EQ(Lines(log).size(), 1u);
}

TEST_F(PerfLogGL, LogGoesToTheFolderTheSwitchChose) {
  struct Case {
    const char* what;
    const char* fxPerf;  // nullptr = unset
    bool candidates;     // both candidate folders present and searched
    const char* marker;  // "first", "second" or nullptr
    const char* expectedLog;
  };
  const Case cases[] = {
      {"marker in the second folder beats the variable", "1", true, "second", "home/Documents/QuorFX/perf.log"},
      {"marker in the second folder alone", nullptr, true, "second", "home/Documents/QuorFX/perf.log"},
      {"variable alone, even empty: the first folder", "", true, nullptr, "docs/QuorFX/perf.log"},
      {"variable without any candidate: the working directory", "1", false, nullptr, "cwd/perf.log"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* name : kEnvNames) unsetenv(name);
    std::error_code ignored;
    fs::remove_all(root_ / "docs", ignored);
    fs::remove_all(root_ / "home", ignored);
    fs::remove(root_ / "cwd/perf.log", ignored);
    if (c.candidates) UseTwoCandidates();
    if (c.marker) std::ofstream((std::string(c.marker) == "first" ? first() : second()) / "perf_on").put('\n');
    if (c.fxPerf) setenv("FX_PERF", c.fxPerf, 1);
    quor::diag::ResetPerfLogForTesting();
    quor::diag::PerfReleaseTimestamps(monitor_);
    monitor_ = PerfMonitor{};

    for (double t = 1000.0; t <= 1005.5; t += 0.25) Frame(t);
    const std::vector<fs::path> logs = LogsUnderRoot();
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0], root_ / c.expectedLog);
    EXPECT_EQ(Lines(logs[0]).size(), 1u);
  }
}

TEST_F(PerfLogGL, FullTimestampRingNeverWaits) {
  setenv("FX_PERF", "1", 1);
  quor::diag::SetQueryReadyForTesting(NeverReady);  // the GPU never reports a result

  double t = 1000.0;
  for (int frame = 1; frame <= 4; ++frame, t += 0.02) {
    Frame(t);
    int pending = 0;
    for (bool p : monitor_.pending) pending += p;
    EXPECT_EQ(pending, frame);
  }
  ASSERT_EQ(monitor_.ringIndex, 0);

  // All four slots wait: the fifth frame is counted on the CPU only and leaves the ring as it was.
  Frame(t);
  t += 0.02;
  EXPECT_EQ(monitor_.cpuCount, 5);
  EXPECT_EQ(monitor_.gpuCount, 0);
  EXPECT_EQ(monitor_.ringIndex, 0);
  for (bool p : monitor_.pending) EXPECT_TRUE(p);

  // Once the results are there, the next poll collects all four and the ring moves on.
  quor::diag::SetQueryReadyForTesting(nullptr);
  glFinish();
  Frame(t);
  EXPECT_EQ(monitor_.gpuCount, 4);
  EXPECT_GT(monitor_.gpuTotal, 0.0);
  EXPECT_EQ(monitor_.cpuCount, 6);
  EXPECT_EQ(monitor_.ringIndex, 1);
}

TEST_F(PerfLogGL, ReleaseFreesTheRingAndTheNextFrameMakesANewOne) {
  setenv("FX_PERF", "1", 1);
  Frame(1000.0);
  Frame(1000.02);
  ASSERT_TRUE(monitor_.queriesMade);
  unsigned old[8];
  std::copy(std::begin(monitor_.queries), std::end(monitor_.queries), old);
  ASSERT_TRUE(glIsQuery(old[0]));

  quor::diag::PerfReleaseTimestamps(monitor_);
  EXPECT_FALSE(monitor_.queriesMade);
  for (bool p : monitor_.pending) EXPECT_FALSE(p);
  for (unsigned q : old) EXPECT_FALSE(glIsQuery(q)) << q;
  EXPECT_TRUE(monitor_.active);
  EXPECT_EQ(monitor_.cpuCount, 2);

  Frame(1000.04);
  EXPECT_TRUE(monitor_.queriesMade);
  EXPECT_TRUE(glIsQuery(monitor_.queries[0]));
  EXPECT_EQ(monitor_.cpuCount, 3);
}

using PassTimerGL = DiagGL;

// Runs `frames` frames through the eight buckets and returns what the timer printed.
std::vector<std::string> RunPassTimer(int frames, GLuint framebuffer) {
  std::FILE* out = std::tmpfile();
  const bool wasOn = quor::diag::PassTimerOn();
  quor::diag::SetPassTimerForTesting(true, out);
  std::vector<std::string> lines;
  for (int frame = 0; frame < frames; ++frame) {
    for (int k = 0; k < quor::diag::kBucketCount; ++k) {
      quor::diag::PassTimerHook(k);
      if (k == 5) {  // "main" has work, the other buckets none
        Clear(framebuffer);
      }
    }
    quor::diag::PassTimerReport();
  }
  quor::diag::SetPassTimerForTesting(wasOn);
  std::rewind(out);
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, out)) lines.emplace_back(buffer);
  std::fclose(out);
  return lines;
}

TEST_F(PassTimerGL, OneLinePerThirtyFramesWithEightBuckets) {
  const std::regex shape(
      R"(passes ms: stab \d+\.\d{3} fields \d+\.\d{3} hist \d+\.\d{3} pre \d+\.\d{3} state \d+\.\d{3} )"
      R"(main \d+\.\d{3} blit \d+\.\d{3} debris \d+\.\d{3}\n)");
  const struct {
    int frames;
    std::size_t lines;
  } cases[] = {{29, 0}, {30, 1}, {59, 1}, {60, 2}, {95, 3}};
  for (const auto& c : cases) {
    const std::vector<std::string> lines = RunPassTimer(c.frames, framebuffer_);
    EXPECT_EQ(lines.size(), c.lines) << c.frames << " frames";
    for (const std::string& line : lines) EXPECT_TRUE(std::regex_match(line, shape)) << line;
  }
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(PassTimerGL, SwitchedOffTimerDoesNothing) {
  std::FILE* out = std::tmpfile();
  const bool wasOn = quor::diag::PassTimerOn();
  quor::diag::SetPassTimerForTesting(false, out);
  EXPECT_FALSE(quor::diag::PassTimerOn());
  for (int frame = 0; frame < 60; ++frame) {
    for (int k = 0; k < quor::diag::kBucketCount; ++k) quor::diag::PassTimerHook(k);
    quor::diag::PassTimerReport();
  }
  EXPECT_EQ(std::ftell(out), 0L);
  std::fclose(out);
  quor::diag::SetPassTimerForTesting(wasOn);
  // A query left open would make this begin fail.
  GLuint probe = 0;
  glGenQueries(1, &probe);
  glBeginQuery(GL_TIME_ELAPSED, probe);
  glEndQuery(GL_TIME_ELAPSED);
  glDeleteQueries(1, &probe);
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

}  // namespace
