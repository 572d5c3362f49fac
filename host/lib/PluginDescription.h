// What discovery learns about a plug-in before any instance exists: identity,
// capabilities and the parameter table. Plain records; LoadedPlugin fills them.
#pragma once

#include <string>
#include <vector>

#include "ffgl/FFGL.h"
#include "host/lib/Image.h"

namespace quorhost {

struct ParameterInfo {
  FFUInt32 index = 0;
  std::string name;         // identity: what settings are saved under
  std::string displayName;  // what a host shows; the name when the plug-in gives none
  std::string group;        // the heading it is filed under (50); empty for none
  FFUInt32 type = ffgl::FF_TYPE_STANDARD;
  float min = 0.0f;  // from GET_RANGE; meaningless for option parameters
  float max = 1.0f;
  float defaultValue = 0.0f;  // for options: the default element's value
  std::string defaultText;    // TEXT and FILE parameters only
  bool visible = true;
  std::vector<std::string> optionLabels;  // element names (35), option parameters only
  std::vector<float> optionValues;        // element values (36), same order

  bool isOption() const { return type == ffgl::FF_TYPE_OPTION; }
  bool isText() const { return type == ffgl::FF_TYPE_TEXT || type == ffgl::FF_TYPE_FILE; }
  // The label whose value is exactly v, or "" when none is.
  std::string labelFor(float v) const;
};

struct PluginDescription {
  std::string path;
  std::string id;    // four characters, as the plug-in wrote them
  std::string name;  // up to 16 characters
  FFUInt32 type = ffgl::FF_EFFECT;
  FFUInt32 apiMajor = 0, apiMinor = 0;
  bool hasExtendedInfo = false;
  FFUInt32 pluginMajor = 0, pluginMinor = 0;
  std::string description, about;
  bool wantsTime = false;  // cap 5
  FFUInt32 minInputs = 0, maxInputs = 0;  // caps 10 and 11
  bool topLeftTextures = false;           // cap 16
  std::vector<ParameterInfo> parameters;
  Image thumbnail;  // GET_THUMBNAIL (42), straight alpha, rows bottom-up; empty for none

  // Exact name match, or nullptr.
  const ParameterInfo* find(const std::string& name) const;
  // "A, B, C" — for error messages.
  std::string parameterNames() const;
};

const char* PluginTypeName(FFUInt32 type);
const char* ParameterTypeName(FFUInt32 type);

}  // namespace quorhost
