// FFGL 2.x binary interface (x86-64): function codes, result values and the
// structs a host and a plug-in exchange through plugMain. Shared by the plug-in
// layer and by our hosts; it contains no behaviour.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
#define FFGL_EXPORT extern "C" __declspec(dllexport)
#define FFGL_CALL __stdcall
#else
#define FFGL_EXPORT extern "C" __attribute__((visibility("default")))
#define FFGL_CALL
#endif

using FFUInt32 = std::uint32_t;
using FFUInt64 = std::uint64_t;
using FFUInt16 = std::uint16_t;
using FFResult = FFUInt32;
using FFInstanceID = void*;
using FFGLuint = unsigned int;  // GLuint without pulling GL headers in

union FFMixed {
  FFUInt32 UIntValue;
  void* PointerValue;
};
static_assert(sizeof(FFMixed) == 8 && alignof(FFMixed) == 8, "FFMixed must be 8 bytes");

using FF_Main_FuncPtr = FFMixed (*)(FFUInt32 functionCode, FFMixed inputValue, FFInstanceID instanceID);
using FFGLLogFunc = void(FFGL_CALL*)(const char*);
using FF_SetLogCallback_FuncPtr = void (*)(FFGLLogFunc);

namespace ffgl {

constexpr FFResult FF_SUCCESS = 0;
constexpr FFResult FF_FAIL = 0xFFFFFFFFu;
constexpr FFUInt32 FF_TRUE = 1;
constexpr FFUInt32 FF_FALSE = 0;
constexpr FFUInt32 FF_SUPPORTED = 1;
constexpr FFUInt32 FF_UNSUPPORTED = 0;

// Function codes.
enum FunctionCode : FFUInt32 {
  FF_GET_INFO = 0,
  FF_INITIALISE_OLD = 1,
  FF_DEINITIALISE = 2,
  FF_PROCESSFRAME_OLD = 3,
  FF_GET_NUM_PARAMETERS = 4,
  FF_GET_PARAMETER_NAME = 5,
  FF_GET_PARAMETER_DEFAULT = 6,
  FF_GET_PARAMETER_DISPLAY = 7,
  FF_SET_PARAMETER = 8,
  FF_GET_PARAMETER = 9,
  FF_GET_PLUGIN_CAPS = 10,
  FF_INSTANTIATE_OLD = 11,
  FF_DEINSTANTIATE_OLD = 12,
  FF_GET_EXTENDED_INFO = 13,
  FF_PROCESSFRAMECOPY_OLD = 14,
  FF_GET_PARAMETER_TYPE = 15,
  FF_GET_INPUT_STATUS = 16,
  FF_PROCESS_OPENGL = 17,
  FF_INSTANTIATE_GL = 18,
  FF_DEINSTANTIATE_GL = 19,
  FF_SET_TIME = 20,
  FF_CONNECT = 21,
  FF_DISCONNECT = 22,
  FF_RESIZE = 23,
  FF_GET_NUM_PARAMETER_ELEMENTS = 31,
  FF_GET_PARAMETER_USAGE = 32,
  FF_GET_PLUGIN_SHORT_NAME = 33,
  FF_INITIALISE_V2 = 34,
  FF_GET_PARAMETER_ELEMENT_NAME = 35,
  FF_GET_PARAMETER_ELEMENT_VALUE = 36,
  FF_SET_PARAMETER_ELEMENT_VALUE = 37,
  FF_SET_BEATINFO = 38,
  FF_SET_HOSTINFO = 39,
  FF_SET_SAMPLERATE = 40,
  FF_GET_RANGE = 41,
  FF_GET_THUMBNAIL = 42,
  FF_GET_NUM_FILE_PARAMETER_EXTENSIONS = 43,
  FF_GET_FILE_PARAMETER_EXTENSION = 44,
  FF_GET_PARAMETER_VISIBILITY = 45,
  FF_GET_PARAMETER_EVENTS = 46,
  FF_GET_NUM_ELEMENT_SEPARATORS = 47,
  FF_GET_SEPARATOR_ELEMENT_INDEX = 48,
  FF_ENABLE_PLUGIN_CAP = 49,
  FF_GET_PARAM_GROUP = 50,
  FF_GET_PARAM_DISPLAY_NAME = 51,
};

// Capability codes.
enum CapCode : FFUInt32 {
  FF_CAP_16BITVIDEO = 0,
  FF_CAP_24BITVIDEO = 1,
  FF_CAP_32BITVIDEO = 2,
  FF_CAP_PROCESSFRAMECOPY = 3,
  FF_CAP_PROCESSOPENGL = 4,
  FF_CAP_SETTIME = 5,
  FF_CAP_MINIMUM_INPUT_FRAMES = 10,
  FF_CAP_MAXIMUM_INPUT_FRAMES = 11,
  FF_CAP_COPYORINPLACE = 15,
  FF_CAP_TOP_LEFT_TEXTURE_ORIENTATION = 16,
};

// Plug-in types.
constexpr FFUInt32 FF_EFFECT = 0;
constexpr FFUInt32 FF_SOURCE = 1;
constexpr FFUInt32 FF_MIXER = 2;

// Input status and parameter usage.
constexpr FFUInt32 FF_INPUT_NOTINUSE = 0;
constexpr FFUInt32 FF_INPUT_INUSE = 1;
constexpr FFUInt32 FF_USAGE_STANDARD = 0;
constexpr FFUInt32 FF_USAGE_FFT = 1;

// Parameter types.
enum ParamType : FFUInt32 {
  FF_TYPE_BOOLEAN = 0,
  FF_TYPE_EVENT = 1,
  FF_TYPE_RED = 2,
  FF_TYPE_GREEN = 3,
  FF_TYPE_BLUE = 4,
  FF_TYPE_XPOS = 5,
  FF_TYPE_YPOS = 6,
  FF_TYPE_STANDARD = 10,
  FF_TYPE_OPTION = 11,
  FF_TYPE_BUFFER = 12,
  FF_TYPE_INTEGER = 13,
  FF_TYPE_FILE = 14,
  FF_TYPE_TEXT = 100,
  FF_TYPE_HUE = 200,
  FF_TYPE_SATURATION = 201,
  FF_TYPE_BRIGHTNESS = 202,
  FF_TYPE_ALPHA = 203,
};

// Parameter event flags.
constexpr FFUInt64 FF_EVENT_FLAG_VISIBILITY = 0x1;
constexpr FFUInt64 FF_EVENT_FLAG_DISPLAY_NAME = 0x2;
constexpr FFUInt64 FF_EVENT_FLAG_VALUE = 0x4;
constexpr FFUInt64 FF_EVENT_FLAG_ELEMENTS = 0x8;

}  // namespace ffgl

