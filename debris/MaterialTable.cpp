#include "debris/MaterialTable.h"

#include <algorithm>

#include "framework/gl/Params.h"

namespace quor {

int MaterialOption(float materialValue) { return RoundHalfAway(materialValue); }

int MaterialRow(float materialValue, int defaultMaterial) {
  const int option = MaterialOption(materialValue);
  const int row = option == 1 ? defaultMaterial : option - 2;
  return std::clamp(row, 0, kMaterialRows - 1);
}

std::string DebrisShapeDefines() {
  std::string out;
  for (int i = 0; i < kDebrisShapes; ++i)
    out += std::string("#define FX_SHAPE_") + kDebrisShapeNames[static_cast<std::size_t>(i)] + " " + std::to_string(i) + "\n";
  return out;
}

}  // namespace quor
