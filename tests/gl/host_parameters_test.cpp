// Turning "NAME=VALUE" into what SET_PARAMETER sends, against a parameter table
// shaped like a real effect's: options travel as their element's value.
#include <gtest/gtest.h>

#include <string>

#include "host/lib/HostError.h"
#include "host/lib/ParameterSetting.h"

namespace {

using namespace quorhost;

// Resolves setting texts against a hand-built table, with no plug-in loaded. Accepted texts must
// give the right parameter index and value; rejected ones must throw a HostError whose message
// helps the user. Both tests take their expectations from this table, so a changed name, order,
// range or option has to be followed in their rows.
PluginDescription Table() {
  PluginDescription d;
  ParameterInfo mode;
  mode.index = 0;
  mode.name = mode.displayName = "Mode";
  mode.type = ffgl::FF_TYPE_OPTION;
  mode.optionLabels = {"Single", "Wall"};
  mode.optionValues = {0.0f, 1.0f};
  ParameterInfo count;
  count.index = 1;
  count.name = count.displayName = "Count";
  count.min = 2.0f;
  count.max = 16.0f;
  // The two names differ here, so the lookup is tried with the underscore, with the space and in
  // lower case.
  ParameterInfo sens;
  sens.index = 2;
  sens.name = "Motion_Sens";
  sens.displayName = "Motion Sens";
  ParameterInfo scale;  // element values that are not indices
  scale.index = 3;
  scale.name = scale.displayName = "Scale";
  scale.type = ffgl::FF_TYPE_OPTION;
  scale.optionLabels = {"Half", "Double"};
  scale.optionValues = {0.5f, 2.0f};
  ParameterInfo flag;
  flag.index = 4;
  flag.name = flag.displayName = "Freeze";
  flag.type = ffgl::FF_TYPE_BOOLEAN;
  // Each position equals the parameter's index, and this order is the one the "valid names"
  // message is expected to list.
  d.parameters = {mode, count, sens, scale, flag};
  return d;
}

TEST(ResolveSettingTest, AcceptedSettings) {
  struct Case {
    const char* text;
    FFUInt32 index;
    float value;
  };
  // For Mode the element values equal the positions, so "Mode=1" cannot tell them apart;
  // "Scale=0.5" can, as it must match a value.
  const Case cases[] = {
      {"Mode=Wall", 0, 1.0f},          {"Mode=single", 0, 0.0f},       {"Mode=1", 0, 1.0f},
      {"Count=16", 1, 16.0f},          {"Count=2.5", 1, 2.5f},          {"Motion_Sens=0.6", 2, 0.6f},
      {"Motion Sens=0.25", 2, 0.25f},  {"motion_sens=1", 2, 1.0f},      {"Scale=Double", 3, 2.0f},
      {"Scale=0.5", 3, 0.5f},          {"Freeze=on", 4, 1.0f},          {"Freeze=false", 4, 0.0f},
  };
  const PluginDescription d = Table();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const ParameterSetting s = ResolveSetting(d, c.text);
    EXPECT_EQ(s.index, c.index);
    // The comparison is exact, so "0.6" has to become the same float as the literal 0.6f.
    EXPECT_EQ(s.value, c.value);
    EXPECT_FALSE(s.isText);
  }
}

TEST(ResolveSettingTest, RejectedSettingsSayWhatWouldHaveWorked) {
  struct Case {
    const char* text;
    const char* mentions;
  };
  // NaN compares false with both ends of a range, so "Count=nan" needs a refusal of its own.
  const Case cases[] = {
      {"Bogus=1", "valid names: Mode, Count, Motion_Sens, Scale, Freeze"},
      {"Mode=Grid", "options: Single (0), Wall (1)"},
      {"Scale=1", "options: Half (0.5), Double (2)"},  // an index is not an element value
      {"Count=17", "outside its range 2 to 16"},
      {"Count=lots", "\"lots\" is not a number"},
      {"Count=nan", "not a number"},
      {"Freeze=maybe", "not a boolean"},
      {"Count", "expected NAME=VALUE"},
  };
  const PluginDescription d = Table();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      ResolveSetting(d, c.text);
      // This failure does not end the test, so the remaining rows still run.
      ADD_FAILURE() << "accepted";
    } catch (const HostError& e) {
      EXPECT_NE(std::string(e.what()).find(c.mentions), std::string::npos) << e.what();
    }
  }
}

}  // namespace
