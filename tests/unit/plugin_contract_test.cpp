// The host contract without a GL context: identity, the parameter table a host discovers
// with no instance alive, and the failure code for every bad call.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "debris/MaterialTable.h"
#include "ffgl/Dispatch.h"
#include "plugin/Wexa_Plixet.h"

namespace {

using namespace ffgl;

// Sends one host call straight to Dispatch with this effect's registration, the way a host would.
// Leaving out the id gives a null instance, which is how the tests query the plug-in while nothing
// is instantiated.
FFMixed Call(FFUInt32 code, FFMixed input = FFMixed{0}, FFInstanceID id = nullptr) {
  return Dispatch(quor::PlixetRegistration(), code, input, id);
}
// The integer and the pointer share storage in the union. Writing the pointer first clears its
// full width, so where pointers are wider than four bytes the upper half is not left
// indeterminate.
FFMixed U(FFUInt32 value) {
  FFMixed m;
  m.PointerValue = nullptr;
  m.UIntValue = value;
  return m;
}
// The union holds a plain void pointer, so const is cast away here to let a const struct such as
// the viewport be passed. The pointed-to struct must live until the call returns.
FFMixed P(const void* pointer) {
  FFMixed m;
  m.PointerValue = const_cast<void*>(pointer);
  return m;
}
// Float answers travel as raw bits in the integer field. They are copied, not cast: 1.0f arrives
// as 0x3F800000, and a numeric cast would turn that into 1065353216.
float AsFloat(FFMixed m) {
  float f;
  std::memcpy(&f, &m.UIntValue, 4);
  return f;
}

// The expected answers for one parameter index. Only the display name owns its text, because it is
// built here; the other strings and the labels point at the spec's text, which must outlive the
// rows.
struct ParamRow {
  const char* name;
  std::string display;
  const char* group;
  FFUInt32 type;
  float min, max, def;
  std::vector<const char*> labels;
};

// Derives the display name by turning underscores into spaces, so "Motion_Decay" becomes "Motion
// Decay". Any kind other than Option is expected to be reported as a standard parameter.
ParamRow FromSpec(const quor::ParamSpec& spec) {
  std::string display = spec.name;
  std::replace(display.begin(), display.end(), '_', ' ');
  const bool option = spec.kind == quor::ParamKind::Option;
  return {spec.name, display, spec.group, option ? FF_TYPE_OPTION : FF_TYPE_STANDARD, spec.min, spec.max, spec.def,
          std::vector<const char*>(spec.labels, spec.labels + spec.labelCount)};
}

// What a host should find at each index: read from the effect's table and the framework's.
const std::vector<ParamRow>& ExpectedParams() {
  // Built on the first call and kept, so the returned reference stays valid for the whole run. The
  // vector is sized from the layout up front, and at() throws if a table row claims an index
  // beyond it.
  static const std::vector<ParamRow> rows = [] {
    std::vector<ParamRow> out(quor::kPlixetLayout.Count());
    // The effect's rows each carry their own index, so their order in the table does not matter
    // here.
    for (const quor::EffectParam& row : quor::kPlixetParams) out.at(row.index) = FromSpec(row.spec);
    // The framework's rows sit in one contiguous block starting at frameworkIndex, in the order of
    // the Fx values. Material is the exception in source only: its spec comes from MaterialParam,
    // but it keeps its place in the block.
    for (int i = 0; i < quor::kFxBlockRows; ++i) {
      const auto id = static_cast<quor::Fx>(i);
      out.at(quor::kPlixetLayout.frameworkIndex + static_cast<unsigned>(i)) =
          FromSpec(id == quor::Fx::Material ? quor::MaterialParam() : quor::FxParam(id));
    }
    return out;
  }();
  return rows;
}

// Hosts store a composition by index: these names never move, whatever the tables gain.
TEST(HostContract, IndicesOfTheFirstReleaseStayWhereTheyWere) {
  // The names are written out instead of read from the tables, since a list derived from them
  // would move along with a wrong reorder and still match. The position in the list is the index:
  // "Mode" is 0, "Render_Scale" is 22.
  const char* const first[] = {"Mode",        "Count",       "Bezel",  "Scan",         "Tint",        "Background",
                                "Volume_3D",   "Mix",         "Motion_Mode", "Motion", "Motion_Sens", "Motion_Decay",
                                "Studio_3D",   "Debris",      "Collide", "Ground",     "Material",    "Edge_Smooth",
                                "Inertia",     "Scope",       "Mask_Source", "Luma_Key", "Render_Scale"};
  // Checks only the indices listed, so parameters added from index 23 on do not disturb this test.
  for (FFUInt32 i = 0; i < std::size(first); ++i)
    EXPECT_STREQ(static_cast<const char*>(Call(FF_GET_PARAMETER_NAME, U(i)).PointerValue), first[i]) << i;
  EXPECT_STREQ(quor::MaterialParam().labels[11], "Digital");  // the last option of the first release
}

TEST(HostContract, IdentityAndCaps) {
  ASSERT_EQ(Call(FF_INITIALISE_V2).UIntValue, FF_SUCCESS);
  const auto* info = static_cast<const PluginInfoStruct*>(Call(FF_GET_INFO).PointerValue);
  ASSERT_NE(info, nullptr);
  // The identifier is four characters with no terminator to rely on, so its length is given. The
  // name field can fill all 16 bytes, hence strnlen with that bound.
  EXPECT_EQ(std::string(info->PluginUniqueID, 4), "KX27");
  EXPECT_EQ(std::string(info->PluginName, strnlen(info->PluginName, 16)), "Quor Plixet");
  EXPECT_EQ(info->PluginType, FF_EFFECT);
  EXPECT_EQ(info->APIMajorVersion, 2u);
  EXPECT_EQ(info->APIMinorVersion, 1u);
  const auto* ext = static_cast<const PluginExtendedInfoStruct*>(Call(FF_GET_EXTENDED_INFO).PointerValue);
  ASSERT_NE(ext, nullptr);
  EXPECT_EQ(ext->PluginMajorVersion, 1u);
  EXPECT_EQ(ext->PluginMinorVersion, 0u);
  EXPECT_STREQ(ext->Description, "");
  EXPECT_STREQ(ext->About, "");
  EXPECT_EQ(Call(FF_GET_PLUGIN_CAPS, U(FF_CAP_SETTIME)).UIntValue, FF_TRUE);
  // Minimum and maximum are both one: the effect takes exactly one input.
  EXPECT_EQ(Call(FF_GET_PLUGIN_CAPS, U(FF_CAP_MINIMUM_INPUT_FRAMES)).UIntValue, 1u);
  EXPECT_EQ(Call(FF_GET_PLUGIN_CAPS, U(FF_CAP_MAXIMUM_INPUT_FRAMES)).UIntValue, 1u);
  EXPECT_EQ(Call(FF_GET_PLUGIN_CAPS, U(FF_CAP_TOP_LEFT_TEXTURE_ORIENTATION)).UIntValue, FF_FALSE);
  EXPECT_EQ(Call(FF_GET_PLUGIN_CAPS, U(FF_CAP_PROCESSOPENGL)).UIntValue, FF_FALSE);
}

TEST(HostContract, ParameterTableWithNoInstanceAlive) {
  const auto& rows = ExpectedParams();
  // Fatal on mismatch, because the loop below would otherwise compare rows with indices the
  // plug-in does not have, or miss some.
  ASSERT_EQ(Call(FF_GET_NUM_PARAMETERS).UIntValue, rows.size());
  for (FFUInt32 i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].name);
    EXPECT_STREQ(static_cast<const char*>(Call(FF_GET_PARAMETER_NAME, U(i)).PointerValue), rows[i].name);
    EXPECT_EQ(Call(FF_GET_PARAMETER_TYPE, U(i)).UIntValue, rows[i].type);
    EXPECT_EQ(AsFloat(Call(FF_GET_PARAMETER_DEFAULT, U(i))), rows[i].def);
    // Starts from -1 on both sides so that a call that answers success without writing the range
    // shows up as a mismatch for rows with other limits.
    GetRangeStruct range{i, {-1, -1}};
    EXPECT_EQ(Call(FF_GET_RANGE, P(&range)).UIntValue, FF_SUCCESS);
    EXPECT_EQ(range.range.min, rows[i].min);
    EXPECT_EQ(range.range.max, rows[i].max);
    EXPECT_EQ(Call(FF_GET_PARAMETER_VISIBILITY, U(i)).UIntValue, 1u);
    char buffer[64];
    std::memset(buffer, 0, sizeof(buffer));
    // The call writes no terminator. Offering 63 of the 64 zeroed bytes guarantees a zero after
    // the text, which the string reads below depend on.
    GetStringStruct display{i, {buffer, 63}};
    EXPECT_EQ(Call(FF_GET_PARAM_DISPLAY_NAME, P(&display)).UIntValue, FF_SUCCESS);
    EXPECT_EQ(std::string(buffer), rows[i].display);
    // Cleared again because the group may be shorter than the display name: "Look" written over
    // "Studio 3D" would read back as "Lookio 3D".
    std::memset(buffer, 0, sizeof(buffer));
    GetStringStruct group{i, {buffer, 63}};
    EXPECT_EQ(Call(FF_GET_PARAM_GROUP, P(&group)).UIntValue, FF_SUCCESS);
    EXPECT_STREQ(buffer, rows[i].group);
    const FFUInt32 elements = Call(FF_GET_NUM_PARAMETER_ELEMENTS, U(i)).UIntValue;
    if (rows[i].type == FF_TYPE_OPTION) {
      ASSERT_EQ(elements, rows[i].labels.size());
      for (FFUInt32 e = 0; e < elements; ++e) {
        GetParameterElementNameStruct element{i, e};
        EXPECT_STREQ(static_cast<const char*>(Call(FF_GET_PARAMETER_ELEMENT_NAME, P(&element)).PointerValue),
                     rows[i].labels[e]);
        // An option's element value is its position in the list, returned as float bits.
        EXPECT_EQ(AsFloat(Call(FF_GET_PARAMETER_ELEMENT_VALUE, P(&element))), static_cast<float>(e));
      }
    } else {
      EXPECT_EQ(elements, 1u);
    }
  }
}

