// libFuzzer over plugMain, the plug-in's whole input surface. The input bytes decode into a
// sequence of calls: any function code 0..60; instance ids among the live ones, dead ones and
// made-up ones; null, well-formed or short structs (string buffers exactly as long as they
// claim, empty input arrays, null entries); parameter values including NaN, infinities and
// huge numbers; viewports of any size; input textures whose sizes disagree with the texture.
// Most sequences run with a real GL context current, some with none, some switch to a second
// context half-way (a host whose output device changed).
//
// Besides the sanitizers, every call made with a context current must leave the GL state as
// the host set it (tests/support's check): a violation aborts like a crash.
//
// Build and run: see tests/fuzz/README.md.
#include <GL/glew.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "ffgl/FFGL.h"
#include "host/GLContext.h"
#include "host/GLLoader.h"
#include "host/GLStateCheck.h"
#include "host/HostFramebuffer.h"
#include "host/InputTexture.h"

extern "C" FFMixed plugMain(FFUInt32 code, FFMixed input, FFInstanceID instance);

namespace {

using namespace ffgl;

constexpr int kMaxCalls = 48;
constexpr int kHostSize = 24;  // the host's frame buffer; viewports may claim anything

class Bytes {
 public:
  Bytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool empty() const { return size_ == 0; }
  std::uint8_t u8() {
    if (size_ == 0) return 0;
    --size_;
    return *data_++;
  }
  std::uint32_t u32() {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | u8();
    return v;
  }
  // Parameter and clock values, with the awkward ones often.
  float value() {
    switch (u8() % 10) {
      case 0: return std::numeric_limits<float>::quiet_NaN();
      case 1: return std::numeric_limits<float>::infinity();
      case 2: return -std::numeric_limits<float>::infinity();
      case 3: return 3.0e38f;
      case 4: return -3.0e38f;
      case 5: return std::numeric_limits<float>::denorm_min();
      case 6: {
        const std::uint32_t bits = u32();
        float f;
        std::memcpy(&f, &bits, 4);
        return f;
      }
      default: return u8() / 64.0f - 1.0f;  // -1 .. 3: ranges, options, a bit beyond
    }
  }
  // Sizes: mostly small, sometimes zero, one, past any texture limit or absurd.
  std::uint32_t size() {
    switch (u8() % 12) {
      case 0: return 0;
      case 1: return 1;
      case 2: return 0xFFFFFFFFu;
      case 3: return 0x80000000u;
      case 4: return 20000;
      case 5: return 1 + u8() * 4;  // up to about 1000
      default: return 1 + u8() % 64;
    }
  }
  std::uint32_t index() {
    const std::uint8_t sel = u8();
    if (sel < 200) return sel % 32;  // around the 23 parameters
    return sel == 255 ? 0xFFFFFFFFu : u32();
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
};

// One GL context with the host's frame buffer and two input textures in it.
struct HostSide {
  std::unique_ptr<quorhost::GLContext> context;
  std::unique_ptr<quorhost::HostFramebuffer> target;
  std::unique_ptr<quorhost::InputTexture> inputs[2];
};

struct World {
  HostSide sides[2];
};

FFMixed Value(std::uint32_t v);
FFMixed Pointer(const void* p);
FFMixed FloatBits(float f);

// One instance per context that lives as long as the process and has drawn every route once:
// the program cache then keeps every program compiled, so that the instances of the inputs
// find theirs there instead of compiling for seconds each time.
void KeepProgramsWarm(const HostSide& side) {
  const FFGLViewportStruct viewport{0, 0, kHostSize, kHostSize};
  plugMain(FF_INITIALISE_V2, Value(0), nullptr);
  const FFMixed made = plugMain(FF_INSTANTIATE_GL, Pointer(&viewport), nullptr);
  if (made.PointerValue == nullptr || made.UIntValue == FF_FAIL) return;
  FFGLTextureStruct texture{kHostSize, kHostSize, kHostSize, kHostSize, side.inputs[0]->handle()};
  FFGLTextureStruct* inputs[1] = {&texture};
  ProcessOpenGLStruct process{1, inputs, side.target->framebuffer()};
  // Motion reveal, 3D, the scaled route, then the debris route.
  const std::pair<FFUInt32, float> settings[] = {{8, 1.f}, {12, 1.f}, {22, 3.f}, {13, 1.f}, {16, 9.f}};
  for (const auto& [index, value] : settings) {
    SetParameterStruct set{index, FloatBits(value)};
    plugMain(FF_SET_PARAMETER, Pointer(&set), made.PointerValue);
    for (int frame = 0; frame < 2; ++frame) plugMain(FF_PROCESS_OPENGL, Pointer(&process), made.PointerValue);
  }
}

World& TheWorld() {
  static World* world = [] {
    setenv("MESA_GL_VERSION_OVERRIDE", "4.1", 0);
    setenv("MESA_GLSL_VERSION_OVERRIDE", "410", 0);
    auto* made = new World();
    for (HostSide& side : made->sides) {
      side.context = std::make_unique<quorhost::GLContext>();
      side.context->makeCurrent();
      std::string error;
      if (!quorhost::InitGLLoader(&error)) {
        std::fprintf(stderr, "fuzzer: %s\n", error.c_str());
        std::abort();
      }
      side.target = std::make_unique<quorhost::HostFramebuffer>(kHostSize, kHostSize);
      side.inputs[0] = std::make_unique<quorhost::InputTexture>(kHostSize, kHostSize);
      side.inputs[1] = std::make_unique<quorhost::InputTexture>(7, 3);
      side.target->bind();
      KeepProgramsWarm(side);
    }
    quorhost::GLContext::releaseCurrent();
    return made;
  }();
  return *world;
}

// Heap blocks of exactly the size a struct or buffer claims, so that any read or write past
// it is caught; freed after each call.
class Arena {
 public:
  template <typename T>
  T* make(const T& value) {
    blocks_.emplace_back(new std::uint8_t[sizeof(T)]);
    std::memcpy(blocks_.back().get(), &value, sizeof(T));
    return reinterpret_cast<T*>(blocks_.back().get());
  }
  char* buffer(std::size_t size) {
    blocks_.emplace_back(new std::uint8_t[size == 0 ? 1 : size]);
    std::memset(blocks_.back().get(), 'x', size == 0 ? 1 : size);
    return reinterpret_cast<char*>(blocks_.back().get());
  }
  // A NUL-terminated text of 0..40 characters.
  const char* text(Bytes& in) {
    const std::size_t length = in.u8() % 41;
    char* out = buffer(length + 1);
    for (std::size_t i = 0; i < length; ++i) out[i] = static_cast<char>(in.u8() | 1);
    out[length] = '\0';
    return out;
  }
  void clear() { blocks_.clear(); }

