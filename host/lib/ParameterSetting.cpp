/*
 * Turns a NAME=VALUE string into a ParameterSetting for one plug-in. ResolveSetting() splits the
 * string, looks the name up with FindParameter() and lets the parameter's type choose how the
 * value is read. The resolvers return the float to send or throw HostError with what would have
 * been accepted. No plug-in is called here; names, ranges and options come from the
 * PluginDescription.
 */
#include "host/lib/ParameterSetting.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <sstream>

#include "host/lib/HostError.h"

namespace quorhost {
namespace {

std::string Lower(std::string s) {
  // The lambda takes unsigned char because tolower is undefined for negative values other than
  // EOF, which a plain char above 127 can be.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

bool ParseFloat(const std::string& text, float* out) {
  if (text.empty()) return false;
  // strtof sets errno on a range error but does not clear it on success, so an old value would
  // look like a failure.
  errno = 0;
  char* end = nullptr;
  const float v = std::strtof(text.c_str(), &end);
  // The whole text must be one finite number: "1.5x" stops at the x, "abc" consumes nothing, and
  // "inf" and "nan" parse but are refused.
  if (errno != 0 || end == text.c_str() || *end != '\0' || !std::isfinite(v)) return false;
  *out = v;
  return true;
}

std::string FormatFloat(float v) {
  std::ostringstream s;
  s << v;
  return s.str();
}

float ResolveOption(const ParameterInfo& p, const std::string& text) {
  // An exact label wins over one that differs in case, and labels win over numbers: an option
  // labelled "2" is chosen by that label even if another element has the value 2.
  for (size_t i = 0; i < p.optionLabels.size() && i < p.optionValues.size(); ++i)
    if (p.optionLabels[i] == text) return p.optionValues[i];
  const std::string lower = Lower(text);
  for (size_t i = 0; i < p.optionLabels.size() && i < p.optionValues.size(); ++i)
    if (Lower(p.optionLabels[i]) == lower) return p.optionValues[i];
  // A host sends an option's element value, never an index or anything between.
  float v = 0.0f;
  if (ParseFloat(text, &v))
    for (float element : p.optionValues)
      if (element == v) return v;
  std::string options;
  for (size_t i = 0; i < p.optionLabels.size() && i < p.optionValues.size(); ++i)
    options += (options.empty() ? "" : ", ") + p.optionLabels[i] + " (" + FormatFloat(p.optionValues[i]) + ")";
  throw HostError("ResolveSetting: \"" + text + "\" is not an option of " + p.name + "; options: " +
                  (options.empty() ? "none" : options));
}

float ResolveBoolean(const ParameterInfo& p, const std::string& text) {
  const std::string lower = Lower(text);
  if (lower == "true" || lower == "on" || lower == "yes" || lower == "1") return 1.0f;
  if (lower == "false" || lower == "off" || lower == "no" || lower == "0") return 0.0f;
  throw HostError("ResolveSetting: \"" + text + "\" is not a boolean value for " + p.name +
                  " (use true/false, on/off, 1/0)");
}

float ResolveNumber(const ParameterInfo& p, const std::string& text) {
  float v = 0.0f;
  if (!ParseFloat(text, &v))
    throw HostError("ResolveSetting: \"" + text + "\" is not a number (parameter " + p.name + ")");
  // Both ends of the range are allowed, and a value outside it is refused instead of clamped.
  if (v < p.min || v > p.max)
    throw HostError("ResolveSetting: value " + text + " for " + p.name + " is outside its range " +
                    FormatFloat(p.min) + " to " + FormatFloat(p.max));
  return v;
}

}  // namespace

// Tries plugin.find() first, then the exact display name, then the name in any case; the first
// match in list order wins. The pointer refers into the description, so it is valid only while
// that parameter list is unchanged. Null means no match.
const ParameterInfo* FindParameter(const PluginDescription& plugin, const std::string& name) {
  if (const ParameterInfo* p = plugin.find(name)) return p;
  for (const ParameterInfo& p : plugin.parameters)
    if (p.displayName == name) return &p;
  const std::string lower = Lower(name);
  for (const ParameterInfo& p : plugin.parameters)
    if (Lower(p.name) == lower) return &p;
  return nullptr;
}

ParameterSetting ResolveSetting(const PluginDescription& plugin, const std::string& assignment) {
  // The first equals sign splits the string, so "Title=a=b" sets Title to "a=b". An empty name is
  // refused here, while an empty value is left to the type: text accepts it, a number does not.
  const size_t eq = assignment.find('=');
  if (eq == std::string::npos || eq == 0)
    throw HostError("ResolveSetting: expected NAME=VALUE, got \"" + assignment + "\"");
  const std::string name = assignment.substr(0, eq);
  const std::string text = assignment.substr(eq + 1);
  const ParameterInfo* p = FindParameter(plugin, name);
  if (p == nullptr) {
    const std::string valid = plugin.parameterNames();
    throw HostError("ResolveSetting: unknown parameter \"" + name + "\"; " +
                    (valid.empty() ? "the plug-in has no parameters" : "valid names: " + valid));
  }
  ParameterSetting s;
  s.index = p->index;
  s.name = p->name;
  if (p->isText()) {
    s.isText = true;
    s.text = text;
  } else if (p->isOption()) {
    s.value = ResolveOption(*p, text);
  } else if (p->type == ffgl::FF_TYPE_BOOLEAN || p->type == ffgl::FF_TYPE_EVENT) {
    // An event takes the same words as a boolean, so "on" becomes 1.0.
    s.value = ResolveBoolean(*p, text);
  } else {
    s.value = ResolveNumber(*p, text);
  }
  return s;
}

}  // namespace quorhost