struct PluginInfoStruct {
  FFUInt32 APIMajorVersion;
  FFUInt32 APIMinorVersion;
  char PluginUniqueID[4];
  char PluginName[16];
  FFUInt32 PluginType;
};

struct PluginExtendedInfoStruct {
  FFUInt32 PluginMajorVersion;
  FFUInt32 PluginMinorVersion;
  const char* Description;
  const char* About;
  FFUInt32 FreeFrameExtendedDataSize;
  void* FreeFrameExtendedDataBlock;
};

struct SetParameterStruct {
  FFUInt32 ParameterNumber;
  FFMixed NewParameterValue;
};

struct SetBeatinfoStruct {
  float bpm;
  float barPhase;
};

struct SetHostinfoStruct {
  const char* name;
  const char* version;
};

struct RangeStruct {
  float min;
  float max;
};

struct GetRangeStruct {
  FFUInt32 parameterNumber;
  RangeStruct range;
};

struct StringBufferStruct {
  char* address;
  FFUInt32 maxToWrite;
};

struct GetStringStruct {
  FFUInt32 parameterNumber;
  StringBufferStruct stringBuffer;
};

struct GetThumbnailStruct {
  FFUInt32 width;
  FFUInt32 height;
  void* rgbaPixelBuffer;
};

struct FFGLViewportStruct {
  FFGLuint x;
  FFGLuint y;
  FFGLuint width;
  FFGLuint height;
};

struct FFGLTextureStruct {
  FFUInt32 Width;
  FFUInt32 Height;
  FFUInt32 HardwareWidth;
  FFUInt32 HardwareHeight;
  FFGLuint Handle;
};