// With room for five characters in an eight-byte buffer of '#', "Motion Decay" must leave "Motio"
// and three untouched marks. "Look" fills only four, so the fifth byte staying '#' shows that no
// terminator is added even when there is room.
TEST(HostContract, DisplayNameAndGroupAreCopiedWithoutTerminatorAndCut) {
  struct Case {
    FFUInt32 code;
    FFUInt32 param;
    const char* cut;  // the first five characters, then the untouched rest of the buffer
  };
  // Looks parameters up by name, so the cases do not depend on where the tables place them.
  const auto index = [](const char* name) { return static_cast<FFUInt32>(quor::kPlixetLayout.IndexOf(name)); };
  const Case cases[] = {{FF_GET_PARAM_DISPLAY_NAME, index("Motion_Decay"), "Motio###"},
                        {FF_GET_PARAM_GROUP, index("Mode"), "Telev###"},          // "Television"
                        {FF_GET_PARAM_GROUP, index("Studio_3D"), "Look####"}};    // shorter than the room
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "code " << c.code << ", parameter " << c.param);
    char buffer[8];
    std::memset(buffer, '#', sizeof(buffer));
    GetStringStruct request{c.param, {buffer, 5}};
    EXPECT_EQ(Call(c.code, P(&request)).UIntValue, FF_SUCCESS);
    EXPECT_EQ(std::string(buffer, 8), c.cut);
    // No room at all is a failure, not an empty success. The requests after it cover the first
    // index past the table, a null buffer and a null request.
    GetStringStruct none{c.param, {buffer, 0}};
    EXPECT_EQ(Call(c.code, P(&none)).UIntValue, FF_FAIL);
    GetStringStruct past{static_cast<FFUInt32>(ExpectedParams().size()), {buffer, 5}};
    EXPECT_EQ(Call(c.code, P(&past)).UIntValue, FF_FAIL);
    GetStringStruct nowhere{c.param, {nullptr, 5}};
    EXPECT_EQ(Call(c.code, P(&nowhere)).UIntValue, FF_FAIL);
    EXPECT_EQ(Call(c.code, P(nullptr)).UIntValue, FF_FAIL);
  }
}

