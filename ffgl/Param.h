// Parameter objects. Every parameter is also a GLSL uniform of the same name; its value
// is a 32-bit float stored as the host sent it.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "ffgl/FFGL.h"

namespace ffglqs {

class Param {
 public:
  Param(std::string name, FFUInt32 type, float defaultValue);
  virtual ~Param() = default;

  const std::string& GetName() const { return name_; }
  FFUInt32 GetType() const { return type_; }
  float GetValue() const { return value_.load(std::memory_order_relaxed); }
  float GetDefault() const { return default_; }
  virtual void SetValue(float value) { value_.store(value, std::memory_order_relaxed); }

  const std::string& GetDisplayName() const { return displayName_; }
  void SetDisplayName(std::string name) { displayName_ = std::move(name); }

  // The heading a host files the parameter under (FFGL 2.2); empty for none.
  const std::string& GetGroup() const { return group_; }
  void SetGroup(std::string group) { group_ = std::move(group); }

  virtual RangeStruct GetRange() const { return RangeStruct{0.f, 1.f}; }

 private:
  std::string name_;
  std::string displayName_;
  std::string group_;
  FFUInt32 type_;
  float default_;
  // Hosts may set a value on one thread while another draws a frame that reads it. Each value
  // stands alone, so no order between them is promised.
  std::atomic<float> value_;
};

// A float inside a range; the host sends values in that range and they are kept as sent.
class ParamRange : public Param {
 public:
  ParamRange(std::string name, float defaultValue, RangeStruct range);
  RangeStruct GetRange() const override { return range_; }

 private:
  RangeStruct range_;
};

// A choice from a list of labels; element i has the value i, and the stored value is the
// option's index. A value whose integer part is not a valid index (negative ones
// included, and NaN) stores 0.
class ParamOption : public Param {
 public:
  struct Option {
    std::string name;
    float value;
  };
  ParamOption(std::string name, std::vector<std::string> labels, unsigned defaultIndex);
  void SetValue(float value) override;
  const std::vector<Option>& GetOptions() const { return options_; }

 private:
  std::vector<Option> options_;
};

}  // namespace ffglqs
