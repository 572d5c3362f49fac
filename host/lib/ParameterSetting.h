// A parameter value ready to send with SET_PARAMETER, resolved from the text
// a person types ("Mode=Wall", "Bezel=0.3").
#pragma once

#include <string>

#include "ffgl/FFGL.h"
#include "host/lib/PluginDescription.h"

namespace quorhost {

struct ParameterSetting {
  FFUInt32 index = 0;
  std::string name;
  bool isText = false;
  float value = 0.0f;  // what travels as float bits; for options the element's value
  std::string text;    // TEXT and FILE parameters
};

// Resolves "NAME=VALUE". NAME is a parameter name (or, failing that, a display
// name). Option parameters take an element label or an element value; ranged
// ones a number inside their range; booleans also true/false/on/off.
// Throws HostError naming the unknown name (with the list of valid ones) or the
// bad value (with what would have been accepted).
ParameterSetting ResolveSetting(const PluginDescription& plugin, const std::string& assignment);

// The parameter ResolveSetting would pick for NAME, or nullptr.
const ParameterInfo* FindParameter(const PluginDescription& plugin, const std::string& name);

}  // namespace quorhost
