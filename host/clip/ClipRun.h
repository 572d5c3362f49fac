// The clip command's options, and its run: decoding, the plug-in and encoding on three threads.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "host/clip/ClipCommand.h"

namespace quorhost::clip {

enum class Convert { Auto, Gpu, Cpu };

struct ClipOptions : CommonOptions {
  std::string codec;
  Convert convert = Convert::Auto;
  bool hostRateOutput = false;
  bool sideBySide = false, quiet = false, checkState = false;
  std::array<std::uint8_t, 3> background{0, 0, 0};
};

// Plays the clip through the plug-in into the output; returns the exit code (130 when a
// signal stopped it). Throws HostError when anything fails, leaving no output behind.
int Clip(const ClipOptions& o);

}  // namespace quorhost::clip
