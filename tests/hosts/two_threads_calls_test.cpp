// Two host threads that meet inside one call of the plug-in: an instance removed while another
// thread is inside a frame or a parameter change of it, the library deinitialised while another
// thread makes an instance, parameters, time, beat and size set while another thread's frames
// read them. The
// plug-in is "held calls" (tests/plugins), whose calls a test can hold open, so that each
// meeting happens on every run instead of once in a long night. CI runs these under
// ThreadSanitizer too (their names start with TwoThreads).
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "ffgl/FFGL.h"
#include "host/lib/LoadedPlugin.h"
#include "host/lib/GLContext.h"
#include "host/lib/PluginLibrary.h"
#include "tests/plugins/held_calls.h"
#include "tests/support/GLTestContext.h"

namespace {

using namespace ffgl;
using quorhost::GLContext;
using quorhost::PluginLibrary;
using quortest::HeldCallsControl;

// A wait that only ends early when something is wrong: the call it waits for cannot end
// before the test lets the held call go, unless the plug-in failed to make it wait.
constexpr auto kLongerThanAnyCall = std::chrono::milliseconds(500);
constexpr int kHoldArrives = 10000;  // milliseconds

std::string HeldCallsPath() {
  const std::string path = quortest::GLTestContext::TestPluginPath("held_calls");
  if (!path.empty()) return path;
  // The ThreadSanitizer pass starts this binary without the test environment: the test
  // plug-ins are built beside it.
  char exe[4096] = {};
  const ssize_t length = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (length <= 0) return "";
  const std::string self(exe, static_cast<std::size_t>(length));
  return self.substr(0, self.rfind('/')) + "/plugins/held_calls.so";
}

const HeldCallsControl* Control(const std::string& path) {
  // The library is loaded already (by the host side); this only finds it again.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
  if (handle == nullptr) return nullptr;
  const auto entry = reinterpret_cast<quortest::HeldCallsEntry>(dlsym(handle, quortest::kHeldCallsEntry));
  const HeldCallsControl* control = entry != nullptr ? entry() : nullptr;
  dlclose(handle);  // drops only the reference taken here
  return control;
}

FFUInt32 SetParameter(const PluginLibrary& library, FFInstanceID id, FFUInt32 index, float value) {
  SetParameterStruct set{};
  set.ParameterNumber = index;
  set.NewParameterValue.PointerValue = nullptr;
  std::memcpy(&set.NewParameterValue.UIntValue, &value, sizeof value);
  return library.callPointer(FF_SET_PARAMETER, &set, id).UIntValue;
}

FFUInt32 Frame(const PluginLibrary& library, FFInstanceID id) {
  ProcessOpenGLStruct frame{0, nullptr, 0};
  return library.callPointer(FF_PROCESS_OPENGL, &frame, id).UIntValue;
}

float GetParameter(const PluginLibrary& library, FFInstanceID id, FFUInt32 index) {
  const FFUInt32 bits = library.callUInt(FF_GET_PARAMETER, index, id).UIntValue;
  float value = 0.f;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// The plug-in loaded as a host loads it, its control table, and a context for its instances.
// (Not a fixture: the suite shares its name with the two-context test, whose tests are plain.)
class Rig {
 public:
  Rig() : path_(HeldCallsPath()), plugin_(path_), control_(Control(path_)) {}

  const HeldCallsControl* control() const { return control_; }
  const PluginLibrary& library() const { return plugin_.library(); }
  const GLContext& context() const { return context_; }
  const std::string& path() const { return path_; }

  // An instance of the context, made on this thread; no context is current afterwards.
  FFInstanceID Make() const {
    context_.makeCurrent();
    const FFGLViewportStruct viewport{0, 0, 16, 16};
    const FFMixed made = library().callPointer(FF_INSTANTIATE_GL, &viewport);
    GLContext::releaseCurrent();
    return PluginLibrary::FailedPointer(made) ? nullptr : made.PointerValue;
  }
  FFUInt32 Remove(FFInstanceID id) const {
    context_.makeCurrent();
    const FFUInt32 result = library().callUInt(FF_DEINSTANTIATE_GL, 0, id).UIntValue;
    GLContext::releaseCurrent();
    return result;
  }

 private:
  std::string path_;
  quorhost::LoadedPlugin plugin_;
  const HeldCallsControl* control_;
  GLContext context_;
};

// Before: the removal deleted the instance under the other thread's call, which then went on
// in freed memory. After: the removal waits for the call to leave; later calls on the id fail.
TEST(TwoThreads, RemovingAnInstanceWaitsForTheCallInsideIt) {
  const Rig rig;
  const HeldCallsControl* control = rig.control();
  ASSERT_NE(control, nullptr) << "the held-calls plug-in at \"" << rig.path() << "\" answers no control table";
  const PluginLibrary& library = rig.library();
  struct HeldCall {
    const char* name;
    int point;
  };
  for (const HeldCall& held : {HeldCall{"PROCESS_OPENGL", quortest::kHoldFrame},
                               HeldCall{"SET_PARAMETER", quortest::kHoldSetParameter}}) {
    SCOPED_TRACE(held.name);
    const FFInstanceID id = rig.Make();
    ASSERT_NE(id, nullptr);
    const int destroyedBefore = control->destroyedInTheirCall();
    control->arm(held.point);
    auto inside = std::async(std::launch::async, [&] {
      if (held.point == quortest::kHoldSetParameter) return SetParameter(library, id, 0, 0.5f);
      rig.context().makeCurrent();  // a frame is drawn in its own context
      const FFUInt32 result = Frame(library, id);
      GLContext::releaseCurrent();
      return result;
    });
    ASSERT_TRUE(control->waitUntilHeld(kHoldArrives)) << held.name << " never arrived";

    // Removed with no context current, as a host's control thread would.
    auto removal =
        std::async(std::launch::async, [&] { return library.callUInt(FF_DEINSTANTIATE_GL, 0, id).UIntValue; });
    const bool removedUnderTheCall = removal.wait_for(kLongerThanAnyCall) == std::future_status::ready;
    control->release();
    EXPECT_EQ(inside.get(), FF_SUCCESS);
    EXPECT_EQ(removal.get(), FF_SUCCESS);

    EXPECT_FALSE(removedUnderTheCall) << "the removal returned while the call was inside the instance";
    EXPECT_EQ(control->destroyedInTheirCall(), destroyedBefore) << "the instance was deleted under its own call";
    EXPECT_EQ(Frame(library, id), FF_FAIL) << "a frame of the removed instance";
    EXPECT_EQ(SetParameter(library, id, 0, 0.5f), FF_FAIL) << "a parameter of the removed instance";
  }
}

// Before: DEINITIALISE freed the info instance while the other thread's INSTANTIATE_GL was
// about to read its defaults from it. After: the making keeps it until it is done.
TEST(TwoThreads, DeinitialisingWhileAnInstanceIsMadeLeavesItsDefaultsReadable) {
  const Rig rig;
  const HeldCallsControl* control = rig.control();
  ASSERT_NE(control, nullptr) << "the held-calls plug-in at \"" << rig.path() << "\" answers no control table";
  const PluginLibrary& library = rig.library();
  control->arm(quortest::kHoldConstruction);
  auto making = std::async(std::launch::async, [&] { return rig.Make(); });
  ASSERT_TRUE(control->waitUntilHeld(kHoldArrives)) << "INSTANTIATE_GL never arrived";
  EXPECT_EQ(library.callUInt(FF_DEINITIALISE, 0).UIntValue, FF_SUCCESS);
  const int freedUnderTheMaking = control->infoDestroyedWhileMaking();
  control->release();
  const FFInstanceID id = making.get();

  EXPECT_EQ(freedUnderTheMaking, 0) << "the info instance was deleted while an instance was made from it";
  ASSERT_NE(id, nullptr);
  EXPECT_EQ(GetParameter(library, id, 0), 0.25f) << "the default of Level";
  EXPECT_EQ(GetParameter(library, id, 1), 0.75f) << "the default of Gain";
  EXPECT_EQ(rig.Remove(id), FF_SUCCESS);
  EXPECT_EQ(library.callUInt(FF_INITIALISE_V2, 0).UIntValue, FF_SUCCESS);  // for the host's own DEINITIALISE
}

// A host's control thread sets parameters, the time, the beat and the output size while its
// output thread draws: each frame reads them. ThreadSanitizer sees a fault at once (values
// written and read at once); here, frames must read a viewport whole (the control thread only
// ever sets squares), and the last parameter value set must be the one the instance answers.
TEST(TwoThreads, HostCallsWhileFramesReadWhatTheySet) {
  const Rig rig;
  const HeldCallsControl* control = rig.control();
  ASSERT_NE(control, nullptr) << "the held-calls plug-in at \"" << rig.path() << "\" answers no control table";
  const PluginLibrary& library = rig.library();
  struct HostCall {
    const char* name;
    FFUInt32 (*call)(const PluginLibrary& library, FFInstanceID id, int change);
  };
  const HostCall calls[] = {
      {"SET_PARAMETER",
       [](const PluginLibrary& l, FFInstanceID id, int change) {
         return SetParameter(l, id, change % 2, static_cast<float>(change % 100) / 100.f);
       }},
      {"SET_TIME",
       [](const PluginLibrary& l, FFInstanceID id, int change) {
         const double time = change * 16.7;
         return l.callPointer(FF_SET_TIME, &time, id).UIntValue;
       }},
      {"SET_BEATINFO",
       [](const PluginLibrary& l, FFInstanceID id, int change) {
         const SetBeatinfoStruct beat{120.f + static_cast<float>(change % 7), static_cast<float>(change % 4) / 4.f};
         return l.callPointer(FF_SET_BEATINFO, &beat, id).UIntValue;
       }},
      {"RESIZE",
       [](const PluginLibrary& l, FFInstanceID id, int change) {
         const FFUInt32 side = 16u + static_cast<FFUInt32>(change % 64);
         const FFGLViewportStruct viewport{0, 0, side, side};
         return l.callPointer(FF_RESIZE, &viewport, id).UIntValue;
       }},
  };
  for (const HostCall& host : calls) {
    SCOPED_TRACE(host.name);
    const FFInstanceID id = rig.Make();
    ASSERT_NE(id, nullptr);
    const int tornBefore = control->tornViewports();
    constexpr int kFrames = 400;
    std::atomic<bool> drawing{false};
    auto frames = std::async(std::launch::async, [&] {
      rig.context().makeCurrent();
      int failed = 0;
      for (int i = 0; i < kFrames; ++i) {
        failed += Frame(library, id) != FF_SUCCESS;
        drawing = true;
      }
      GLContext::releaseCurrent();
      return failed;
    });
    while (!drawing) std::this_thread::yield();
    // Changes for as long as the frames go on, so that the two meet.
    int changes = 0, failed = 0;
    while (frames.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      failed += host.call(library, id, changes) != FF_SUCCESS;
      ++changes;
    }
    EXPECT_EQ(frames.get(), 0) << "frames that failed";
    EXPECT_EQ(failed, 0) << "calls that failed, of " << changes;
    EXPECT_EQ(control->tornViewports(), tornBefore) << "frames that read half of a resize";
    EXPECT_EQ(SetParameter(library, id, 1, 0.125f), FF_SUCCESS);
    EXPECT_EQ(GetParameter(library, id, 1), 0.125f);
    EXPECT_EQ(rig.Remove(id), FF_SUCCESS);
  }
}

}  // namespace
