// The programs of a framework instance's parts, for the tests that look at all of them at
// once (readiness after a release or a failure, location lookups, program names).
#pragma once

#include <array>
#include <cstddef>
#include <vector>

#include "ffgl/Shader.h"
#include "framework/FXBase.h"

namespace quortest {

template <std::size_t N>
bool AnyReady(const std::array<const ffgl::Shader*, N>& programs) {
  for (const ffgl::Shader* program : programs) {
    if (program->IsReady()) return true;
  }
  return false;
}

template <std::size_t N>
bool AllReady(const std::array<const ffgl::Shader*, N>& programs) {
  for (const ffgl::Shader* program : programs) {
    if (!program->IsReady()) return false;
  }
  return true;
}

// Every part's programs, part by part (the main program and its variants are the
// pipeline's own and not among them).
inline std::vector<const ffgl::Shader*> PartPrograms(const quor::FXBase& fx) {
  std::vector<const ffgl::Shader*> all;
  auto add = [&all](const auto& programs) {
    for (const ffgl::Shader* program : programs) all.push_back(program);
  };
  add(fx.mask.Programs());
  add(fx.motion.Programs());
  add(fx.physics.Programs());
  add(fx.memory.Programs());
  add(fx.debris.Programs());
  add(fx.output.Programs());
  return all;
}

}  // namespace quortest
