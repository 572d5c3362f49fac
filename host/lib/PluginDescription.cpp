/*
 * Answers lookups in a plug-in's parameter table and turns FFGL type codes into words for
 * messages. The lookups are linear scans that return the first match, and a miss gives an empty
 * string or nullptr, not an exception.
 */
#include "host/lib/PluginDescription.h"

namespace quorhost {

std::string ParameterInfo::labelFor(float v) const {
  // Stops at the shorter list, so 3 values with 2 labels never read past the labels; the third
  // value then gives an empty string.
  for (size_t i = 0; i < optionValues.size() && i < optionLabels.size(); ++i)
    if (optionValues[i] == v) return optionLabels[i];
  return {};
}

const ParameterInfo* PluginDescription::find(const std::string& wanted) const {
  // Iterates by reference because the result points into parameters, and holds only while that
  // vector is left unchanged.
  for (const ParameterInfo& p : parameters)
    if (p.name == wanted) return &p;
  return nullptr;
}

std::string PluginDescription::parameterNames() const {
  std::string out;
  // The separator goes in once out has text: "A", then "A, B".
  for (const ParameterInfo& p : parameters) out += (out.empty() ? "" : ", ") + p.name;
  return out;
}

const char* PluginTypeName(FFUInt32 type) {
  switch (type) {
    case ffgl::FF_EFFECT: return "effect";
    case ffgl::FF_SOURCE: return "source";
    case ffgl::FF_MIXER: return "mixer";
    default: return "unknown";
  }
}

const char* ParameterTypeName(FFUInt32 type) {
  switch (type) {
    case ffgl::FF_TYPE_BOOLEAN: return "boolean";
    case ffgl::FF_TYPE_EVENT: return "event";
    case ffgl::FF_TYPE_RED: return "red";
    case ffgl::FF_TYPE_GREEN: return "green";
    case ffgl::FF_TYPE_BLUE: return "blue";
    case ffgl::FF_TYPE_XPOS: return "xpos";
    case ffgl::FF_TYPE_YPOS: return "ypos";
    case ffgl::FF_TYPE_STANDARD: return "standard";
    case ffgl::FF_TYPE_OPTION: return "option";
    case ffgl::FF_TYPE_BUFFER: return "buffer";
    case ffgl::FF_TYPE_INTEGER: return "integer";
    case ffgl::FF_TYPE_FILE: return "file";
    case ffgl::FF_TYPE_TEXT: return "text";
    case ffgl::FF_TYPE_HUE: return "hue";
    case ffgl::FF_TYPE_SATURATION: return "saturation";
    case ffgl::FF_TYPE_BRIGHTNESS: return "brightness";
    case ffgl::FF_TYPE_ALPHA: return "alpha";
    default: return "unknown";
  }
}

}  // namespace quorhost
