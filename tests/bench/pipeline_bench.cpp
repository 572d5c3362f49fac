// Frame pipeline costs on the current driver (every GL iteration ends in glFinish):
//   BM_BuildEffect            constructing one instance: parameters and program assembly, no GL
//   BM_InitGL/0, /1           GL initialisation and release of one instance, with the programs
//                             compiled anew (0) or already held by another instance (1)
//   BM_Frame/W/H              one whole PROCESS_OPENGL call at W x H, default parameters
//   BM_ContextCheck           the check of the context's marker that the dispatcher makes
//                             before every frame (read against BM_Frame)
//   BM_AnalysisPass/N         one group of analysis passes on the 480 x 270 fields:
//                             0 stabilisation, 1 mask + blurs + smoothing, 2 motion field,
//                             3 both physics stages, 4 inertia low-pass
#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <memory>

#include "ffgl/ContextIdentity.h"
#include "framework/FXBase.h"
#include "host/lib/BuiltInFigure.h"
#include "host/lib/HostFramebuffer.h"
#include "host/lib/Image.h"
#include "host/lib/InputTexture.h"
#include "plugin/Wexa_Plixet.h"
#include "tests/support/GLTestContext.h"

namespace {

// An initialised instance drawing the test source into its own host frame buffer.
struct BenchInstance {
  BenchInstance(int w, int h) : host(w, h), input(w, h), source(w, h) {
    const FFGLViewportStruct viewport{0, 0, static_cast<FFGLuint>(w), static_cast<FFGLuint>(h)};
    host.bind();
    ok = fx.InitGL(&viewport) == ffgl::FF_SUCCESS;
    source.render(0, &picture);
    input.upload(picture);
    texture = input.ffgl();
  }
  ~BenchInstance() {
    host.bind();
    fx.DeInitGL();
  }
  FFResult Frame(int index) {
    fx.SetTime(index / 60.0);
    fx.SetBeatInfo(120.f, 0.f);
    host.bind();
    FFGLTextureStruct* inputs[1] = {&texture};
    ProcessOpenGLStruct process{1, inputs, host.framebuffer()};
    return fx.ProcessOpenGL(&process);
  }

  Wexa_Plixet fx;
  quorhost::HostFramebuffer host;
  quorhost::InputTexture input;
  quorhost::BuiltInFigure source;
  quorhost::Image picture;
  FFGLTextureStruct texture{};
  bool ok = false;
};

bool Context(benchmark::State& state) {
  try {
    quortest::GLTestContext::Get();
    return true;
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return false;
  }
}

void BM_BuildEffect(benchmark::State& state) {
  for (auto _ : state) {
    Wexa_Plixet fx;
    benchmark::DoNotOptimize(fx.mainPass.Source().size());
  }
}
BENCHMARK(BM_BuildEffect)->Unit(benchmark::kMicrosecond);

void BM_InitGL(benchmark::State& state) {
  if (!Context(state)) return;
  std::unique_ptr<BenchInstance> keeper;
  if (state.range(0) == 1) keeper = std::make_unique<BenchInstance>(64, 36);
  const FFGLViewportStruct viewport{0, 0, 64, 36};
  for (auto _ : state) {
    Wexa_Plixet fx;
    if (fx.InitGL(&viewport) != ffgl::FF_SUCCESS) state.SkipWithError("InitGL failed");
    fx.DeInitGL();
    glFinish();
  }
}
BENCHMARK(BM_InitGL)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Frame(benchmark::State& state) {
  if (!Context(state)) return;
  BenchInstance b(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  if (!b.ok) state.SkipWithError("InitGL failed");
  int frame = 0;
  for (int i = 0; i < 3; ++i) b.Frame(frame++);  // past the warm-up counters
  glFinish();
  for (auto _ : state) {
    if (b.Frame(frame++) != ffgl::FF_SUCCESS) state.SkipWithError("frame failed");
    glFinish();
  }
}
BENCHMARK(BM_Frame)->Args({320, 180})->Args({1280, 720})->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_ContextCheck(benchmark::State& state) {
  if (!Context(state)) return;
  // As an instance holds it: the markers made, the context retained.
  const ffgl::ContextId context = ffgl::ConfirmCurrentContext();
  ffgl::RetainContext(context);
  for (auto _ : state) benchmark::DoNotOptimize(ffgl::ConfirmContextOf(context));
  ffgl::ReleaseContext(context);
}
BENCHMARK(BM_ContextCheck)->Unit(benchmark::kMicrosecond);

void BM_AnalysisPass(benchmark::State& state) {
  if (!Context(state)) return;
  BenchInstance b(320, 180);
  for (int i = 0; i < 3; ++i) b.Frame(i);
  glFinish();
  quor::FrameState f = b.fx.LastFrame();
  f.inertiaPreWanted = true;  // so the low-pass has its target's meaning; it exists with generic inertia
  quor::FXBase& fx = b.fx;
  const ffgl::ScreenQuad& quad = fx.Quad();
  for (auto _ : state) {
    b.host.bind();
    switch (state.range(0)) {
      case 0: {
        const quor::StabilisationOutcome section = fx.mask.RunStabilisation(quad, f);
        fx.motion.RunReveal(quad, f, section, fx.mask.Stabilised(), fx.Handles());
        break;
      }
      case 1:
        fx.mask.RunField(quad, f);
        break;
      case 2:
        fx.motion.RunField(quad, f, fx.Handles());
        break;
      case 3:
        fx.physics.Run(quad, f);
        break;
      default:
        fx.physics.RunInertiaLowPass(quad, f);
        break;
    }
    glFinish();
  }
}
BENCHMARK(BM_AnalysisPass)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace
