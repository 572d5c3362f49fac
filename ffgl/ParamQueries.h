// plugMain's answers as FFMixed values, and its parameter queries: ranges, elements, strings.
#pragma once

#include <cstring>
#include <string>

#include "ffgl/FFGL.h"
#include "ffgl/FFGLPlugin.h"

namespace ffgl::answer {

inline FFMixed Result(FFUInt32 value) {
  FFMixed out;
  out.PointerValue = nullptr;
  out.UIntValue = value;
  return out;
}

inline FFMixed Pointer(const void* pointer) {
  FFMixed out;
  out.PointerValue = const_cast<void*>(pointer);
  return out;
}

inline FFMixed FloatResult(float value) {
  FFUInt32 bits = 0;
  std::memcpy(&bits, &value, sizeof(bits));
  return Result(bits);
}

inline const FFMixed kFail = Result(FF_FAIL);
inline const FFMixed kSuccess = Result(FF_SUCCESS);

// One text of a parameter under the string rule of codes 50 and 51.
FFMixed ParamString(const CFFGLPlugin* plugin, GetStringStruct* request,
                    const std::string& (ffglqs::Param::*text)() const);
// An option's label; null for anything else.
FFMixed ElementName(CFFGLPlugin* plugin, const GetParameterElementNameStruct* request);
// An option's value, or element 0 of a plain parameter: its default.
FFMixed ElementValue(CFFGLPlugin* plugin, const GetParameterElementValueStruct* request);
// Options count their labels, switches none, other parameters one.
FFMixed ElementCount(CFFGLPlugin* plugin, FFUInt32 index);
// An option's range is its indices.
FFMixed GetRange(CFFGLPlugin* plugin, GetRangeStruct* request);

}  // namespace ffgl::answer
