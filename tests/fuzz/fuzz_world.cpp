// The fuzzer's two GL contexts, each with the host's frame buffer, two input textures and a warm instance.
#include "tests/fuzz/fuzz_host.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/lib/GLLoader.h"

namespace fuzz {
namespace {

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

}  // namespace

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

}  // namespace fuzz
