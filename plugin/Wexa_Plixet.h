// The television-wall effect: the input picture playing on one old television set, or on
// a wall of up to sixteen, over a black background, mixed with the untouched input.
#pragma once

#include "ffgl/Dispatch.h"
#include "framework/FXBase.h"

class Wexa_Plixet : public quor::FXBase {
 public:
  Wexa_Plixet();
  ~Wexa_Plixet() override;
};

namespace quor {

// The registration record of the plug-in library ("KX27", "Quor Plixet", effect, API 2.1).
const ffgl::PluginRegistration& PlixetRegistration();

}  // namespace quor
