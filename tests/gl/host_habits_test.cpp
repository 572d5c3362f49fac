// A host that does not hand over GL's default state. Each row leaves one habit of a real
// host in place before every plug-in call (the last row all of them at once); the session
// checks after instantiate, every frame, the resize and de-instantiate that the host got
// every item of its state back, and the frames must equal those drawn from the default
// state. The clip walks (motion reveal), with Studio 3D, at 75 % render scale (the blit
// route); the all-at-once row also runs the debris route.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "host/lib/BuiltInFigure.h"
#include "host/lib/HostError.h"
#include "host/lib/HostHabits.h"
#include "host/lib/HostSession.h"
#include "host/lib/LoadedPlugin.h"
#include "tests/support/GLTestContext.h"
#include "tests/support/ImageCompare.h"

namespace {

using quorhost::HostHabit;
using quorhost::Image;

constexpr int kWidth = 160, kHeight = 90;
constexpr int kResizedWidth = 128, kResizedHeight = 72;
constexpr int kFramesBefore = 3, kFramesAfter = 2;  // around the resize

const std::vector<std::string> kScaled = {"Motion_Mode=Motion", "Studio_3D=1", "Render_Scale=75%"};
const std::vector<std::string> kDebris = {"Motion_Mode=Motion", "Studio_3D=1", "Render_Scale=75%",
                                          "Material=Solid", "Debris=1"};

const quorhost::LoadedPlugin& Plugin() {
  static const quorhost::LoadedPlugin plugin(quortest::GLTestContext::PluginPath());
  return plugin;
}

// Every frame of one session: instantiate, frames, resize, frames, de-instantiate. A state
// violation throws with the call and the habits named.
std::vector<Image> Render(const std::vector<std::string>& settings, quorhost::HostHabits* habits) {
  std::vector<Image> frames;
  quorhost::HostSession session(Plugin(), kWidth, kHeight, /*checkState=*/true, habits);
  for (const std::string& s : settings) session.apply(quorhost::ResolveSetting(Plugin().description(), s));
  Image input;
  for (int f = 0; f < kFramesBefore + kFramesAfter; ++f) {
    if (f == kFramesBefore) session.resize(kResizedWidth, kResizedHeight);
    const quorhost::BuiltInFigure source(session.target().width(), session.target().height());
    source.render(f, &input);
    session.renderFrame(input);
    frames.push_back(session.readOutput());
  }
  session.release();
  return frames;
}

const std::vector<Image>& Reference(const std::vector<std::string>& settings) {
  static std::vector<std::pair<const std::vector<std::string>*, std::vector<Image>>> cache;
  for (const auto& entry : cache)
    if (entry.first == &settings) return entry.second;
  cache.emplace_back(&settings, Render(settings, nullptr));
  return cache.back().second;
}

struct Row {
  const char* name;
  std::vector<HostHabit> habits;  // empty: all of them
  const std::vector<std::string>* settings;
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

std::vector<Row> Rows() {
  std::vector<Row> rows;
  for (const quorhost::HostHabitName& h : quorhost::AllHostHabits()) {
    rows.push_back({h.name, {h.habit}, &kScaled});
  }
  rows.push_back({"all at once", {}, &kScaled});
  rows.push_back({"all at once, debris", {}, &kDebris});
  return rows;
}

std::string TestName(const Row& row) {
  std::string name;
  for (const char* c = row.name; *c != '\0'; ++c)
    name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
  return name;
}

class HostHabitsTest : public quortest::GLTest, public ::testing::WithParamInterface<Row> {};

TEST_P(HostHabitsTest, PictureAsFromTheDefaultStateAndTheHostStateGivenBack) {
  const Row& row = GetParam();
  std::vector<HostHabit> habits = row.habits;
  if (habits.empty())
    for (const quorhost::HostHabitName& h : quorhost::AllHostHabits()) habits.push_back(h.habit);
  quorhost::HostHabits host(habits);

  std::vector<Image> frames;
  try {
    frames = Render(*row.settings, &host);
  } catch (const quorhost::HostError& e) {
    FAIL() << e.what();
  }
  // The plug-in's clock follows the host's only with FX_DEMO_CLOCK (ctest's gl_demo_clock
  // run); without it two sessions draw different moments, and only the state is compared.
  if (std::getenv("FX_DEMO_CLOCK") == nullptr) return;
  const std::vector<Image>& reference = Reference(*row.settings);
  ASSERT_EQ(frames.size(), reference.size());
  for (size_t f = 0; f < frames.size(); ++f) {
    // Same program, same inputs, same clock: nothing may differ at all.
    EXPECT_TRUE(quortest::ImagesClose(frames[f], reference[f], 0, 0.0)) << "frame " << f;
  }
}

INSTANTIATE_TEST_SUITE_P(Host, HostHabitsTest, ::testing::ValuesIn(Rows()),
                         [](const auto& info) { return TestName(info.param); });

}  // namespace
