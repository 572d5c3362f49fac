// plugMain's parameter queries: ranges, elements (option labels and values), group and display names.
#include "ffgl/ParamQueries.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace ffgl::answer {
namespace {

FFResult CopyWithoutTerminator(const std::string& text, GetStringStruct* request) {
  if (request == nullptr || request->stringBuffer.address == nullptr || request->stringBuffer.maxToWrite == 0) {
    return FF_FAIL;
  }
  const std::size_t count = std::min<std::size_t>(text.size(), request->stringBuffer.maxToWrite);
  std::memcpy(request->stringBuffer.address, text.data(), count);
  return FF_SUCCESS;
}

}  // namespace

FFMixed ParamString(const CFFGLPlugin* plugin, GetStringStruct* request,
                    const std::string& (ffglqs::Param::*text)() const) {
  if (plugin == nullptr || request == nullptr) return kFail;
  const ffglqs::Param* param = plugin->GetParamAt(request->parameterNumber);
  if (param == nullptr) return kFail;
  return Result(CopyWithoutTerminator((param->*text)(), request));
}

FFMixed ElementName(CFFGLPlugin* plugin, const GetParameterElementNameStruct* request) {
  if (plugin == nullptr || request == nullptr) return Pointer(nullptr);
  const auto* option = dynamic_cast<const ffglqs::ParamOption*>(plugin->GetParamAt(request->ParameterNumber));
  if (option == nullptr || request->ElementNumber >= option->GetOptions().size()) return Pointer(nullptr);
  return Pointer(option->GetOptions()[request->ElementNumber].name.c_str());
}

FFMixed ElementValue(CFFGLPlugin* plugin, const GetParameterElementValueStruct* request) {
  if (plugin == nullptr || request == nullptr) return kFail;
  const ffglqs::Param* param = plugin->GetParamAt(request->ParameterNumber);
  if (param == nullptr) return kFail;
  if (const auto* option = dynamic_cast<const ffglqs::ParamOption*>(param)) {
    if (request->ElementNumber >= option->GetOptions().size()) return kFail;
    return FloatResult(option->GetOptions()[request->ElementNumber].value);
  }
  return request->ElementNumber == 0 ? FloatResult(param->GetDefault()) : kFail;
}

FFMixed ElementCount(CFFGLPlugin* plugin, FFUInt32 index) {
  const ffglqs::Param* param = plugin != nullptr ? plugin->GetParamAt(index) : nullptr;
  if (param == nullptr) return kFail;
  if (const auto* option = dynamic_cast<const ffglqs::ParamOption*>(param)) {
    return Result(static_cast<FFUInt32>(option->GetOptions().size()));
  }
  return Result(param->GetType() == FF_TYPE_BOOLEAN ? 0u : 1u);
}

FFMixed GetRange(CFFGLPlugin* plugin, GetRangeStruct* request) {
  if (plugin == nullptr || request == nullptr) return kFail;
  const ffglqs::Param* param = plugin->GetParamAt(request->parameterNumber);
  if (param == nullptr) return kFail;
  if (const auto* option = dynamic_cast<const ffglqs::ParamOption*>(param)) {
    const std::size_t count = option->GetOptions().size();
    request->range = RangeStruct{0.f, count > 0 ? static_cast<float>(count - 1) : 0.f};
  } else {
    request->range = param->GetRange();
  }
  return kSuccess;
}

}  // namespace ffgl::answer
