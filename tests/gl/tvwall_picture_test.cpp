// The television-wall picture as the plug-in draws it, against a CPU evaluation of the
// effect's shader, plus checks that do not go through that evaluation: the single set's
// extent, the wall's grid, the untouched input at Mix 0, black screens for a transparent
// input and the opaque background.
//
// 160 x 90, direct route, with the wrapper's displacement, relighting and reveal and the
// edge stabilisation off, so that the host receives the effect's own output.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "tests/gl/pipeline_rig.h"
#include "tests/gl/tvwall_model.h"
#include "tests/support/GLTestContext.h"

namespace {

using pipetest::FxRig;
using quorhost::Image;
using tvtest::TvSettings;
using tvtest::TvWallModel;

constexpr int kW = 160, kH = 90;

enum class Input { Gradient, HalfGradient, OverfullFlat, Transparent };

// Premultiplied bytes. The gradients run red along x and green along y over texel centres,
// so the screens show where in the picture they sample.
Image MakeInput(Input kind) {
  Image image(kW, kH);
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      std::uint8_t* p = image.pixel(x, y);
      const float u = (static_cast<float>(x) + 0.5f) / kW, v = (static_cast<float>(y) + 0.5f) / kH;
      const float a = kind == Input::HalfGradient ? 128.f : 255.f;
      switch (kind) {
        case Input::Gradient:
        case Input::HalfGradient:
          p[0] = static_cast<std::uint8_t>(std::lround(u * a));
          p[1] = static_cast<std::uint8_t>(std::lround(v * a));
          p[2] = static_cast<std::uint8_t>(std::lround(0.5f * a));
          p[3] = static_cast<std::uint8_t>(a);
          break;
        case Input::OverfullFlat:  // colour above alpha: not valid premultiplied colour
          p[0] = 204, p[1] = 51, p[2] = 26, p[3] = 128;
          break;
        case Input::Transparent:
          p[0] = p[1] = p[2] = p[3] = 0;
          break;
      }
    }
  }
  return image;
}

class TvWall : public quortest::GLTest {
 protected:
  static void SetUpTestSuite() {
    quortest::GLTestContext::Get();
    rig_ = new FxRig(kW, kH);
  }
  static void TearDownTestSuite() {
    quortest::GLTestContext::Get();
    delete rig_;
    rig_ = nullptr;
  }

  // One frame with these settings on this input; the host's picture.
  static Image Render(const TvSettings& s, const Image& input) {
    EXPECT_EQ(rig_->initResult, ffgl::FF_SUCCESS);
    rig_->Quiet();
    rig_->Set("Volume_3D", 0.f);
    rig_->Set("Render_Scale", 1.f);  // "Full": the direct route
    rig_->Set("Mode", s.mode);
    rig_->Set("Count", s.count);
    rig_->Set("Bezel", s.bezel);
    rig_->Set("Scan", s.scan);
    rig_->Set("Tint", s.tint);
    rig_->Set("Background", s.background);
    rig_->Set("Mix", s.mix);
    rig_->SetInput(input);
    EXPECT_EQ(rig_->Frame(), ffgl::FF_SUCCESS);
    return rig_->Output();
  }

  static FxRig* rig_;
};

FxRig* TvWall::rig_ = nullptr;

TvSettings Single() { return TvSettings{}; }
TvSettings Wall(float count) {
  TvSettings s;
  s.mode = 1.f;
  s.count = count;
  return s;
}
template <typename F>
TvSettings With(TvSettings s, F change) {
  change(s);
  return s;
}

// ---- against the CPU evaluation ----

struct PictureCase {
  const char* name;
  TvSettings settings;
  Input input;
};

