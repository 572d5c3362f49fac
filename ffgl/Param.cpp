#include "ffgl/Param.h"

#include <cmath>
#include <utility>

namespace ffglqs {

Param::Param(std::string name, FFUInt32 type, float defaultValue)
    : name_(std::move(name)), displayName_(name_), type_(type), default_(defaultValue), value_(defaultValue) {}

ParamRange::ParamRange(std::string name, float defaultValue, RangeStruct range)
    : Param(std::move(name), ffgl::FF_TYPE_STANDARD, defaultValue), range_(range) {}

ParamOption::ParamOption(std::string name, std::vector<std::string> labels, unsigned defaultIndex)
    : Param(std::move(name), ffgl::FF_TYPE_OPTION, static_cast<float>(defaultIndex)) {
  options_.reserve(labels.size());
  for (std::size_t i = 0; i < labels.size(); ++i) {
    options_.push_back(Option{std::move(labels[i]), static_cast<float>(i)});
  }
}

void ParamOption::SetValue(float value) {
  // Compare in double so that huge floats cannot overflow the integer conversion.
  const bool valid = std::isfinite(value) && value >= 0.f &&
                     std::floor(static_cast<double>(value)) < static_cast<double>(options_.size());
  Param::SetValue(valid ? value : 0.f);
}

}  // namespace ffglqs
