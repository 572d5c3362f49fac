/*
 * Loads a plug-in, initialises it and copies what it says about itself into a PluginDescription.
 * The constructor reads identity, capabilities, parameters and thumbnail in turn through the Read
 * helpers, each of which asks the library by function code and tests the answer before using it.
 * Answers the host can do without fall back to a default, while the others throw HostError naming
 * the call and the plug-in. Strings are copied out, so the description does not point into the
 * plug-in's memory.
 */
#include "host/lib/LoadedPlugin.h"

#include <cstdio>
#include <cstring>

#include "host/lib/HostError.h"

namespace quorhost {
namespace {

using namespace ffgl;

// A parameter or element count above this is a garbage result, not a list to walk.
constexpr FFUInt32 kMaxSaneCount = 4096;
// A thumbnail side above this is a garbage result, not a picture to allocate.
constexpr FFUInt32 kMaxThumbnailSide = 4096;

void FFGL_CALL PrintPluginLog(const char* message) {
  std::fprintf(stderr, "plug-in log: %s\n", message != nullptr ? message : "(null)");
}

// Float answers arrive as raw bits in an integer field. Copying the bytes keeps the bit pattern,
// where a cast would convert the number: 0x3F800000 must become 1.0, not 1065353216.
float FloatFromBits(FFUInt32 bits) {
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

// Plug-in strings are NUL-terminated in FFGL 2, but FreeFrame 1 allowed
// fixed-width fields without a terminator; never read past a sane bound.
std::string CopyString(const char* s, size_t limit = 512) {
  // The length is bounded before the copy, so a string with no terminator is cut at the limit.
  // Null gives an empty string.
  return s != nullptr ? std::string(s, strnlen(s, limit)) : std::string();
}

std::string Where(const PluginLibrary& lib) { return " (plug-in \"" + lib.path() + "\")"; }

// The info struct is required and its absence throws; the extended info is optional, and
// hasExtendedInfo tells whether the fields taken from it were filled.
void ReadIdentity(const PluginLibrary& lib, PluginDescription* d) {
  FFMixed r = lib.callUInt(FF_GET_INFO, 0);
  if (PluginLibrary::FailedPointer(r)) throw HostError("FFGLPlugin: GET_INFO (0) answered no info struct" + Where(lib));
  const auto* info = static_cast<const PluginInfoStruct*>(r.PointerValue);
  d->apiMajor = info->APIMajorVersion;
  d->apiMinor = info->APIMinorVersion;
  // These are fixed-width fields, and a value that fills its field has no terminator: a
  // four-character id takes up all four bytes. The field size is therefore the bound.
  d->id.assign(info->PluginUniqueID, strnlen(info->PluginUniqueID, sizeof info->PluginUniqueID));
  d->name.assign(info->PluginName, strnlen(info->PluginName, sizeof info->PluginName));
  d->type = info->PluginType;

  r = lib.callUInt(FF_GET_EXTENDED_INFO, 0);
  if (!PluginLibrary::FailedPointer(r)) {
    const auto* ext = static_cast<const PluginExtendedInfoStruct*>(r.PointerValue);
    d->hasExtendedInfo = true;
    d->pluginMajor = ext->PluginMajorVersion;
    d->pluginMinor = ext->PluginMinorVersion;
    d->description = CopyString(ext->Description);
    d->about = CopyString(ext->About);
  }
}

void ReadCaps(const PluginLibrary& lib, PluginDescription* d) {
  auto cap = [&](FFUInt32 code) {
    const FFMixed r = lib.callUInt(FF_GET_PLUGIN_CAPS, code);
    // FF_FAIL is the largest 32-bit value, so passing it on would read as a huge input count. As 0
    // it means "no" for the flags and no inputs for the counts.
    return PluginLibrary::Failed(r) ? 0u : r.UIntValue;
  };
  d->wantsTime = cap(FF_CAP_SETTIME) == FF_TRUE;
  d->minInputs = cap(FF_CAP_MINIMUM_INPUT_FRAMES);
  d->maxInputs = cap(FF_CAP_MAXIMUM_INPUT_FRAMES);
  d->topLeftTextures = cap(FF_CAP_TOP_LEFT_TEXTURE_ORIENTATION) == FF_TRUE;
}

// Codes 50 and 51: the plug-in copies at most maxToWrite characters and adds no
// terminator, so the buffer starts zeroed and keeps one byte back. "" on failure.
std::string ReadParameterString(const PluginLibrary& lib, FFUInt32 code, FFUInt32 index) {
  char text[256] = {};
  GetStringStruct request{};
  request.parameterNumber = index;
  request.stringBuffer.address = text;
  // Of the 256 bytes the plug-in may fill 255, which leaves the last one zero as terminator.
  request.stringBuffer.maxToWrite = sizeof text - 1;
  return PluginLibrary::Failed(lib.callPointer(code, &request)) ? std::string() : std::string(text);
}

// Builds one parameter's record from a series of queries. The type has to be read before the
// default and the elements, because it decides how those answers are read. Name, type, a numeric
// default and the option elements are required; range, visibility, display name and group are not.
ParameterInfo ReadParameter(const PluginLibrary& lib, FFUInt32 index) {
  const std::string which = "parameter " + std::to_string(index);
  ParameterInfo p;
  p.index = index;

  FFMixed r = lib.callUInt(FF_GET_PARAMETER_NAME, index);
  if (PluginLibrary::FailedPointer(r))
    throw HostError("FFGLPlugin: GET_PARAMETER_NAME (5) failed for " + which + Where(lib));
  p.name = CopyString(static_cast<const char*>(r.PointerValue));

  r = lib.callUInt(FF_GET_PARAMETER_TYPE, index);
  if (PluginLibrary::Failed(r))
    throw HostError("FFGLPlugin: GET_PARAMETER_TYPE (15) failed for " + which + " \"" + p.name + "\"" + Where(lib));
  p.type = r.UIntValue;

  r = lib.callUInt(FF_GET_PARAMETER_DEFAULT, index);
  // A text default is a pointer to characters, any other default is float bits in the integer
  // field. Reading one as the other would give a wild pointer or a meaningless number. A missing
  // text default leaves defaultText empty.
  if (p.isText()) {
    if (!PluginLibrary::FailedPointer(r)) p.defaultText = CopyString(static_cast<const char*>(r.PointerValue), 4096);
  } else {
    if (PluginLibrary::Failed(r))
      throw HostError("FFGLPlugin: GET_PARAMETER_DEFAULT (6) failed for " + which + " \"" + p.name + "\"" +
                      Where(lib));
    p.defaultValue = FloatFromBits(r.UIntValue);
  }

  GetRangeStruct range{};
  range.parameterNumber = index;
  // When the plug-in gives no range, min and max keep the values ParameterInfo starts with, and
  // ResolveNumber() tests settings against those.
  if (!PluginLibrary::Failed(lib.callPointer(FF_GET_RANGE, &range))) {
    p.min = range.range.min;
    p.max = range.range.max;
  }

  r = lib.callUInt(FF_GET_PARAMETER_VISIBILITY, index);
  // A plug-in that does not answer the visibility query counts as showing the parameter; just an
  // explicit FF_FALSE hides it.
  p.visible = PluginLibrary::Failed(r) || r.UIntValue != FF_FALSE;

  p.displayName = ReadParameterString(lib, FF_GET_PARAM_DISPLAY_NAME, index);
  if (p.displayName.empty()) p.displayName = p.name;
  p.group = ReadParameterString(lib, FF_GET_PARAM_GROUP, index);

  // Hosts ask every parameter for its element count; only options have named elements.
  r = lib.callUInt(FF_GET_NUM_PARAMETER_ELEMENTS, index);
  if (p.isOption()) {
    // A failed count means an option without elements. It is turned into 0 before the limit test,
    // which FF_FAIL would otherwise trip.
    const FFUInt32 count = PluginLibrary::Failed(r) ? 0u : r.UIntValue;
    if (count > kMaxSaneCount)
      throw HostError("FFGLPlugin: GET_NUM_PARAMETER_ELEMENTS (31) answered " + std::to_string(count) + " for " +
                      which + " \"" + p.name + "\"" + Where(lib));
    for (FFUInt32 e = 0; e < count; ++e) {
      // One request struct serves both the name and the value query for this element.
      GetParameterElementNameStruct element{index, e};
      r = lib.callPointer(FF_GET_PARAMETER_ELEMENT_NAME, &element);
      if (PluginLibrary::FailedPointer(r))
        throw HostError("FFGLPlugin: GET_PARAMETER_ELEMENT_NAME (35) failed for " + which + " \"" + p.name +
                        "\" element " + std::to_string(e) + Where(lib));
      p.optionLabels.push_back(CopyString(static_cast<const char*>(r.PointerValue)));
      r = lib.callPointer(FF_GET_PARAMETER_ELEMENT_VALUE, &element);
      if (PluginLibrary::Failed(r))
        throw HostError("FFGLPlugin: GET_PARAMETER_ELEMENT_VALUE (36) failed for " + which + " \"" + p.name +
                        "\" element " + std::to_string(e) + Where(lib));
      // Label and value are added in the same pass, and a failure of either throws, so equal
      // indices in the two lists belong to the same element.
      p.optionValues.push_back(FloatFromBits(r.UIntValue));
    }
  }
  return p;
}

// Both calls of the protocol: the size with no buffer, then the pixels (top row first).
void ReadThumbnail(const PluginLibrary& lib, PluginDescription* d) {
  GetThumbnailStruct size{0, 0, nullptr};
  if (PluginLibrary::Failed(lib.callPointer(FF_GET_THUMBNAIL, &size))) return;  // none
  const std::string answered = std::to_string(size.width) + "x" + std::to_string(size.height);
  // The limit applies before anything is allocated; at 4096 x 4096 the buffer is already 64 MiB.
  if (size.width == 0 || size.height == 0 || size.width > kMaxThumbnailSide || size.height > kMaxThumbnailSide)
    throw HostError("FFGLPlugin: GET_THUMBNAIL (42) answered a " + answered + " thumbnail" + Where(lib));
  Image topFirst(static_cast<int>(size.width), static_cast<int>(size.height));
  // The size is handed back with the buffer, which was allocated for exactly that many four-byte
  // pixels.
  GetThumbnailStruct pixels{size.width, size.height, topFirst.rgba.data()};
  if (PluginLibrary::Failed(lib.callPointer(FF_GET_THUMBNAIL, &pixels)))
    throw HostError("FFGLPlugin: GET_THUMBNAIL (42) gave the size " + answered + " but refused the pixels" +
                    Where(lib));
  // The plug-in writes its top row first and Image keeps the bottom row first, so the rows are
  // copied in reverse order.
  d->thumbnail = Image(topFirst.width, topFirst.height);
  const size_t row = static_cast<size_t>(topFirst.width) * 4;
  for (int y = 0; y < topFirst.height; ++y)
    std::memcpy(d->thumbnail.pixel(0, topFirst.height - 1 - y), topFirst.pixel(0, y), row);
}

}  // namespace

LoadedPlugin::LoadedPlugin(const std::string& path) : library_(path) {
  // One open host registers the logger before initialising; doing the same
  // catches plug-ins that log from their init hook.
  library_.setLogCallback(&PrintPluginLog);
  // This throw stands outside the try block because a plug-in that failed to initialise must not
  // be deinitialised.
  if (PluginLibrary::Failed(library_.callUInt(FF_INITIALISE_V2, 0)))
    throw HostError("FFGLPlugin: INITIALISE_V2 (34) answered FF_FAIL" + Where(library_));
  // A constructor that throws does not run its own destructor, so from here on the handler has to
  // send DEINITIALISE itself. library_ is a finished member and still loaded while the handler
  // runs.
  try {
    description_.path = path;
    ReadIdentity(library_, &description_);
    ReadCaps(library_, &description_);
    const FFMixed r = library_.callUInt(FF_GET_NUM_PARAMETERS, 0);
    if (PluginLibrary::Failed(r))
      throw HostError("FFGLPlugin: GET_NUM_PARAMETERS (4) answered FF_FAIL" + Where(library_));
    // Tested before the loop, which makes several plug-in calls for each index.
    if (r.UIntValue > kMaxSaneCount)
      throw HostError("FFGLPlugin: GET_NUM_PARAMETERS (4) answered " + std::to_string(r.UIntValue) +
                      ", more than any real plug-in has" + Where(library_));
    for (FFUInt32 i = 0; i < r.UIntValue; ++i) description_.parameters.push_back(ReadParameter(library_, i));
    ReadThumbnail(library_, &description_);
  } catch (...) {
    library_.callUInt(FF_DEINITIALISE, 0);
    throw;
  }
}

// The destructor body runs before the members are destroyed, so the library is still loaded for
// this call.
LoadedPlugin::~LoadedPlugin() { library_.callUInt(FF_DEINITIALISE, 0); }

}  // namespace quorhost