const PictureCase kPictureCases[] = {
    {"single_defaults_ignores_count", With(Single(), [](TvSettings& s) { s.count = 16.f; }), Input::Gradient},
    {"single_background_no_scan_no_tint", With(Single(), [](TvSettings& s) {
       s.background = 1.f;
       s.scan = 0.f;
       s.tint = 0.f;
     }),
     Input::Gradient},
    {"wall_2", Wall(2.f), Input::Gradient},
    {"wall_4_full_tint_scan_dark_bezel", With(Wall(4.f), [](TvSettings& s) {
       s.tint = 1.f;
       s.scan = 1.f;
       s.bezel = 0.f;
     }),
     Input::Gradient},
    {"wall_12_bright_bezel", With(Wall(12.f), [](TvSettings& s) { s.bezel = 1.f; }), Input::Gradient},
    {"wall_16_half_mix_half_background", With(Wall(16.f), [](TvSettings& s) {
       s.mix = 0.5f;
       s.background = 0.5f;
     }),
     Input::HalfGradient},
    {"mix_0_overfull_input", With(Wall(16.f), [](TvSettings& s) {
       s.mix = 0.f;
       s.background = 1.f;
     }),
     Input::OverfullFlat},
    {"transparent_input", Single(), Input::Transparent},
    // The default count: 9 x 16/9 is 16 exactly, so 4 columns, 3 rows.
    {"wall_9_default_count", Wall(9.f), Input::Gradient},
};

void PrintTo(const PictureCase& c, std::ostream* os) { *os << c.name; }

class TvWallPicture : public TvWall, public ::testing::WithParamInterface<PictureCase> {};

TEST_P(TvWallPicture, MatchesTheCpuEvaluation) {
  const PictureCase& c = GetParam();
  const Image input = MakeInput(c.input);
  const Image out = Render(c.settings, input);
  const TvWallModel model(input, c.settings);

  // Output bytes are rounded (half a level), the input is 8-bit and filtered with the
  // driver's fixed-point weights (under a level on these gradients), and the hashes that
  // jitter the sets may round differently on the GPU (far below a level): 2 levels.
  constexpr int kTolerance = 2;
  int compared = 0, worst = 0, worstX = -1, worstY = -1;
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      const tvtest::Expected e = model.At(x, y);
      if (e.ambiguous) continue;
      ++compared;
      for (int ch = 0; ch < 4; ++ch) {
        const int want = static_cast<int>(std::lround(e.rgba[static_cast<size_t>(ch)] * 255.f));
        const int diff = std::abs(static_cast<int>(out.pixel(x, y)[ch]) - want);
        if (diff > worst) worst = diff, worstX = x, worstY = y;
      }
    }
  }
  // Where the screens read the picture's edge take a small share of the pixels (a ring of
  // a pixel or so round each screen's picture, 17 % of them on a wall of sixteen at this
  // size); the rest must all be compared.
  EXPECT_GE(compared, kW * kH * 80 / 100);
  if (worst > kTolerance) {
    const tvtest::Expected e = model.At(worstX, worstY);
    const std::uint8_t* p = out.pixel(worstX, worstY);
    ADD_FAILURE() << "pixel " << worstX << "," << worstY << " (from the bottom) differs by " << worst
                  << " levels: drawn " << +p[0] << " " << +p[1] << " " << +p[2] << " " << +p[3] << ", expected "
                  << e.rgba[0] * 255 << " " << e.rgba[1] * 255 << " " << e.rgba[2] * 255 << " " << e.rgba[3] * 255;
  }
}

