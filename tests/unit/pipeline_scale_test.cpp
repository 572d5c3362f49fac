// Sizes the frame pipeline derives from the viewport: the render scale of each
// Render_Scale option, the scaled output size and the analysis field height.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <ostream>

#include "ffgl/Param.h"
#include "framework/gl/RenderScale.h"

namespace {

// A Render_Scale option as the plug-in declares it; nullptr stands for an effect without one.
std::unique_ptr<ffglqs::ParamOption> RenderScaleParam(float value) {
  auto param = std::make_unique<ffglqs::ParamOption>(
      "Render_Scale", std::vector<std::string>{"Auto", "Full", "75%", "50%"}, 0u);
  param->SetValue(value);
  return param;
}

constexpr float kAuto = 0.f, kFull = 1.f, k75 = 2.f, k50 = 3.f, kMissing = -1.f;

struct ScaleCase {
  const char* name;
  float option;  // kMissing: no parameter at all
  int width, height;
  float scale;
  int scaledWidth, scaledHeight;
};

const float kAuto4000x2500 = static_cast<float>(std::sqrt(8294400.0 / 10000000.0));
const float kAuto4096x2400 = static_cast<float>(std::sqrt(8294400.0 / 9830400.0));

const ScaleCase kScaleCases[] = {
    {"auto_1920x1080", kAuto, 1920, 1080, 1.f, 1920, 1080},
    {"auto_3840x2160", kAuto, 3840, 2160, 1.f, 3840, 2160},
    {"auto_4096x2160", kAuto, 4096, 2160, 1.f, 4096, 2160},
    {"auto_3840x2400", kAuto, 3840, 2400, 1.f, 3840, 2400},
    // c = 0.9204, just above the 0.92 step: still full size.
    {"auto_4080x2400_above_step", kAuto, 4080, 2400, 1.f, 4080, 2400},
    // c = 0.9186, just below it: scaled, 3762.42 x 2204.54 rounded.
    {"auto_4096x2400_below_step", kAuto, 4096, 2400, kAuto4096x2400, 3762, 2205},
    {"auto_4000x2500", kAuto, 4000, 2500, kAuto4000x2500, 3643, 2277},
    {"auto_5120x2880", kAuto, 5120, 2880, 0.75f, 3840, 2160},
    {"auto_7680x4320", kAuto, 7680, 4320, 0.5f, 3840, 2160},
    {"auto_one_pixel", kAuto, 1, 1, 1.f, 16, 16},
    {"auto_empty_viewport", kAuto, 0, 0, 1.f, 16, 16},
    {"missing_parameter_is_auto", kMissing, 7680, 4320, 0.5f, 3840, 2160},
    {"full_7680x4320", kFull, 7680, 4320, 1.f, 7680, 4320},
    {"p75_1920x1080", k75, 1920, 1080, 0.75f, 1440, 810},
    {"p50_1920x1080", k50, 1920, 1080, 0.5f, 960, 540},
    {"p50_20x20_minimum", k50, 20, 20, 0.5f, 16, 16},
    {"p50_40x20_minimum_height_only", k50, 40, 20, 0.5f, 20, 16},
    // 500.5 and 499.5: halves round away from zero.
    {"p50_halves_round_up", k50, 1001, 999, 0.5f, 501, 500},
    // The option value is rounded, halves away from zero: 2.5 is "50%", 1.49 is "Full".
    {"option_2_5_is_50", 2.5f, 1920, 1080, 0.5f, 960, 540},
    {"option_1_49_is_full", 1.49f, 7680, 4320, 1.f, 7680, 4320},
};

void PrintTo(const ScaleCase& c, std::ostream* os) { *os << c.name; }

class RenderScaleTable : public ::testing::TestWithParam<ScaleCase> {};

TEST_P(RenderScaleTable, ScaleAndScaledSize) {
  const ScaleCase& c = GetParam();
  std::unique_ptr<ffglqs::ParamOption> param;
  if (c.option != kMissing) param = RenderScaleParam(c.option);
  const float s = quor::RenderScale(param.get(), c.width, c.height);
  EXPECT_FLOAT_EQ(s, c.scale);
  int w = 0, h = 0;
  float unclamped = 0.f;
  quor::ScaledSize(c.width, c.height, s, w, h, unclamped);
  EXPECT_EQ(w, c.scaledWidth);
  EXPECT_EQ(h, c.scaledHeight);
}

INSTANTIATE_TEST_SUITE_P(Pipeline, RenderScaleTable, ::testing::ValuesIn(kScaleCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct FieldCase {
  unsigned width, height;
  int fieldHeight;
};

TEST(PipelineFieldHeight, FollowsTheRecordedAspect) {
  const FieldCase cases[] = {
      {1920, 1080, 270}, {1280, 1080, 405}, {1280, 720, 270},
      {960, 541, 271},  // 270.5: half rounds away from zero
      {100, 1, 16},     // never below 16
      {0, 0, 480},      // both sides taken as at least 1
      {480, 1000, 1000}, {3, 2, 320},
      {47, 0x80000000u, 4096},  // never past what a GPU can hold, whatever the host claims
      {1, 0xFFFFFFFFu, 4096},
  };
  for (const FieldCase& c : cases) {
    EXPECT_EQ(quor::FieldHeight(c.width, c.height), c.fieldHeight) << c.width << "x" << c.height;
  }
}

}  // namespace
