// Choosing the debris material row from the `Material` option.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "debris/MaterialTable.h"
#include "ffgl/Param.h"
#include "plugin/Wexa_Plixet.h"

namespace {

using quor::MaterialRow;

TEST(DebrisMaterial, OptionPicksTheRowAutoTakesTheEffectDefault) {
  struct Case {
    float option;
    int defaultMaterial;
    int row;
  };
  constexpr int last = quor::kMaterialRows - 1;
  const Case cases[] = {
      {1.f, 0, 0},    // "Auto" with the television wall's default, "Fragment"
      {1.f, 7, 7},    // "Auto" follows whatever row an effect declares
      {2.f, 5, 0},    // "Fragment"
      {7.f, 0, 5},    // "Gas Fire"
      {last + 2.f, 0, last},  // the last entry
      {6.5f, 0, 5},   // halfway between entries rounds away from zero
      {6.49f, 0, 4},
      {40.f, 0, last},  // past the table: clamped
      {-3.f, 0, 0},   // below it: clamped
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MaterialRow(c.option, c.defaultMaterial), c.row) << "Material " << c.option << ", default " << c.defaultMaterial;
  }
}

TEST(DebrisMaterial, RowsFollowTheOptionLabelsAfterNoneAndAuto) {
  Wexa_Plixet effect;
  const auto option = std::dynamic_pointer_cast<ffglqs::ParamOption>(effect.GetParam("Material"));
  ASSERT_NE(option, nullptr);
  const auto& labels = option->GetOptions();
  ASSERT_EQ(labels.size(), static_cast<std::size_t>(quor::kMaterialRows + 2));
  EXPECT_EQ(labels[0].name, "None");
  EXPECT_EQ(labels[1].name, "Auto");
  for (int row = 0; row < quor::kMaterialRows; ++row) {
    EXPECT_EQ(labels[row + 2].name, quor::kMaterialPresets[row].name);
    EXPECT_EQ(MaterialRow(static_cast<float>(row + 2), 0), row);
  }
}

}  // namespace