INSTANTIATE_TEST_SUITE_P(TvWall, TvWallPicture, ::testing::ValuesIn(kPictureCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- without the CPU evaluation ----

// Opaque inside a set, transparent outside it, with Background 0.
bool OnASet(const Image& out, int x, int y) { return out.pixel(x, y)[3] == 255; }

struct GridCase {
  int count, cols, rows;
};

void PrintTo(const GridCase& c, std::ostream* os) { *os << c.count << " sets"; }

class TvWallGrid : public TvWall, public ::testing::WithParamInterface<GridCase> {};

// On 16:9 the sets fill a cols x rows grid row by row from the bottom left; the centre of
// each cell holds a set exactly when its index is below the count (sets cover at least
// 80 % of their cell, their jitter is under 2 % of a cell).
TEST_P(TvWallGrid, SetsFillTheGridFromTheBottomLeft) {
  const GridCase& c = GetParam();
  const Image out = Render(Wall(static_cast<float>(c.count)), MakeInput(Input::Gradient));
  for (int row = 0; row < c.rows; ++row) {
    for (int col = 0; col < c.cols; ++col) {
      const int x = static_cast<int>((col + 0.5) / c.cols * kW), y = static_cast<int>((row + 0.5) / c.rows * kH);
      EXPECT_EQ(OnASet(out, x, y), row * c.cols + col < c.count) << "cell " << col << "," << row;
    }
  }
  // Between two columns (and two rows) of sets lies background.
  if (c.cols > 1) {
    EXPECT_FALSE(OnASet(out, kW / c.cols, static_cast<int>(0.5 / c.rows * kH)));
  }
  if (c.rows > 1) {
    EXPECT_FALSE(OnASet(out, static_cast<int>(0.5 / c.cols * kW), kH / c.rows));
  }
}

INSTANTIATE_TEST_SUITE_P(TvWall, TvWallGrid,
                         ::testing::Values(GridCase{2, 2, 1}, GridCase{4, 3, 2}, GridCase{9, 4, 3}, GridCase{12, 5, 3},
                                           GridCase{16, 6, 3}),
                         [](const auto& info) { return "count_" + std::to_string(info.param.count); });

// One set, centred, 0.42 x 0.34 half size in units of the height (90 pixels): x from 42.0 to
// 117.8, y from 14.4 to 75.6. Probes stand two pixels inside and outside, away from the
// rounded corners.
TEST_F(TvWall, SingleSetIsCentredWithItsHalfSize) {
  const Image out = Render(Single(), MakeInput(Input::Gradient));
  struct Probe {
    int x, y;
    bool on;
  };
  const Probe probes[] = {{44, 45, true},  {40, 45, false}, {115, 45, true}, {120, 45, false},
                          {80, 17, true},  {80, 12, false}, {80, 73, true},  {80, 78, false}};
  for (const Probe& p : probes) EXPECT_EQ(OnASet(out, p.x, p.y), p.on) << p.x << "," << p.y;
}

// The single set's outline cut through one pixel: the share of the pixel inside the hard
// outline (its box with corners rounded by 0.02), counted over a 64 x 64 grid of points.
float AreaInsideSingleSet(int x, int y) {
  constexpr int kSteps = 64;
  const float aspect = static_cast<float>(kW) / kH;
  int inside = 0;
  for (int j = 0; j < kSteps; ++j) {
    for (int i = 0; i < kSteps; ++i) {
      const float px = (x + (i + 0.5f) / kSteps) / kH, py = (y + (j + 0.5f) / kSteps) / kH;
      const float qx = std::fabs(px - aspect * 0.5f) - 0.42f + 0.02f, qy = std::fabs(py - 0.5f) - 0.34f + 0.02f;
      const float d = std::hypot(std::max(qx, 0.f), std::max(qy, 0.f)) + std::min(std::max(qx, qy), 0.f) - 0.02f;
      inside += d <= 0.f ? 1 : 0;
    }
  }
  return static_cast<float>(inside) / (kSteps * kSteps);
}

// A pixel the cabinet's outline cuts shows the set with the share of the pixel it covers as
// alpha, over nothing (Background 0): the right side at x = 117.8 leaves 0.8 of pixel 117,
// the bottom at y = 14.4 0.6 of row 14, and the rounded corner less than both.
TEST_F(TvWall, OutlinePixelsCoverWhatTheOutlineCovers) {
  const Image out = Render(Single(), MakeInput(Input::Gradient));
  struct EdgeCase {
    int x, y;
    int tolerance;  // levels of alpha
  };
  // Coverage from the distance over the pixel is exact for a straight side through the
  // pixel (up to the output's rounding). A corner rounded to under two pixels (0.02 of the
  // height is 1.8 pixels here) is taken as the arc's tangent: an eighth of the pixel off.
  const EdgeCase cases[] = {{117, 45, 2}, {80, 14, 2}, {80, 75, 2}, {42, 30, 2}, {117, 75, 32}, {42, 14, 32}};
  for (const EdgeCase& c : cases) {
    const int want = static_cast<int>(std::lround(AreaInsideSingleSet(c.x, c.y) * 255.f));
    EXPECT_NEAR(out.pixel(c.x, c.y)[3], want, c.tolerance) << "pixel " << c.x << "," << c.y;
  }
}

// The input's levels: made up to the one the middle of the smallest screen reads, and not
// made at all where a screen shows no more than about two input texels a pixel (the input is
// then read as it is). The input is a checker of 2 x 2 texel squares: a level of 4 x 4
// texels or coarser holds its mean, any finer level still holds squares, so the screens
// show the mean only if the frame made and read a level beyond the second. The expected
// top level is worked out by hand from the layout: Wall 16 at 160 x 90 is 6 x 3 cells, the
// smallest screen 14.5 x 18.7 pixels showing the whole input.
TEST_F(TvWall, InputLevelsGoAsFarAsTheSmallestScreenReads) {
  struct LevelCase {
    const char* name;
    TvSettings settings;
    int inputW, inputH;
    float top;  // the highest level read
  };
  const LevelCase cases[] = {
      {"single, input of the picture's size", Single(), kW, kH, 0.f},
      // 640 / (0.42 x 0.68 x 90) by 360 / (0.34 x 0.78 x 90): 19.4 texels a pixel.
      {"single, input 8x", Single(), 8 * kW, 8 * kH, 3.f},
      // 88.2 by 38.5: 58.3 texels a pixel.
      {"wall 16, input 8x", Wall(16.f), 8 * kW, 8 * kH, 5.f},
      // 3 x 2 cells: 160 / (0.2370 x 0.68 x 90) by 90 / (0.2 x 0.78 x 90): 11.0 by 6.41.
      {"wall 4, input 2x", Wall(4.f), 2 * kW, 2 * kH, 2.f},
  };
  for (const LevelCase& c : cases) {
    SCOPED_TRACE(c.name);
    Image checker(c.inputW, c.inputH), grey(c.inputW, c.inputH);
    for (int y = 0; y < c.inputH; ++y) {
      for (int x = 0; x < c.inputW; ++x) {
        const std::uint8_t v = ((x / 2 + y / 2) % 2) != 0 ? 255 : 0;
        std::uint8_t* p = checker.pixel(x, y);
        p[0] = p[1] = p[2] = v, p[3] = 255;
        std::uint8_t* q = grey.pixel(x, y);
        q[0] = q[1] = q[2] = 128, q[3] = 255;
      }
    }
    TvSettings s = c.settings;
    s.scan = 0.f;  // the screens' picture alone
    const Image out = Render(s, checker);
    EXPECT_EQ(rig_->MainUniform("inputMipsTop")[0], c.top);
    if (c.top < 2.f) continue;
    const Image flat = Render(s, grey);
    int worst = 0;
    for (int y = 0; y < kH; ++y) {
      for (int x = 0; x < kW; ++x) {
        for (int k = 0; k < 4; ++k) worst = std::max(worst, std::abs(out.pixel(x, y)[k] - flat.pixel(x, y)[k]));
      }
    }
    // The checker's mean is 127.5 where the grey is 128, tinted and vignetted the same.
    EXPECT_LE(worst, 2);
  }
}

TEST_F(TvWall, MixZeroGivesTheInputThroughTheGuard) {
  // (204, 51, 26, 128) taken to straight colour and premultiplied again is itself; the
  // guard then lowers red to alpha: (128, 51, 26, 128).
  const Image out = Render(With(Wall(16.f), [](TvSettings& s) { s.mix = 0.f; }), MakeInput(Input::OverfullFlat));
  const int expected[4] = {128, 51, 26, 128};
  int worst = 0;
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      for (int c = 0; c < 4; ++c) worst = std::max(worst, std::abs(out.pixel(x, y)[c] - expected[c]));
    }
  }
  EXPECT_LE(worst, 1);  // one level of rounding through the float pipeline
}

TEST_F(TvWall, TransparentInputShowsBlackScreensOverNothing) {
  const Image out = Render(Single(), MakeInput(Input::Transparent));
  // The screen's centre, left of the cabinet's: no picture, and the glare is 0.6 levels there.
  const std::uint8_t* screen = out.pixel(72, 45);
  EXPECT_LE(screen[0], 1);
  EXPECT_LE(screen[1], 1);
  EXPECT_LE(screen[2], 1);
  EXPECT_EQ(screen[3], 255);
  EXPECT_EQ(out.pixel(5, 5)[3], 0);
}

TEST_F(TvWall, FullBackgroundIsOpaqueBlack) {
  const Image out = Render(With(Single(), [](TvSettings& s) { s.background = 1.f; }), MakeInput(Input::Gradient));
  for (auto [x, y] : {std::pair{0, 0}, {kW - 1, kH - 1}, {10, 45}, {150, 45}}) {
    const std::uint8_t* p = out.pixel(x, y);
    EXPECT_EQ(p[0] + p[1] + p[2], 0) << x << "," << y;
    EXPECT_EQ(p[3], 255) << x << "," << y;
  }
}

}  // namespace