// A request with a null buffer only reports the size; a second one with that same size and a
// buffer gets the pixels.
TEST(HostContract, ThumbnailInTwoCallsWithoutGL) {
  GetThumbnailStruct size{0, 0, nullptr};
  ASSERT_EQ(Call(FF_GET_THUMBNAIL, P(&size)).UIntValue, FF_SUCCESS);
  EXPECT_EQ(size.width, 160u);
  EXPECT_EQ(size.height, 90u);
  const size_t bytes = static_cast<size_t>(size.width) * size.height * 4;
  std::vector<std::uint8_t> pixels(bytes + 4, 0xAB);  // four guard bytes past the end
  GetThumbnailStruct fill{size.width, size.height, pixels.data()};
  ASSERT_EQ(Call(FF_GET_THUMBNAIL, P(&fill)).UIntValue, FF_SUCCESS);
  // Rendered over black, so opaque; a television, so not black.
  int brightest = 0;
  // Four bytes per pixel with alpha last; 160 x 90 gives 57600 bytes, and the guard bytes after
  // them are left out of the loop.
  for (size_t i = 0; i < bytes; i += 4) {
    EXPECT_EQ(pixels[i + 3], 255) << "pixel " << i / 4;
    brightest = std::max({brightest, int{pixels[i]}, int{pixels[i + 1]}, int{pixels[i + 2]}});
  }
  EXPECT_GT(brightest, 128);
  EXPECT_EQ(std::vector<std::uint8_t>(pixels.end() - 4, pixels.end()), std::vector<std::uint8_t>(4, 0xAB));
  // A buffer whose size is not ours is left alone.
  std::vector<std::uint8_t> small(80 * 45 * 4, 0xAB);
  // This buffer holds 14400 bytes, a quarter of what the thumbnail needs, so writing despite the
  // wrong size would run past its end.
  GetThumbnailStruct wrong{80, 45, small.data()};
  EXPECT_EQ(Call(FF_GET_THUMBNAIL, P(&wrong)).UIntValue, FF_FAIL);
  EXPECT_EQ(small, std::vector<std::uint8_t>(80 * 45 * 4, 0xAB));
  EXPECT_EQ(Call(FF_GET_THUMBNAIL, P(nullptr)).UIntValue, FF_FAIL);
}