struct ProcessOpenGLStruct {
  FFUInt32 numInputTextures;
  FFGLTextureStruct** inputTextures;
  FFGLuint HostFBO;
};

struct GetParameterElementNameStruct {
  FFUInt32 ParameterNumber;
  FFUInt32 ElementNumber;
};
using GetParameterElementValueStruct = GetParameterElementNameStruct;

struct SetParameterElementValueStruct {
  FFUInt32 ParameterNumber;
  FFUInt32 ElementNumber;
  FFMixed NewParameterValue;
};

struct GetSeparatorElementIndexStruct {
  FFUInt32 ParameterNumber;
  FFUInt32 SeparatorIndex;
};

struct GetFileParameterExtensionStruct {
  FFUInt32 ParameterNumber;
  FFUInt32 ExtensionNumber;
};

struct ParamEventStruct {
  FFUInt32 ParameterNumber;
  FFUInt64 eventFlags;
};

struct GetParamEventsStruct {
  FFUInt32 numEvents;
  ParamEventStruct* events;
};

// Layout checks: these sizes and offsets are what every FFGL 2 host compiles against.
static_assert(sizeof(PluginInfoStruct) == 32 && alignof(PluginInfoStruct) == 4, "PluginInfoStruct");
static_assert(offsetof(PluginInfoStruct, PluginUniqueID) == 8 && offsetof(PluginInfoStruct, PluginName) == 12 &&
                  offsetof(PluginInfoStruct, PluginType) == 28,
              "PluginInfoStruct offsets");
static_assert(sizeof(PluginExtendedInfoStruct) == 40 && offsetof(PluginExtendedInfoStruct, Description) == 8 &&
                  offsetof(PluginExtendedInfoStruct, About) == 16 &&
                  offsetof(PluginExtendedInfoStruct, FreeFrameExtendedDataSize) == 24 &&
                  offsetof(PluginExtendedInfoStruct, FreeFrameExtendedDataBlock) == 32,
              "PluginExtendedInfoStruct");
static_assert(sizeof(SetParameterStruct) == 16 && offsetof(SetParameterStruct, NewParameterValue) == 8,
              "SetParameterStruct");
static_assert(sizeof(SetBeatinfoStruct) == 8 && offsetof(SetBeatinfoStruct, barPhase) == 4, "SetBeatinfoStruct");
static_assert(sizeof(SetHostinfoStruct) == 16, "SetHostinfoStruct");
static_assert(sizeof(GetRangeStruct) == 12 && offsetof(GetRangeStruct, range) == 4, "GetRangeStruct");
static_assert(sizeof(StringBufferStruct) == 16 && offsetof(StringBufferStruct, maxToWrite) == 8, "StringBufferStruct");
static_assert(sizeof(GetStringStruct) == 24 && offsetof(GetStringStruct, stringBuffer) == 8, "GetStringStruct");
static_assert(sizeof(GetThumbnailStruct) == 16 && offsetof(GetThumbnailStruct, rgbaPixelBuffer) == 8,
              "GetThumbnailStruct");
static_assert(sizeof(FFGLViewportStruct) == 16, "FFGLViewportStruct");
static_assert(sizeof(FFGLTextureStruct) == 20 && offsetof(FFGLTextureStruct, Handle) == 16, "FFGLTextureStruct");
static_assert(sizeof(ProcessOpenGLStruct) == 24 && offsetof(ProcessOpenGLStruct, inputTextures) == 8 &&
                  offsetof(ProcessOpenGLStruct, HostFBO) == 16,
              "ProcessOpenGLStruct");
static_assert(sizeof(GetParameterElementNameStruct) == 8, "GetParameterElementNameStruct");
static_assert(sizeof(SetParameterElementValueStruct) == 16 &&
                  offsetof(SetParameterElementValueStruct, NewParameterValue) == 8,
              "SetParameterElementValueStruct");
static_assert(sizeof(ParamEventStruct) == 16 && offsetof(ParamEventStruct, eventFlags) == 8, "ParamEventStruct");
static_assert(sizeof(GetParamEventsStruct) == 16 && offsetof(GetParamEventsStruct, events) == 8,
              "GetParamEventsStruct");
