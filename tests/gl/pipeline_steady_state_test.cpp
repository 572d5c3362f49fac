// After the first frame a frame compiles nothing, looks up no uniform location and
// allocates nothing on the heap, in every feature configuration.
//
// This file replaces the global operator new of the GL test binary with one that counts,
// on the calling thread only (the driver's worker threads allocate on their own), while a
// test has switched counting on.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <set>
#include <new>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "framework/gl/SharedProgramCache.h"
#include "host/lib/BuiltInFigure.h"
#include "tests/gl/pipeline_rig.h"
#include "tests/support/PartPrograms.h"
#include "tests/support/GLTestContext.h"

namespace {

thread_local bool t_counting = false;
thread_local long t_allocations = 0;

void* CountedAllocation(std::size_t size) {
  if (t_counting) ++t_allocations;
  return std::malloc(size != 0 ? size : 1);
}

}  // namespace

void* operator new(std::size_t size) {
  void* p = CountedAllocation(size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return CountedAllocation(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return CountedAllocation(size); }
// GCC sees free() of memory from a new-expression once these are inlined; here that is
// the point: the new above is malloc.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

using pipetest::FxRig;

struct SteadyCase {
  const char* name;
  std::vector<std::pair<const char*, float>> settings;
  quor::OutputRoute route;
  bool reveal;  // the motion reveal runs
};

const SteadyCase kSteadyCases[] = {
    {"defaults", {}, quor::OutputRoute::Direct, false},
    {"scaled_50", {{"Render_Scale", 3.f}}, quor::OutputRoute::Scaled, false},
    {"motion_reveal", {{"Motion_Mode", 1.f}}, quor::OutputRoute::Direct, true},
    {"debris", {{"Material", 2.f}, {"Debris", 1.f}}, quor::OutputRoute::Debris, false},
    {"wall_relit", {{"Mode", 1.f}, {"Count", 16.f}, {"Studio_3D", 1.f}, {"Volume_3D", 1.f}},
     quor::OutputRoute::Direct, false},
};

unsigned LocationLookups(quor::FXBase& fx) {
  unsigned sum = 0;
  for (const ffgl::Shader* s : quortest::PartPrograms(fx)) sum += s->LocationLookups();
  sum += fx.mainPass.Program(quor::MainPass::kFullVariant).LocationLookups();
  for (int v = 0; v < quor::MainPass::kFullVariant; ++v) sum += fx.mainPass.Program(v).LocationLookups();
  return sum;
}

void PrintTo(const SteadyCase& c, std::ostream* os) { *os << c.name; }

class PipelineSteadyState : public quortest::GLTest, public ::testing::WithParamInterface<SteadyCase> {};

TEST_P(PipelineSteadyState, NoCompileLookupOrAllocationAfterTheFirstFrame) {
  FxRig rig(64, 36);
  ASSERT_EQ(rig.initResult, ffgl::FF_SUCCESS);
  for (const auto& [name, value] : GetParam().settings) rig.Set(name, value);
  ASSERT_EQ(rig.Frame(0.1f), ffgl::FF_SUCCESS);

  const unsigned compiles = quor::SharedProgramCache::Instance().CompileCount();
  const unsigned lookups = LocationLookups(*rig.fx);
  long allocations = 0;
  // Enough frames for every warm-up counter to run out.
  for (int frame = 1; frame < 5; ++frame) {
    const FFResult result = rig.FrameWith(0.1f * static_cast<float>(frame), [&rig](ProcessOpenGLStruct* process) {
      t_allocations = 0;
      t_counting = true;
      const FFResult r = rig.fx->ProcessOpenGL(process);
      t_counting = false;
      return r;
    });
    allocations += t_allocations;
    ASSERT_EQ(result, ffgl::FF_SUCCESS);
  }
  // The configuration exercises what it names.
  EXPECT_EQ(static_cast<int>(rig.fx->LastFrame().route), static_cast<int>(GetParam().route));
  EXPECT_EQ(rig.fx->motion.Counters().revealActive, GetParam().reveal);

  EXPECT_EQ(quor::SharedProgramCache::Instance().CompileCount(), compiles);
  EXPECT_EQ(LocationLookups(*rig.fx), lookups);
  EXPECT_EQ(allocations, 0);
}

INSTANTIATE_TEST_SUITE_P(Pipeline, PipelineSteadyState, ::testing::ValuesIn(kSteadyCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Features switched on and off mid-show move the instance between main program variants
// without a compile or a location lookup, and every frame shows exactly what an instance
// started with that frame's setting shows (same input, same host clock). Inertia changes
// the physics it feeds, so an instance started without it has another history: it is
// flipped at the end, for the counts only. The driver may finish a program's code at its
// first draw (llvmpipe's code generator allocates then), so allocations are counted once
// every variant has been drawn.
class MainVariants : public quortest::GLTest {};

TEST_F(MainVariants, FlippingFeaturesMidRunMatchesAnInstanceStartedThatWay) {
  if (std::getenv("FX_DEMO_CLOCK") == nullptr) GTEST_SKIP() << "runs with FX_DEMO_CLOCK set";
  using Setting = std::vector<std::pair<const char*, float>>;
  const std::vector<Setting> settings = {
      {{"Studio_3D", 0.f}, {"Volume_3D", 0.f}},
      {{"Studio_3D", 1.f}, {"Volume_3D", 1.f}},
      {{"Studio_3D", 0.5f}, {"Volume_3D", 0.f}},
      {{"Studio_3D", 0.f}, {"Volume_3D", 0.7f}},
  };
  const int sequence[] = {0, 1, 2, 3, 0, 3, 1, 2};
  const int w = 96;
  const int h = 54;
  auto apply = [](FxRig& rig, const Setting& setting) {
    for (const auto& [name, value] : setting) rig.Set(name, value);
  };
  FxRig flipping(w, h);
  ASSERT_EQ(flipping.initResult, ffgl::FF_SUCCESS);
  std::vector<std::unique_ptr<FxRig>> started;
  for (const Setting& setting : settings) {
    started.push_back(std::make_unique<FxRig>(w, h));
    ASSERT_EQ(started.back()->initResult, ffgl::FF_SUCCESS);
    apply(*started.back(), setting);
  }
  const quorhost::BuiltInFigure source(w, h);
  quorhost::Image input(w, h);
  unsigned compiles = 0;
  unsigned lookups = 0;
  long allocations = 0;
  std::set<int> variants;
  auto counted = [&](int frame, bool countAllocations) {
    return flipping.FrameWith(0.1f * static_cast<float>(frame), [&](ProcessOpenGLStruct* process) {
      t_allocations = 0;
      t_counting = countAllocations;
      const FFResult r = flipping.fx->ProcessOpenGL(process);
      t_counting = false;
      allocations += t_allocations;
      return r;
    });
  };
  for (int frame = 0; frame < static_cast<int>(std::size(sequence)); ++frame) {
    SCOPED_TRACE("frame " + std::to_string(frame));
    source.render(frame * 4, &input);
    flipping.SetInput(input);
    apply(flipping, settings[static_cast<std::size_t>(sequence[frame])]);
    ASSERT_EQ(counted(frame, frame >= 4), ffgl::FF_SUCCESS);
    for (auto& rig : started) {
      rig->SetInput(input);
      ASSERT_EQ(rig->Frame(0.1f * static_cast<float>(frame)), ffgl::FF_SUCCESS);
    }
    if (frame == 0) {
      compiles = quor::SharedProgramCache::Instance().CompileCount();
      lookups = LocationLookups(*flipping.fx);
    }
    variants.insert(flipping.fx->mainPass.FrameVariant());
    const quorhost::Image expected = started[static_cast<std::size_t>(sequence[frame])]->Output();
    const quorhost::Image actual = flipping.Output();
    ASSERT_EQ(actual.rgba, expected.rgba) << "setting " << sequence[frame];
  }
  int flips = 0;
  for (float inertia : {0.f, 1.f, 0.f, 1.f}) {
    flipping.Set("Inertia", inertia);
    ASSERT_EQ(counted(1, ++flips > 2), ffgl::FF_SUCCESS);
    variants.insert(flipping.fx->mainPass.FrameVariant());
  }
  EXPECT_EQ(variants.size(), 5u) << "each setting draws with its own variant";
  EXPECT_EQ(quor::SharedProgramCache::Instance().CompileCount(), compiles);
  EXPECT_EQ(LocationLookups(*flipping.fx), lookups);
  EXPECT_EQ(allocations, 0);
}

// The counter sees the allocations it is meant to see.
TEST(PipelineAllocationCounter, CountsOnThisThread) {
  t_allocations = 0;
  t_counting = true;
  auto* p = new std::string(100, 'x');
  t_counting = false;
  delete p;
  EXPECT_GE(t_allocations, 1);
}

}  // namespace
