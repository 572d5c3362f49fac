// Performance log without GL: the log line, the candidate folders and the switched-off monitor.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "diagnostics/PerfMonitor.h"

namespace fs = std::filesystem;
using quor::diag::PerfMonitor;

namespace {

// Checks the performance log's line format, its search for a folder and the idle monitor, all
// without a GL context. The fixture gives each test an empty temporary root, unset environment
// variables and a clock that returns g_now, which a test moves by hand; TearDown undoes all of it.
// The folder list and the documents lookup outlive a single call, so ResetPerfLogForTesting must
// run before a changed environment can take full effect.
double g_now = 0.0;
double FakeClock() { return g_now; }

// Every variable the log's switch and folder search read; restored after each test.
const char* const kEnvNames[] = {"HOME", "XDG_DOCUMENTS_DIR", "XDG_CONFIG_HOME", "FX_PERF"};

// A temporary root folder, a clean environment and the fake clock; everything is put back after.
class PerfLogEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : kEnvNames) {
      const char* value = std::getenv(name);
      // Whether the variable was set is kept apart from its value, since unset and empty are
      // different states to restore. The value is copied because later changes to the environment
      // may invalidate the pointer from getenv.
      saved_.push_back({name, value != nullptr, value ? value : ""});
      unsetenv(name);
    }
    savedCwd_ = fs::current_path();
    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/diag_perf_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = fs::path(pattern);
    // Drops the folders an earlier test in this process may have left behind.
    quor::diag::ResetPerfLogForTesting();
    quor::diag::SetClockForTesting(FakeClock);
    g_now = 1000.0;
  }

  void TearDown() override {
    quor::diag::SetClockForTesting(nullptr);
    quor::diag::ResetPerfLogForTesting();
    // Leaves the temporary root before it is deleted below; one test makes a folder inside it the
    // working directory.
    fs::current_path(savedCwd_);
    for (const Saved& s : saved_) {
      if (s.set) setenv(s.name, s.value.c_str(), 1);
      else unsetenv(s.name);
    }
    // With an error code remove_all does not throw, so a failed cleanup cannot fail the test.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  // "@" in `text` stands for the temporary root.
  std::string At(const std::string& text) const {
    std::string out;
    // With a root of /tmp/diag_perf_abc123, "@/home" becomes "/tmp/diag_perf_abc123/home".
    for (char c : text) out += c == '@' ? root_.string() : std::string(1, c);
    return out;
  }

  void Write(const std::string& path, const std::string& content) const {
    fs::create_directories(fs::path(path).parent_path());
    // The temporary stream closes at the end of the statement, so the content is in the file
    // before anyone reads it.
    std::ofstream(path) << content;
  }

  std::vector<fs::path> LogsUnderRoot() const {
    std::vector<fs::path> logs;
    // Searching the whole root finds a log in whichever folder it was written, including the
    // working directory of the switched-off test.
    for (const auto& entry : fs::recursive_directory_iterator(root_))
      if (entry.path().filename() == "perf.log") logs.push_back(entry.path());
    return logs;
  }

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

TEST(PerfLogLine, FieldsFollowTheLogFormat) {
  // A name field that is full and carries no terminating zero within its 16 characters.
  static const char kLongName[] = "ABCDEFGHIJKLMNOPQRS";
  struct Case {
    const char* what;
    const char* name;
    std::int32_t width, height;
    float scale;
    std::int32_t cpuCount, gpuCount;
    double cpuTotal, cpuMax, gpuTotal, gpuMax;
    double intervalStart, now;
    const char* expected;
  };
  // The averages are totals divided by their own counts. In the first row 300 frames in 5 s give
  // 60.0 fps, 1500 / 300 gives 5.00 ms for the CPU and 888 / 296 gives 3.00 ms for the GPU.
  // Without GPU results the GPU average prints as -1.00. One frame in an interval of no length
  // prints 1000.0 fps, as if it had lasted a millisecond, and zero frames give a CPU average of
  // 0.00 instead of a division by zero.
  const Case cases[] = {
      {"full HD at three quarters", "Quor Plixet", 1920, 1080, 0.75f, 300, 296, 1500.0, 9.5, 888.0, 4.25, 100.0,
       105.0,
       "2024-05-06 07:08:09  Quor Plixet        1920x1080  scale  75%   60.0 fps  gpu   3.00 ms (max   4.25)  "
       "cpu  5.00 ms (max  9.50)\n"},
      {"interval without GPU results", "Quor Plixet", 640, 360, 1.0f, 150, 0, 300.0, 2.5, 0.0, 0.0, 10.0, 15.0,
       "2024-05-06 07:08:09  Quor Plixet         640x360   scale 100%   30.0 fps  gpu  -1.00 ms (max   0.00)  "
       "cpu  2.00 ms (max  2.50)\n"},
      {"name cut at 16 characters", kLongName, 7680, 4320, 0.5f, 10, 10, 123.4, 20.0, 56.7, 8.0, 0.0, 5.0,
       "2024-05-06 07:08:09  ABCDEFGHIJKLMNOP   7680x4320  scale  50%    2.0 fps  gpu   5.67 ms (max   8.00)  "
       "cpu 12.34 ms (max 20.00)\n"},
      {"missing plug-in name", nullptr, 16, 16, 0.25f, 1, 1, 1.0, 1.0, 1.0, 1.0, 0.0, 5.0,
       "2024-05-06 07:08:09                       16x16    scale  25%    0.2 fps  gpu   1.00 ms (max   1.00)  "
       "cpu  1.00 ms (max  1.00)\n"},
      {"interval of no length", "Quor Plixet", 1280, 720, 1.0f, 1, 0, 3.0, 3.0, 0.0, 0.0, 42.0, 42.0,
       "2024-05-06 07:08:09  Quor Plixet        1280x720   scale 100%  1000.0 fps  gpu  -1.00 ms (max   0.00)  "
       "cpu  3.00 ms (max  3.00)\n"},
      {"no frames counted", "Quor Plixet", 1280, 720, 1.0f, 0, 0, 0.0, 0.0, 0.0, 0.0, 0.0, 5.0,
       "2024-05-06 07:08:09  Quor Plixet        1280x720   scale 100%    0.0 fps  gpu  -1.00 ms (max   0.00)  "
       "cpu  0.00 ms (max  0.00)\n"},
  };
  for (const Case& c : cases) {
    PerfMonitor monitor;
    // The counters are filled in directly, so no recording or GL timing takes part, and the date
    // is passed in as text to keep the line the same on each run.
    monitor.cpuCount = c.cpuCount;
    monitor.gpuCount = c.gpuCount;
    monitor.cpuTotal = c.cpuTotal;
    monitor.cpuMax = c.cpuMax;
    monitor.gpuTotal = c.gpuTotal;
    monitor.gpuMax = c.gpuMax;
    monitor.intervalStart = c.intervalStart;
    EXPECT_EQ(quor::diag::FormatPerfLine(monitor, c.now, "2024-05-06 07:08:09", c.name, c.width, c.height, c.scale),
              c.expected)
        << c.what;
  }
}

using PerfCandidateFolders = PerfLogEnv;

TEST_F(PerfCandidateFolders, DocumentsFolderThenHomeDocuments) {
  struct Case {
    const char* what;
    const char* documentsEnv;    // XDG_DOCUMENTS_DIR, nullptr = unset
    const char* configHome;      // XDG_CONFIG_HOME, nullptr = unset
    const char* userDirsFile;    // where user-dirs.dirs is written, nullptr = nowhere
    const char* userDirsText;
    bool home;                   // HOME = @/home
    std::vector<std::string> expected;
  };
  // The neighbouring entries make sure that the documents line is picked by its key and not by its
  // position.
  const std::string userDirs =
      "# written by xdg-user-dirs-update\n"
      "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
      "XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n"
      "XDG_MUSIC_DIR=\"$HOME/Music\"\n";
  // The XDG documents folder comes first and ~/Documents second. The first row offers both the
  // variable and the file, and the variable wins: Papers does not appear. A relative entry counts
  // as no answer, so ~/Documents takes the first place too and is listed twice. Without HOME the
  // second entry is dropped, which leaves one folder or none.
  const Case cases[] = {
      {"from the environment", "@/xdg docs", "@/cfg", "@/cfg/user-dirs.dirs", userDirs.c_str(), true,
       {"@/xdg docs/QuorFX/", "@/home/Documents/QuorFX/"}},
      {"environment value with a trailing slash", "@/xdg/", nullptr, nullptr, "", true,
       {"@/xdg/QuorFX/", "@/home/Documents/QuorFX/"}},
      {"user-dirs.dirs under XDG_CONFIG_HOME, $HOME expanded", nullptr, "@/cfg", "@/cfg/user-dirs.dirs",
       userDirs.c_str(), true, {"@/home/Papers/QuorFX/", "@/home/Documents/QuorFX/"}},
      {"user-dirs.dirs in ~/.config, absolute path", nullptr, nullptr, "@/home/.config/user-dirs.dirs",
       "XDG_DOCUMENTS_DIR=\"@/elsewhere\"\n", true, {"@/elsewhere/QuorFX/", "@/home/Documents/QuorFX/"}},
      {"entry that is neither absolute nor under $HOME", nullptr, nullptr, "@/home/.config/user-dirs.dirs",
       "XDG_DOCUMENTS_DIR=\"relative/docs\"\n", true, {"@/home/Documents/QuorFX/", "@/home/Documents/QuorFX/"}},
      {"no XDG folder: ~/Documents, listed twice", nullptr, nullptr, nullptr, "", true,
       {"@/home/Documents/QuorFX/", "@/home/Documents/QuorFX/"}},
      {"only the XDG folder without HOME", "@/xdg", nullptr, nullptr, "", false, {"@/xdg/QuorFX/"}},
      {"no folder at all", nullptr, nullptr, nullptr, "", false, {}},
  };
  for (const Case& c : cases) {
    // Each case starts with nothing set, so a variable from the case before cannot leak in.
    for (const char* name : kEnvNames) unsetenv(name);
    if (c.documentsEnv) setenv("XDG_DOCUMENTS_DIR", At(c.documentsEnv).c_str(), 1);
    if (c.configHome) setenv("XDG_CONFIG_HOME", At(c.configHome).c_str(), 1);
    if (c.home) setenv("HOME", At("@/home").c_str(), 1);
    std::error_code ignored;
    // A user-dirs.dirs left over in home/.config would be found by the later cases that expect
    // none.
    fs::remove_all(root_ / "home", ignored);
    fs::remove_all(root_ / "cfg", ignored);
    if (c.userDirsFile) Write(At(c.userDirsFile), At(c.userDirsText));
    // A filled list no longer follows the environment, so without this reset each later case would
    // get the folders of the first.
    quor::diag::ResetPerfLogForTesting();

    std::vector<std::string> expected;
    for (const std::string& folder : c.expected) expected.push_back(At(folder));
    // None of the expected QuorFX folders has been created, so the list names candidates whether
    // or not they exist.
    EXPECT_EQ(quor::diag::CandidateFolders(), expected) << c.what;
  }
}

TEST_F(PerfCandidateFolders, ListIsFixedOnceFilledAndDocumentsAreLookedUpOnce) {
  // Nothing to find: the list stays empty and is built again on the next call.
  EXPECT_TRUE(quor::diag::CandidateFolders().empty());

  // The documents folder was already looked up (and found missing); only the fallback is added.
  setenv("XDG_DOCUMENTS_DIR", At("@/xdg").c_str(), 1);
  setenv("HOME", At("@/home").c_str(), 1);
  // One entry, not two: the lookup that failed in the first call is not repeated, so the XDG
  // folder set above stays out. After a reset the same environment would put @/xdg/QuorFX/ first.
  const std::vector<std::string> filled = {At("@/home/Documents/QuorFX/")};
  EXPECT_EQ(quor::diag::CandidateFolders(), filled);

  // Once it holds an entry the list no longer follows the environment.
  setenv("HOME", At("@/other").c_str(), 1);
  EXPECT_EQ(quor::diag::CandidateFolders(), filled);
}

using PerfSwitchedOff = PerfLogEnv;

// Without "FX_PERF" and without a marker the monitor stays idle: it never becomes active, writes
// nothing and makes no GL call (this binary has no GL context, so any GL call would crash).
TEST_F(PerfSwitchedOff, NoMarkerNoVariableWritesNothing) {
  setenv("XDG_DOCUMENTS_DIR", At("@/docs").c_str(), 1);
  setenv("HOME", At("@/home").c_str(), 1);
  // Both candidate folders exist, so an empty result comes from the monitor being off and not from
  // a lack of places to write.
  fs::create_directories(root_ / "docs/QuorFX");
  fs::create_directories(root_ / "home/Documents/QuorFX");
  fs::create_directories(root_ / "cwd");
  // A log written by relative path would land under the root as well, where LogsUnderRoot finds
  // it.
  fs::current_path(root_ / "cwd");

  PerfMonitor monitor;
  for (int frame = 0; frame < 200; ++frame) {  // 20 seconds at 10 frames per second
    // The time is computed from the frame number, which also discards the 4 ms added below for the
    // frame's own work.
    g_now = 1000.0 + frame * 0.1;
    quor::diag::PerfPoll(monitor);
    g_now += 0.004;
    quor::diag::PerfRecord(monitor, "Quor Plixet", 1920, 1080, 1.0f);
    // An ASSERT leaves the test at the first bad frame, before an active monitor could go on to
    // make GL calls in later frames.
    ASSERT_FALSE(monitor.active) << "frame " << frame;
  }
  EXPECT_FALSE(monitor.queriesMade);
  // After 200 calls the count is still 0, so PerfRecord does not count frames while the monitor is
  // idle.
  EXPECT_EQ(monitor.cpuCount, 0);
  EXPECT_TRUE(LogsUnderRoot().empty());
  quor::diag::PerfReleaseTimestamps(monitor);  // nothing made, nothing to free
}

}  // namespace
