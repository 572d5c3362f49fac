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

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/lib/GLContext.h"
#include "host/lib/GLStateCheck.h"
#include "host/lib/HostFramebuffer.h"
#include "tests/fuzz/fuzz_host.h"

namespace {

using namespace fuzz;

constexpr int kMaxCalls = 48;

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
