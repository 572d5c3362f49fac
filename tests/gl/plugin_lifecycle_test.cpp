// The plug-in loaded like a host loads it, through plugMain: instance lifetime, frames,
// bad calls with a context current, and the GL state contract after every call.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "ffgl/FFGL.h"
#include "host/lib/BuiltInFigure.h"
#include "host/lib/FFGLInstance.h"
#include "host/lib/HostFramebuffer.h"
#include "host/lib/InputTexture.h"
#include "host/lib/PluginLibrary.h"
#include "plugin/Wexa_Plixet.h"
#include "tests/support/GLStateAssert.h"
#include "tests/support/GLTestContext.h"

namespace {

using namespace ffgl;
using quorhost::PluginLibrary;

// Each test gets its own load of the plug-in, initialised before the body and deinitialised after
// it, so no instance or library state passes from one test to the next. The tests talk to the
// plug-in through callUInt and callPointer: plain numbers go through the first, structs by address
// through the second.
class PluginLifecycle : public quortest::GLTest {
 protected:
  void SetUp() override {
    GLTest::SetUp();
    library_ = std::make_unique<PluginLibrary>(quortest::GLTestContext::PluginPath());
    // A fatal failure here makes gtest skip the test body, but TearDown still runs, so library_
    // has to be set before this line.
    ASSERT_EQ(library_->callUInt(FF_INITIALISE_V2, 0).UIntValue, FF_SUCCESS);
  }
  void TearDown() override {
    // Deinitialising needs the library still loaded, so it comes before the reset that destroys
    // the loader object.
    EXPECT_EQ(library_->callUInt(FF_DEINITIALISE, 0).UIntValue, FF_SUCCESS);
    library_.reset();
  }
  std::unique_ptr<PluginLibrary> library_;
};

FFGLViewportStruct Viewport(int w, int h) {
  // The casts are required: int to unsigned inside braces is a narrowing conversion and would not
  // compile.
  return FFGLViewportStruct{0, 0, static_cast<FFGLuint>(w), static_cast<FFGLuint>(h)};
}

TEST_F(PluginLifecycle, FramesLeaveTheHostStateClean) {
  quorhost::HostFramebuffer target(64, 36);
  target.bind();
  const auto check = quorhost::GLStateCheck::For(target);
  const FFGLViewportStruct viewport = target.viewport();

  const FFMixed made = library_->callPointer(FF_INSTANTIATE_GL, &viewport);
  // A pointer call reports failure inside the pointer value itself, so the result is tested before
  // it is used as an instance id.
  ASSERT_FALSE(PluginLibrary::FailedPointer(made));
  EXPECT_GL_CLEAN(check, "INSTANTIATE_GL");
  const FFInstanceID id = made.PointerValue;

  quorhost::BuiltInFigure source(64, 36);
  quorhost::Image picture;
  quorhost::InputTexture input(64, 36);
  FFGLTextureStruct texture = input.ffgl();
  FFGLTextureStruct* inputs[1] = {&texture};
  // The struct reaches the texture through inputs, so texture and inputs must outlive the last
  // call that passes process, including the refused one after the release.
  ProcessOpenGLStruct process{1, inputs, target.framebuffer()};
  for (int frame = 0; frame < 3; ++frame) {
    source.render(frame, &picture);
    input.upload(picture);
    target.bind();
    // Time and beat are set ahead of the draw so that the frame can use them. The three frames
    // pass 0, 1/60 and 2/60; dividing by 60 instead of 60.0 would give 0 each time.
    double time = frame / 60.0;
    EXPECT_EQ(library_->callPointer(FF_SET_TIME, &time, id).UIntValue, FF_SUCCESS);
    SetBeatinfoStruct beat{120.f, 0.1f * frame};
    EXPECT_EQ(library_->callPointer(FF_SET_BEATINFO, &beat, id).UIntValue, FF_SUCCESS);
    EXPECT_EQ(library_->callPointer(FF_PROCESS_OPENGL, &process, id).UIntValue, FF_SUCCESS);
    EXPECT_GL_CLEAN(check, "PROCESS_OPENGL");
  }
  // The picture arrived: the default single set covers the centre of the frame with an opaque cabinet.
  const quorhost::Image out = target.readRGBA8();
  EXPECT_EQ(out.pixel(32, 18)[3], 255);

  SetParameterStruct set{static_cast<FFUInt32>(quor::kPlixetLayout.IndexOf("Mode")), {}};
  // The value is a union, and the copy below fills only four bytes of it. Nulling the pointer
  // member first leaves no indeterminate bytes where pointers are wider.
  set.NewParameterValue.PointerValue = nullptr;
  const float wall = 1.f;
  // The float travels as its bit pattern: 1.f goes over as 0x3F800000. Plain assignment to
  // UIntValue would convert it to the integer 1, which reads back as a tiny denormal rather than
  // 1.
  std::memcpy(&set.NewParameterValue.UIntValue, &wall, 4);
  EXPECT_EQ(library_->callPointer(FF_SET_PARAMETER, &set, id).UIntValue, FF_SUCCESS);
  float stored = 0.f;
  const FFUInt32 bits = library_->callUInt(FF_GET_PARAMETER, set.ParameterNumber, id).UIntValue;
  std::memcpy(&stored, &bits, 4);
  EXPECT_EQ(stored, 1.f);

  // No frame follows the resize, so what is checked is that the call is accepted and that the
  // instance can still be released after it.
  const FFGLViewportStruct bigger = Viewport(80, 45);
  EXPECT_EQ(library_->callPointer(FF_RESIZE, &bigger, id).UIntValue, FF_SUCCESS);
  EXPECT_EQ(library_->callUInt(FF_DEINSTANTIATE_GL, 0, id).UIntValue, FF_SUCCESS);
  EXPECT_GL_CLEAN(check, "DEINSTANTIATE_GL");
  // The id is dead now: every instance call refuses it instead of touching freed memory.
  EXPECT_EQ(library_->callPointer(FF_PROCESS_OPENGL, &process, id).UIntValue, FF_FAIL);
  EXPECT_EQ(library_->callUInt(FF_DEINSTANTIATE_GL, 0, id).UIntValue, FF_FAIL);
}

TEST_F(PluginLifecycle, BadCallsFailAndChangeNothing) {
  quorhost::HostFramebuffer target(32, 18);
  target.bind();
  // Three different colour values make a stray clear or a swapped channel show up in the
  // comparison with the read-back below.
  target.clear(0.25f, 0.5f, 0.75f, 1.f);
  const auto check = quorhost::GLStateCheck::For(target);
  const quorhost::Image before = target.readRGBA8();

  EXPECT_EQ(library_->callPointer(FF_INSTANTIATE_GL, nullptr).UIntValue, FF_FAIL);
  EXPECT_GL_CLEAN(check, "INSTANTIATE_GL without a viewport");

  const FFGLViewportStruct viewport = target.viewport();
  const FFInstanceID id = library_->callPointer(FF_INSTANTIATE_GL, &viewport).PointerValue;
  ASSERT_NE(id, nullptr);
  // Failure can arrive as a null pointer or as FF_FAIL cast to a pointer; both are ruled out
  // before the id is used.
  ASSERT_NE(id, reinterpret_cast<FFInstanceID>(static_cast<std::uintptr_t>(FF_FAIL)));

  // Each case spoils one argument and keeps the others valid, so a refusal can be traced to that
  // argument. The null list still claims one texture, so the count alone does not give it away.
  struct ProcessCase {
    const char* what;
    FFUInt32 count;
    bool nullList;
    bool nullEntry;
    FFGLuint handle;
  };
  quorhost::InputTexture input(32, 18);
  const ProcessCase cases[] = {
      {"no input texture", 0, false, false, input.handle()},
      {"null texture list", 1, true, false, input.handle()},
      {"null texture entry", 1, false, true, input.handle()},
      {"texture name 0", 1, false, false, 0},
  };
  for (const ProcessCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The descriptor is rebuilt on each turn, so a handle spoiled by one case does not reach the
    // next.
    FFGLTextureStruct texture = input.ffgl();
    texture.Handle = c.handle;
    FFGLTextureStruct* inputs[1] = {c.nullEntry ? nullptr : &texture};
    ProcessOpenGLStruct process{c.count, c.nullList ? nullptr : inputs, target.framebuffer()};
    EXPECT_EQ(library_->callPointer(FF_PROCESS_OPENGL, &process, id).UIntValue, FF_FAIL);
    EXPECT_GL_CLEAN(check, c.what);
    EXPECT_EQ(target.readRGBA8().rgba, before.rgba);  // the host's picture is untouched
  }
  EXPECT_EQ(library_->callPointer(FF_PROCESS_OPENGL, nullptr, id).UIntValue, FF_FAIL);
  EXPECT_EQ(library_->callPointer(FF_SET_PARAMETER, nullptr, id).UIntValue, FF_FAIL);
  // Parameter numbers start at 0, so the count itself is the first number out of range.
  SetParameterStruct past{quor::kPlixetLayout.Count(), {}};
  EXPECT_EQ(library_->callPointer(FF_SET_PARAMETER, &past, id).UIntValue, FF_FAIL);
  // Not 0.0, which a host would take for a value.
  const FFUInt32 parameters = library_->callUInt(FF_GET_NUM_PARAMETERS, 0).UIntValue;
  EXPECT_EQ(library_->callUInt(FF_GET_PARAMETER, parameters, id).UIntValue, FF_FAIL);
  EXPECT_EQ(library_->callPointer(FF_SET_BEATINFO, nullptr, id).UIntValue, FF_FAIL);
  EXPECT_EQ(library_->callPointer(FF_RESIZE, nullptr, id).UIntValue, FF_FAIL);
  // The effect has a single input: slot 0 is reported in use and slot 1 is refused.
  EXPECT_EQ(library_->callUInt(FF_GET_INPUT_STATUS, 0, id).UIntValue, FF_INPUT_INUSE);
  EXPECT_EQ(library_->callUInt(FF_GET_INPUT_STATUS, 1, id).UIntValue, FF_FAIL);
  EXPECT_EQ(library_->callUInt(0xABCDu, 0, id).UIntValue, FF_FAIL);
  // The release succeeding shows that the refused calls left the instance alive and its id valid.
  EXPECT_EQ(library_->callUInt(FF_DEINSTANTIATE_GL, 0, id).UIntValue, FF_SUCCESS);
  EXPECT_GL_CLEAN(check, "DEINSTANTIATE_GL");
}

// A host's viewport claim is only a claim: the frame buffer it binds is what gets drawn. Claims
// of absurd size or aspect (a fuzzed host once asked for 47 x 2^31 and crashed the driver with
// the analysis fields sized from it) still give a clean frame or a clean failure.
TEST_F(PluginLifecycle, AbsurdViewportClaimsAreSurvived) {
  quorhost::HostFramebuffer target(32, 18);
  quorhost::InputTexture input(32, 18);
  FFGLTextureStruct texture = input.ffgl();
  FFGLTextureStruct* inputs[1] = {&texture};
  ProcessOpenGLStruct process{1, inputs, target.framebuffer()};
  // Built directly because Viewport takes ints, which cannot hold these sizes. With a field height
  // of 480 x h / w, 47 x 2^31 would ask for about 2.2 x 10^10 rows, 0 x 0 would divide by zero,
  // and the very wide claim would round to 0 rows.
  const FFGLViewportStruct claims[] = {
      {0, 3, 47, 0x80000000u}, {0, 0, 0xFFFFFFFFu, 1}, {0, 0, 0, 0}, {0, 0, 1, 0xFFFFFFFFu}};
  for (const FFGLViewportStruct& claim : claims) {
    SCOPED_TRACE(testing::Message() << claim.width << " x " << claim.height);
    target.bind();
    const auto check = quorhost::GLStateCheck::For(target);
    const FFMixed made = library_->callPointer(FF_INSTANTIATE_GL, &claim);
    EXPECT_GL_CLEAN(check, "INSTANTIATE_GL");
    // Refusing the claim is an accepted outcome, and it leaves no id to draw with or release.
    if (PluginLibrary::FailedPointer(made)) continue;
    for (int frame = 0; frame < 2; ++frame) {
      // The result is dropped on purpose, since the frame may succeed or fail; only the GL state
      // it leaves is checked. The second frame runs on whatever the first one left in the
      // instance.
      library_->callPointer(FF_PROCESS_OPENGL, &process, made.PointerValue);
      EXPECT_GL_CLEAN(check, "PROCESS_OPENGL");
    }
    // Once an instance was made, its release has to succeed even if its frames failed.
    EXPECT_EQ(library_->callUInt(FF_DEINSTANTIATE_GL, 0, made.PointerValue).UIntValue, FF_SUCCESS);
  }
}

}  // namespace
