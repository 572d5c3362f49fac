// The inputs of plugMain calls decoded from the fuzzer's bytes: values, structs, buffers and textures.
#include "tests/fuzz/fuzz_host.h"

#include <cstdint>

namespace fuzz {
namespace {

FFGLViewportStruct Viewport(Bytes& in) { return FFGLViewportStruct{in.u8() % 4u, in.u8() % 4u, in.size(), in.size()}; }

FFGLuint TextureName(Bytes& in, const HostSide* side) {
  switch (in.u8() % 6) {
    case 0: return 0;
    case 1: return in.u8();  // whatever that name is, if anything
    case 2: return side != nullptr ? side->inputs[1]->handle() : 1;
    default: return side != nullptr ? side->inputs[0]->handle() : 1;
  }
}

const ProcessOpenGLStruct* ProcessInput(Bytes& in, Arena& arena, const HostSide* side) {
  const std::uint32_t count = in.u8() % 4;
  auto** array = count > 0 ? reinterpret_cast<FFGLTextureStruct**>(arena.buffer(count * sizeof(void*))) : nullptr;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (in.u8() % 8 == 0) {
      array[i] = nullptr;
      continue;
    }
    FFGLTextureStruct texture{};
    texture.Handle = TextureName(in, side);
    const bool honest = in.u8() % 3 == 0;
    const int real = side != nullptr && texture.Handle == side->inputs[1]->handle() ? 1 : 0;
    const std::uint32_t w = real ? 7 : kHostSize, h = real ? 3 : kHostSize;
    texture.Width = honest ? w : in.size();
    texture.Height = honest ? h : in.size();
    texture.HardwareWidth = honest ? w : in.size();
    texture.HardwareHeight = honest ? h : in.size();
    array[i] = arena.make(texture);
  }
  ProcessOpenGLStruct process{};
  process.numInputTextures = count;
  process.inputTextures = (in.u8() % 10 == 0) ? nullptr : array;
  if (process.inputTextures == nullptr) process.numInputTextures = in.u8() % 2;
  const std::uint8_t fbo = in.u8() % 4;
  process.HostFBO = fbo == 0 ? 0 : (side != nullptr ? side->target->framebuffer() : 0);
  return arena.make(process);
}

}  // namespace

FFMixed Input(FFUInt32 code, Bytes& in, Arena& arena, const HostSide* side) {
  const bool null = in.u8() % 8 == 0;
  switch (code) {
    case FF_SET_PARAMETER: {
      if (null) return Pointer(nullptr);
      SetParameterStruct set{};
      set.ParameterNumber = in.index();
      if (in.u8() % 6 == 0) {
        set.NewParameterValue.PointerValue = in.u8() % 2 ? const_cast<char*>(arena.text(in)) : nullptr;
      } else {
        set.NewParameterValue = FloatBits(in.value());
      }
      return Pointer(arena.make(set));
    }
    case FF_INSTANTIATE_GL:
    case FF_RESIZE:
      return null ? Pointer(nullptr) : Pointer(arena.make(Viewport(in)));
    case FF_PROCESS_OPENGL:
      return null ? Pointer(nullptr) : Pointer(ProcessInput(in, arena, side));
    case FF_SET_TIME: {
      if (null) return Pointer(nullptr);
      double t = in.value();
      if (in.u8() % 4 == 0) t *= 1.0e12;
      return Pointer(arena.make(t));
    }
    case FF_SET_BEATINFO:
      return null ? Pointer(nullptr) : Pointer(arena.make(SetBeatinfoStruct{in.value(), in.value()}));
    case FF_SET_HOSTINFO:
      return null ? Pointer(nullptr)
                  : Pointer(arena.make(SetHostinfoStruct{in.u8() % 5 ? arena.text(in) : nullptr,
                                                         in.u8() % 5 ? arena.text(in) : nullptr}));
    case FF_GET_RANGE:
      return null ? Pointer(nullptr) : Pointer(arena.make(GetRangeStruct{in.index(), RangeStruct{0.f, 0.f}}));
    case FF_GET_PARAMETER_ELEMENT_NAME:
    case FF_GET_PARAMETER_ELEMENT_VALUE:
    case FF_GET_SEPARATOR_ELEMENT_INDEX:
    case FF_GET_FILE_PARAMETER_EXTENSION:
      return null ? Pointer(nullptr) : Pointer(arena.make(GetParameterElementNameStruct{in.index(), in.index()}));
    case FF_SET_PARAMETER_ELEMENT_VALUE:
      return null ? Pointer(nullptr)
                  : Pointer(arena.make(SetParameterElementValueStruct{in.index(), in.index(), FloatBits(in.value())}));
    case FF_GET_PARAM_GROUP:
    case FF_GET_PARAM_DISPLAY_NAME: {
      if (null) return Pointer(nullptr);
      const std::uint32_t length = in.u8() % 4 == 0 ? 0 : in.u8() % 40;
      GetStringStruct request{in.index(), StringBufferStruct{in.u8() % 6 ? arena.buffer(length) : nullptr, length}};
      return Pointer(arena.make(request));
    }
    case FF_GET_THUMBNAIL: {
      if (null) return Pointer(nullptr);
      const std::uint32_t w = in.u8() % 8, h = in.u8() % 8;
      return Pointer(arena.make(GetThumbnailStruct{w, h, arena.buffer(w * h * 4)}));
    }
    case FF_GET_PARAMETER_EVENTS: {
      if (null) return Pointer(nullptr);
      const std::uint32_t count = in.u8() % 4;
      auto* events = reinterpret_cast<ParamEventStruct*>(arena.buffer(count * sizeof(ParamEventStruct)));
      return Pointer(arena.make(GetParamEventsStruct{count, count > 0 ? events : nullptr}));
    }
    case FF_GET_PLUGIN_CAPS:
      return Value(in.u8() % 20);
    case FF_SET_SAMPLERATE:
    case FF_ENABLE_PLUGIN_CAP:
      return Value(in.u32());
    default:
      return Value(in.index());
  }
}

}  // namespace fuzz
