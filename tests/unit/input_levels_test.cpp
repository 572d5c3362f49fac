// Which of the input's levels a frame makes (InputMips): the level the effect's program reads
// for a footprint, and the footprint the television wall's settings give.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "framework/InputMips.h"
#include "plugin/Wexa_Plixet.h"

namespace {

// The program's own choice, floor(log2(reach) - 0.5) from 0 up to the top level, against
// the level the frame makes for the same footprint: they must agree, or the program reads a
// level that was not made (or a frame makes levels nobody reads). The footprints sit on and
// either side of each level's edge, 2^(L + 0.5).
TEST(InputLevels, TheLevelMadeIsTheLevelTheProgramReads) {
  constexpr int kTop = 10;
  for (int level = 0; level <= kTop + 1; ++level) {
    const double edge = std::pow(2.0, level + 0.5);
    for (const double reach : {edge * 0.999, edge, edge * 1.001, edge * 1.5}) {
      const float r = static_cast<float>(reach);
      const double program = std::floor(std::log2(static_cast<double>(r)) - 0.5);
      const int want = static_cast<int>(std::fmin(std::fmax(program, 0.0), kTop));
      EXPECT_EQ(quor::InputMips::LevelFor(r, kTop), want) << "reach " << reach;
    }
  }
  EXPECT_EQ(quor::InputMips::LevelFor(0.f, kTop), 0);
  EXPECT_EQ(quor::InputMips::LevelFor(std::numeric_limits<float>::infinity(), kTop), kTop);
  EXPECT_EQ(quor::InputMips::LevelFor(std::numeric_limits<float>::quiet_NaN(), kTop), 0);
  EXPECT_EQ(quor::InputMips::LevelFor(1e30f, 3), 3);
  EXPECT_EQ(quor::InputMips::LevelCount(1920, 1080), 11);
  EXPECT_EQ(quor::InputMips::LevelCount(1, 1), 1);
}

// Settings a host may send that the layout cannot give a size for: no screen (no level is
// made), and values that are not numbers (every level is, whatever the program does with
// them).
TEST(InputLevels, ReachOfSettingsWithoutAScreenSize) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    float mode, count;
    int width, height;
    float reach;
  };
  const Case cases[] = {
      {"no set on the wall", 1.f, 0.f, 1920, 1080, 0.f},
      {"a negative count", 1.f, -5.f, 1920, 1080, 0.f},
      {"no picture", 0.f, 9.f, 0, 0, 0.f},
      {"count not a number", 1.f, kNaN, 1920, 1080, kInf},
      {"count infinite", 1.f, kInf, 1920, 1080, kInf},
      {"mode not a number", kNaN, 9.f, 1920, 1080, kInf},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(quor::PlixetInputReach(c.mode, c.count, c.width, c.height, 1920, 1080), c.reach) << c.name;
  }
  // A count past the sixteen sets drawn still lays out its grid: smaller cells, a larger reach.
  EXPECT_GT(quor::PlixetInputReach(1.f, 1000.f, 1920, 1080, 1920, 1080),
            quor::PlixetInputReach(1.f, 16.f, 1920, 1080, 1920, 1080));
}

}  // namespace