 private:
  std::vector<std::unique_ptr<std::uint8_t[]>> blocks_;
};

struct Live {
  FFInstanceID id;
  int side;  // the context it was made in
};

struct Sequence {
  std::vector<Live> live;
  std::vector<FFInstanceID> dead;
  int current = -1;  // side whose context is current, -1 for none
  int viewport[4] = {0, 0, kHostSize, kHostSize};
};

FFMixed Value(std::uint32_t v) {
  FFMixed m;
  m.PointerValue = nullptr;
  m.UIntValue = v;
  return m;
}
FFMixed Pointer(const void* p) {
  FFMixed m;
  m.PointerValue = const_cast<void*>(p);
  return m;
}
FFMixed FloatBits(float f) {
  std::uint32_t bits;
  std::memcpy(&bits, &f, 4);
  return Value(bits);
}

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

// The input of one call: values for the codes that take values, null or a struct for the
// codes that take pointers (a host never hands a number where a pointer belongs).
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

FFInstanceID PickInstance(Bytes& in, const Sequence& s) {
  const std::uint8_t sel = in.u8();
  switch (sel % 5) {
    case 0: return nullptr;
    case 1:
      if (!s.dead.empty()) return s.dead[sel / 5 % s.dead.size()];
      break;
    case 2: return reinterpret_cast<FFInstanceID>(static_cast<std::uintptr_t>(in.u32()) | 1u);  // made up
    default: break;
  }
  return s.live.empty() ? nullptr : s.live[sel / 5 % s.live.size()].id;
}

void MakeCurrent(Sequence& s, int side) {
  s.current = side;
  s.viewport[2] = s.viewport[3] = kHostSize;  // what bind() sets
  if (side < 0) {
    quorhost::GLContext::releaseCurrent();
    return;
  }
  TheWorld().sides[side].context->makeCurrent();
  TheWorld().sides[side].target->bind();
}

// Touches what a returned pointer names, so that a dangling or short answer is caught.
void TouchAnswer(FFUInt32 code, FFMixed out) {
  if (out.PointerValue == nullptr || out.UIntValue == FF_FAIL) return;
  volatile std::size_t sink = 0;
  switch (code) {
    case FF_GET_INFO:
      for (std::size_t i = 0; i < sizeof(PluginInfoStruct); ++i) sink += static_cast<const char*>(out.PointerValue)[i];
      break;
    case FF_GET_EXTENDED_INFO:
      for (std::size_t i = 0; i < sizeof(PluginExtendedInfoStruct); ++i)
        sink += static_cast<const char*>(out.PointerValue)[i];
      break;
    case FF_GET_PLUGIN_SHORT_NAME:  // 16 characters, not necessarily NUL-terminated
      for (std::size_t i = 0; i < 16 && static_cast<const char*>(out.PointerValue)[i]; ++i) sink += i;
      break;
    case FF_GET_PARAMETER_NAME:
    case FF_GET_PARAMETER_DISPLAY:
    case FF_GET_PARAMETER_ELEMENT_NAME:
      sink += std::strlen(static_cast<const char*>(out.PointerValue));
      break;
    default:
      break;
  }
  (void)sink;
}

void CheckHostState(const Sequence& s, FFUInt32 code) {
  if (s.current < 0) return;
  const quorhost::HostFramebuffer& target = *TheWorld().sides[s.current].target;
  const quorhost::GLStateCheck check(target.framebuffer(), target.framebuffer(), s.viewport[0], s.viewport[1],
                                     s.viewport[2], s.viewport[3]);
  const std::vector<std::string> violations = check.violations();
  if (violations.empty()) return;
  std::fprintf(stderr, "fuzzer: GL state left dirty by function code %u:\n%s\n", code,
               quorhost::GLStateCheck::Describe(violations).c_str());
  std::abort();
}

// QUOR_FUZZ_TRACE=1 prints every call, to replay a crashing input by hand.
bool Tracing() {
  static const bool on = std::getenv("QUOR_FUZZ_TRACE") != nullptr;
  return on;
}

void Trace(int call, FFUInt32 code, FFMixed input, const Sequence& s) {
  std::fprintf(stderr, "call %d: code %u, context %d, viewport %dx%d\n", call, code, s.current, s.viewport[2],
               s.viewport[3]);
  if (input.PointerValue == nullptr) return;
  if (code == FF_INSTANTIATE_GL || code == FF_RESIZE) {
    const auto* v = static_cast<const FFGLViewportStruct*>(input.PointerValue);
    std::fprintf(stderr, "  viewport %u,%u %ux%u\n", v->x, v->y, v->width, v->height);
  } else if (code == FF_PROCESS_OPENGL) {
    const auto* p = static_cast<const ProcessOpenGLStruct*>(input.PointerValue);
    std::fprintf(stderr, "  %u inputs%s, frame buffer %u\n", p->numInputTextures,
                 p->inputTextures == nullptr ? " (null array)" : "", p->HostFBO);
    for (FFUInt32 i = 0; p->inputTextures != nullptr && i < p->numInputTextures; ++i) {
      const FFGLTextureStruct* t = p->inputTextures[i];
      if (t == nullptr) {
        std::fprintf(stderr, "  input %u: null\n", i);
        continue;
      }
      std::fprintf(stderr, "  input %u: texture %u, %ux%u in %ux%u\n", i, t->Handle, t->Width, t->Height,
                   t->HardwareWidth, t->HardwareHeight);
    }
  }
}

void Finish(Sequence& s) {
  // Every instance goes with its own context current, so nothing carries over to the next input.
  for (const Live& live : s.live) {
    MakeCurrent(s, live.side);
    if (Tracing()) std::fprintf(stderr, "finish: deinstantiate in context %d\n", live.side);
    plugMain(FF_DEINSTANTIATE_GL, Value(0), live.id);
  }
  s.live.clear();
  plugMain(FF_DEINITIALISE, Value(0), nullptr);
  if (Tracing()) {  // what stays in each context besides the warm instance: must not grow
    for (int side = 0; side < 2; ++side) {
      MakeCurrent(s, side);
      GLuint probe = 0;
      glGenTextures(1, &probe);
      int textures = 0;
      for (GLuint n = 1; n < probe; ++n) textures += glIsTexture(n) ? 1 : 0;
      glDeleteTextures(1, &probe);
      std::fprintf(stderr, "finish: %d textures in context %d\n", textures, side);
    }
  }
  MakeCurrent(s, -1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  TheWorld();
  Bytes in(data, size);
  Sequence s;
  Arena arena;
  // One sequence in eight without a context, one in eight in the second context.
  const std::uint8_t start = in.u8() % 8;
  MakeCurrent(s, start == 0 ? -1 : (start == 1 ? 1 : 0));
  for (int call = 0; call < kMaxCalls && !in.empty(); ++call) {
    const std::uint8_t op = in.u8();
    if (op >= 250) {  // the host changes context: none, the first or the second
      MakeCurrent(s, static_cast<int>(op % 3) - 1);
      continue;
    }
    const FFUInt32 code = op % 61;
    const FFInstanceID id = PickInstance(in, s);
    const HostSide* side = s.current >= 0 ? &TheWorld().sides[s.current] : nullptr;
    if (code == FF_PROCESS_OPENGL && side != nullptr) {
      // The host's viewport for this frame: any size (the frame buffer clips).
      s.viewport[2] = static_cast<int>(std::min<std::uint32_t>(in.size(), 1024));
      s.viewport[3] = static_cast<int>(std::min<std::uint32_t>(in.size(), 1024));
      glViewport(s.viewport[0], s.viewport[1], s.viewport[2], s.viewport[3]);
    }
    const FFMixed input = Input(code, in, arena, side);
    if (Tracing()) Trace(call, code, input, s);
    const FFMixed out = plugMain(code, input, id);
    TouchAnswer(code, out);
    CheckHostState(s, code);
    if (code == FF_INSTANTIATE_GL && out.PointerValue != nullptr && out.UIntValue != FF_FAIL) {
      s.live.push_back(Live{out.PointerValue, s.current});
    } else if (code == FF_DEINSTANTIATE_GL && out.UIntValue == FF_SUCCESS) {
      for (std::size_t i = 0; i < s.live.size(); ++i) {
        if (s.live[i].id != id) continue;
        s.dead.push_back(id);
        s.live.erase(s.live.begin() + static_cast<std::ptrdiff_t>(i));
        break;
      }
    }
    arena.clear();
  }
  Finish(s);
  return 0;
}