// Failure has two forms. Codes that answer with a pointer must return null, since a host would
// follow anything else as an address; the others return FF_FAIL in the integer field.
TEST(HostContract, BadCallsAnswerFailure) {
  const FFUInt32 past = static_cast<FFUInt32>(ExpectedParams().size());
  int dummyInstance = 0;
  // A non-null address that no instantiation returned, so a check for null alone would not be
  // enough to refuse it.
  FFInstanceID bogus = &dummyInstance;
  EXPECT_EQ(Call(999).UIntValue, FF_FAIL);
  EXPECT_EQ(Call(FF_INITIALISE_OLD).UIntValue, FF_FAIL);
  EXPECT_EQ(Call(FF_GET_PARAMETER_NAME, U(past)).PointerValue, nullptr);
  EXPECT_EQ(Call(FF_GET_PARAMETER_DEFAULT, U(past)).UIntValue, FF_FAIL);
  EXPECT_EQ(Call(FF_GET_PARAMETER_TYPE, U(past)).UIntValue, FF_FAIL);
  EXPECT_EQ(Call(FF_GET_NUM_PARAMETER_ELEMENTS, U(past)).UIntValue, FF_FAIL);
  GetRangeStruct range{past, {0, 0}};
  EXPECT_EQ(Call(FF_GET_RANGE, P(&range)).UIntValue, FF_FAIL);
  EXPECT_EQ(Call(FF_GET_RANGE, P(nullptr)).UIntValue, FF_FAIL);
  GetParameterElementNameStruct element{static_cast<FFUInt32>(quor::kPlixetLayout.IndexOf("Mode")), 2};  // two elements
  EXPECT_EQ(Call(FF_GET_PARAMETER_ELEMENT_NAME, P(&element)).PointerValue, nullptr);
  EXPECT_EQ(Call(FF_GET_PARAMETER_ELEMENT_VALUE, P(&element)).UIntValue, FF_FAIL);
  EXPECT_EQ(Call(FF_GET_PARAMETER_ELEMENT_NAME, P(nullptr)).PointerValue, nullptr);
  EXPECT_EQ(Call(FF_GET_PARAM_DISPLAY_NAME, P(nullptr)).UIntValue, FF_FAIL);
  // No GL context is current here: instantiation must refuse, with or without a viewport.
  const FFGLViewportStruct viewport{0, 0, 64, 36};
  EXPECT_EQ(Call(FF_INSTANTIATE_GL, P(nullptr)).UIntValue, FF_FAIL);
  EXPECT_EQ(Call(FF_INSTANTIATE_GL, P(&viewport)).UIntValue, FF_FAIL);
  // Calls that need an instance, without one or with one that was never made.
  for (FFInstanceID id : {static_cast<FFInstanceID>(nullptr), bogus}) {
    EXPECT_EQ(Call(FF_PROCESS_OPENGL, P(nullptr), id).UIntValue, FF_FAIL);
    EXPECT_EQ(Call(FF_DEINSTANTIATE_GL, U(0), id).UIntValue, FF_FAIL);
    EXPECT_EQ(Call(FF_GET_PARAMETER_DISPLAY, U(0), id).UIntValue, FF_FAIL);
    EXPECT_EQ(Call(FF_GET_PARAMETER, U(0), id).UIntValue, FF_FAIL);
    EXPECT_EQ(Call(FF_SET_TIME, P(nullptr), id).UIntValue, FF_FAIL);
    EXPECT_EQ(Call(FF_GET_INPUT_STATUS, U(0), id).UIntValue, FF_FAIL);
  }
  // The refused instantiations above must not leave an instance counted as alive.
  EXPECT_EQ(LiveInstanceCount(), 0u);
}

// Queries must work after a shutdown without a new FF_INITIALISE_V2, and a second shutdown must
// then succeed too.
TEST(HostContract, DeinitialiseThenQueriesRecreateTheInfoInstance) {
  EXPECT_EQ(Call(FF_DEINITIALISE).UIntValue, FF_SUCCESS);
  EXPECT_EQ(Call(FF_GET_NUM_PARAMETERS).UIntValue, ExpectedParams().size());
  EXPECT_EQ(Call(FF_DEINITIALISE).UIntValue, FF_SUCCESS);
}

// The parameter rules an instance applies to what the host sends.
TEST(Parameters, OptionValuesOutsideTheListStoreZero) {
  Wexa_Plixet plugin;
  const auto material = static_cast<unsigned>(quor::kPlixetLayout.IndexOf("Material"));
  struct Case {
    float sent;
    float stored;
  };
  const float last = static_cast<float>(quor::kMaterialOptionLabels.size() - 1);
  // The largest valid value is the last label's index; one above it falls back to zero, as do
  // negatives and NaN. A fraction inside the list is kept unrounded, so 3.7 reads back as 3.7. The
  // setter answers success even when it replaces the value.
  const Case cases[] = {{last, last}, {last + 1.f, 0.f}, {-1.f, 0.f}, {-0.5f, 0.f}, {3.7f, 3.7f}, {NAN, 0.f}, {1e30f, 0.f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sent);
    EXPECT_EQ(plugin.SetFloatParameter(material, c.sent), FF_SUCCESS);
    EXPECT_EQ(plugin.GetFloatParameter(material), c.stored);
  }
}

TEST(Parameters, RangeValuesAreStoredAsSentAndBadIndicesFail) {
  Wexa_Plixet plugin;
  const auto count = static_cast<unsigned>(quor::kPlixetLayout.IndexOf("Count"));
  const unsigned past = quor::kPlixetLayout.Count();
  EXPECT_EQ(plugin.SetFloatParameter(count, 16.f), FF_SUCCESS);
  EXPECT_EQ(plugin.GetFloatParameter(count), 16.f);
  // Unlike options, range parameters are not clamped or reset on the way in, so readers of the
  // stored value must expect numbers outside the declared range.
  EXPECT_EQ(plugin.SetFloatParameter(count, 40.f), FF_SUCCESS);  // the shader keeps the count in range
  EXPECT_EQ(plugin.GetFloatParameter(count), 40.f);
  EXPECT_EQ(plugin.SetFloatParameter(past, 1.f), FF_FAIL);
  // The getter has no failure code: a bad index reads as 0, the same as a stored zero.
  EXPECT_EQ(plugin.GetFloatParameter(past), 0.f);
  EXPECT_STREQ(plugin.GetParameterDisplay(static_cast<unsigned>(quor::kPlixetLayout.IndexOf("Bezel"))), "0.500000");
  // Floats of this size are 8 apart, so 123456789 is stored as 123456792. With six decimals the
  // text is exactly 16 characters long.
  plugin.SetFloatParameter(count, 123456789.f);
  EXPECT_STREQ(plugin.GetParameterDisplay(count), "123456792.000000");  // the first 16 characters
  EXPECT_EQ(plugin.GetParameterDisplay(99), nullptr);
}

TEST(Parameters, EveryParameterIsAUniformOfTheSameName) {
  Wexa_Plixet plugin;
  const std::string completed = plugin.CompleteFragmentText(plugin.mainPass.Source());
  for (const ParamRow& row : ExpectedParams()) {
    // Options are declared as float uniforms too. The semicolon and newline in the search matter:
    // without them "Motion" would be found inside "Motion_Sens" and a missing uniform would go
    // unnoticed.
    EXPECT_NE(completed.find(std::string("uniform float ") + row.name + ";\n"), std::string::npos) << row.name;
  }
  // Searching backwards from position 0 can match only at the very start, where GLSL needs the
  // version line to be.
  EXPECT_EQ(completed.rfind("#version 410 core\n", 0), 0u);
}

// What an instance reports before the host has sent any beat or time. Input 0 counts as in use
// from the start, and input 1 fails because there is only one input.
TEST(HostState, BeatAndTimeDefaults) {
  Wexa_Plixet plugin;
  EXPECT_EQ(plugin.GetBpm(), 120.f);
  EXPECT_EQ(plugin.GetBarPhase(), 0.f);
  EXPECT_EQ(plugin.GetHostTime(), 0.0);
  EXPECT_EQ(plugin.GetInputStatus(0), FF_INPUT_INUSE);
  EXPECT_EQ(plugin.GetInputStatus(1), FF_FAIL);
}

}  // namespace
