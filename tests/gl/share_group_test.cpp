// A host whose contexts share their objects (an output context beside the group's root, where
// it uploads and previews), which removes an instance with the root current, destroys the
// output context and makes a new one of the group that the driver gives the old handle. The new
// context's own frame buffers and vertex arrays must survive everything the old instances do,
// their frames must fail cleanly, and what they shared must be freed, not left in the group.
// Also a host that destroys an output context with nothing waiting there (the instance never
// removed) and goes on calling the instance in the successor behind the old handle.
//
// Drivers do give a new context a destroyed one's handle, but not on demand, so the handle is
// handed on by standing in for the platform's query of the current context. That reaches the
// plug-in's own copy of the host-facing layer only, so the plug-in is driven here through its
// dispatcher, in this process, exactly as its plugMain drives it.
#include <EGL/egl.h>
#include <gtest/gtest.h>

#include <GL/glew.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "ffgl/ContextIdentity.h"
#include "ffgl/Dispatch.h"
#include "ffgl/Platform.h"
#include "host/lib/HostFramebuffer.h"
#include "host/lib/InputTexture.h"
#include "host/lib/BuiltInFigure.h"
#include "plugin/Wexa_Plixet.h"
#include "tests/support/GLStateAssert.h"
#include "tests/support/GLTestContext.h"

namespace {

using namespace ffgl;

FFMixed Call(FFUInt32 code, FFMixed input, FFInstanceID id = nullptr) {
  return Dispatch(quor::PlixetRegistration(), code, input, id);
}
FFMixed U(FFUInt32 value) {
  FFMixed m;
  m.PointerValue = nullptr;
  m.UIntValue = value;
  return m;
}
FFMixed P(const void* pointer) {
  FFMixed m;
  m.PointerValue = const_cast<void*>(pointer);
  return m;
}

FFUInt32 ParamIndex(const char* name) {
  const FFUInt32 count = Call(FF_GET_NUM_PARAMETERS, U(0)).UIntValue;
  for (FFUInt32 i = 0; i < count; ++i) {
    const auto* text = static_cast<const char*>(Call(FF_GET_PARAMETER_NAME, U(i)).PointerValue);
    if (text != nullptr && std::strncmp(text, name, 16) == 0) return i;
  }
  return FF_FAIL;
}

FFInstanceID Make(const quorhost::HostFramebuffer& target, bool debris) {
  const FFGLViewportStruct viewport = target.viewport();
  const FFInstanceID id = Call(FF_INSTANTIATE_GL, P(&viewport)).PointerValue;
  if (id != nullptr && debris) {
    SetParameterStruct set{ParamIndex("Debris"), {}};
    set.NewParameterValue.PointerValue = nullptr;
    const float on = 1.f;
    std::memcpy(&set.NewParameterValue.UIntValue, &on, sizeof on);
    Call(FF_SET_PARAMETER, P(&set), id);
  }
  return id;
}

FFUInt32 Frame(FFInstanceID id, const quorhost::HostFramebuffer& target, const quorhost::InputTexture& input) {
  target.bind();
  FFGLTextureStruct texture = input.ffgl();
  FFGLTextureStruct* inputs[1] = {&texture};
  ProcessOpenGLStruct frame{1, inputs, target.framebuffer()};
  return Call(FF_PROCESS_OPENGL, P(&frame), id).UIntValue;
}

// An instance made in the current context that has drawn two frames there; null when refused.
FFInstanceID MadeAndDrawn(const quorhost::HostFramebuffer& target, const quorhost::InputTexture& input, bool debris) {
  const FFInstanceID id = Make(target, debris);
  for (int frame = 0; id != nullptr && frame < 2; ++frame) EXPECT_EQ(Frame(id, target, input), FF_SUCCESS);
  return id;
}

FFUInt32 Remove(FFInstanceID id) { return Call(FF_DEINSTANTIATE_GL, U(0), id).UIntValue; }

// Names of the current context, by kind (names are small integers handed out from 1; a
// thousand cover everything a test makes). Shareable kinds are what the whole group sees.
std::vector<std::string> Objects(bool shareable) {
  std::vector<std::string> live;
  for (GLuint name = 1; name < 1024; ++name) {
    if (shareable) {
      if (glIsTexture(name)) live.push_back("texture " + std::to_string(name));
      if (glIsBuffer(name)) live.push_back("buffer " + std::to_string(name));
      if (glIsProgram(name)) live.push_back("program " + std::to_string(name));
    } else {
      if (glIsFramebuffer(name)) live.push_back("frame buffer " + std::to_string(name));
      if (glIsVertexArray(name)) live.push_back("vertex array " + std::to_string(name));
      if (glIsQuery(name)) live.push_back("query " + std::to_string(name));
    }
  }
  return live;
}

std::string Join(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& item : items) out += (out.empty() ? "" : ", ") + item;
  return out;
}

// Of `expected`, those missing from the current context.
std::string Missing(const std::vector<std::string>& expected, bool shareable) {
  const std::vector<std::string> now = Objects(shareable);
  std::vector<std::string> missing;
  for (const std::string& item : expected) {
    if (std::find(now.begin(), now.end(), item) == now.end()) missing.push_back(item);
  }
  return Join(missing);
}

// While it lives, the context current as `successor` reads as `handle`.
class HandHandleOn {
 public:
  HandHandleOn(void* handle, void* successor) {
    handle_ = handle;
    successor_ = successor;
    platform::SetCurrentGLContextQueryForTesting(&Query);
  }
  ~HandHandleOn() { platform::SetCurrentGLContextQueryForTesting(nullptr); }
  HandHandleOn(const HandHandleOn&) = delete;
  HandHandleOn& operator=(const HandHandleOn&) = delete;

 private:
  static void* Query() {
    void* current = eglGetCurrentContext();
    return current == successor_ ? handle_ : current;
  }
  static inline void* handle_ = nullptr;
  static inline void* successor_ = nullptr;
};

// The host's own frame buffers, vertex arrays and textures in a new context: the first names
// of each kind, the very names the old context's objects had.
class HostsOwnObjects {
 public:
  HostsOwnObjects() : framebuffers_(kCount), vertexArrays_(kCount), textures_(kCount) {
    glGenFramebuffers(kCount, framebuffers_.data());
    glGenVertexArrays(kCount, vertexArrays_.data());
    glGenTextures(kCount, textures_.data());
    for (int i = 0; i < kCount; ++i) {
      glBindFramebuffer(GL_FRAMEBUFFER, framebuffers_[i]);
      glBindVertexArray(vertexArrays_[i]);
      glBindTexture(GL_TEXTURE_2D, textures_[i]);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glBindVertexArray(0);
    glBindTexture(GL_TEXTURE_2D, 0);
  }
  // With their context current.
  void Release() {
    glDeleteFramebuffers(kCount, framebuffers_.data());
    glDeleteVertexArrays(kCount, vertexArrays_.data());
    glDeleteTextures(kCount, textures_.data());
  }

 private:
  static constexpr int kCount = 64;
  std::vector<GLuint> framebuffers_, vertexArrays_, textures_;
};

// A new context of the host's, current as the successor of `handle`: the host's own objects
// under the old names, its frame buffer cleared to a colour and its input.
struct Successor {
  Successor(void* handle, const quorhost::Image& picture)
      : handOn(handle, eglGetCurrentContext()), target(picture.width, picture.height),
        input(picture.width, picture.height) {
    input.upload(picture);
    target.clear(0.25f, 0.5f, 0.75f, 1.f);
    hostsPicture = target.readRGBA8();
  }
  // A frame of an instance of the destroyed context: refused, nothing drawn, no GL error or
  // state of ours left.
  void ExpectRefusedFrame(FFInstanceID id) const {
    const auto check = quorhost::GLStateCheck::For(target);
    EXPECT_EQ(Frame(id, target, input), FF_FAIL) << "a frame of an instance of the destroyed context";
    EXPECT_GL_CLEAN(check, "the old instance's frame");
    EXPECT_TRUE(target.readRGBA8().rgba == hostsPicture.rgba) << "the old instance's frame drew";
  }
  void Release() {
    target.release();
    input.release();
    objects.Release();
  }

  const HandHandleOn handOn;
  HostsOwnObjects objects;
  quorhost::HostFramebuffer target;
  quorhost::InputTexture input;
  quorhost::Image hostsPicture;
};

class ShareGroup : public quortest::GLTest {};

TEST_F(ShareGroup, ANewContextBehindAnOldHandleKeepsItsObjectsAndOldInstancesFailCleanly) {
  const quortest::GLTestContext& root = quortest::GLTestContext::Get();
  const std::vector<std::string> groupBefore = Objects(true);
  const std::size_t waitingBefore = DeferredDeletionCount();
  constexpr int kW = 32, kH = 18;
  quorhost::BuiltInFigure source(kW, kH);
  quorhost::Image picture;
  source.render(0, &picture);

  // The output context: one instance stays, one leaves while the root is current.
  auto output = root.createContext(true);
  output->makeCurrent();
  void* outputHandle = eglGetCurrentContext();
  const ContextId outputId = ActiveContextId();
  FFInstanceID staying = nullptr;
  FFInstanceID leaving = nullptr;
  std::vector<std::string> groupWithStaying;
  {
    quorhost::HostFramebuffer target(kW, kH);
    quorhost::InputTexture input(kW, kH);
    input.upload(picture);
    staying = MadeAndDrawn(target, input, false);
    ASSERT_NE(staying, nullptr);
    root.makeCurrent();
    for (const std::string& item : Objects(true)) {
      // What the group keeps of the output context once the host's own objects are gone.
      const bool hosts = item == "texture " + std::to_string(target.texture()) ||
                         item == "texture " + std::to_string(input.handle());
      if (!hosts) groupWithStaying.push_back(item);
    }
    output->makeCurrent();
    leaving = MadeAndDrawn(target, input, true);
    ASSERT_NE(leaving, nullptr);
  }  // the host's own objects of the output context go while it is current

  root.makeCurrent();
  ASSERT_NE(Join(Objects(true)), Join(groupWithStaying)) << "the leaving instance made nothing of its own";
  EXPECT_EQ(Remove(leaving), FF_SUCCESS);
  // Before: they waited for the output context, which the host then destroyed, so they stayed
  // in the group for the whole show.
  EXPECT_EQ(Join(Objects(true)), Join(groupWithStaying)) << "textures, buffers or programs of the removed instance";
  EXPECT_TRUE(HasDeferredDeletions(outputId)) << "its frame buffers and vertex arrays wait for their own context";

  output.reset();
  auto successor = root.createContext(true);
  successor->makeCurrent();
  Successor scene(outputHandle, picture);
  const quorhost::HostFramebuffer& target = scene.target;
  const quorhost::InputTexture& input = scene.input;
  const std::vector<std::string> hostsOwn = Objects(false);
  const auto check = quorhost::GLStateCheck::For(target);

  // Before: the frame took the new context for the old one (the group's marker is visible in
  // both), deleted the names the leaving instance had filed (the host's objects now) and drew
  // with its own stale names.
  scene.ExpectRefusedFrame(staying);
  EXPECT_EQ(Missing(hostsOwn, false), "") << "the new context's objects deleted by the old instance's frame";
  EXPECT_FALSE(HasDeferredDeletions(outputId)) << "names of a context known to be gone still wait";

  const FFInstanceID fresh = Make(target, false);
  ASSERT_NE(fresh, nullptr);
  EXPECT_GL_CLEAN(check, "INSTANTIATE_GL");
  EXPECT_EQ(Missing(hostsOwn, false), "") << "the new context's objects deleted by a new instance";
  for (int frame = 0; frame < 2; ++frame) {
    EXPECT_EQ(Frame(fresh, target, input), FF_SUCCESS);
    EXPECT_GL_CLEAN(check, "a new instance's frame");
  }
  EXPECT_EQ(Frame(staying, target, input), FF_FAIL) << "a frame of an instance of the destroyed context";

  EXPECT_EQ(Remove(staying), FF_SUCCESS);
  EXPECT_GL_CLEAN(check, "removing the old instance");
  EXPECT_EQ(Missing(hostsOwn, false), "") << "the new context's objects deleted by removing the old instance";
  EXPECT_EQ(DeferredDeletionCount(), waitingBefore) << "names left waiting for a context that is gone";
  EXPECT_EQ(Remove(fresh), FF_SUCCESS);
  EXPECT_EQ(Join(Objects(false)), Join(hostsOwn)) << "left in the new context";

  scene.Release();
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  root.makeCurrent();
  EXPECT_EQ(Join(Objects(true)), Join(groupBefore)) << "left in the share group";
}

// The host closes an output window without removing the instance first, and the driver gives
// the next context the old handle. Nothing of the old context waits to be deleted, so the frame
// has no reason to look at the context but its own. Before: it answered FF_SUCCESS, drew with
// its frame buffer and vertex array names (the host's objects in the new context) and left the
// host's frame buffer as it was; its removal then left a marker vertex array and buffer of ours
// in a context where no instance lived.
TEST_F(ShareGroup, AnInstanceWhoseContextWasDestroyedFailsInTheSuccessorBehindItsHandle) {
  const quortest::GLTestContext& root = quortest::GLTestContext::Get();
  constexpr int kW = 32, kH = 18;
  quorhost::BuiltInFigure source(kW, kH);
  quorhost::Image picture;
  source.render(0, &picture);
  struct Case {
    const char* name;
    bool shared;
  };
  for (const Case& c : {Case{"an unshared context", false}, Case{"a context of the group", true}}) {
    SCOPED_TRACE(c.name);
    auto output = root.createContext(c.shared);
    output->makeCurrent();
    void* outputHandle = eglGetCurrentContext();
    FFInstanceID old = nullptr;
    {
      quorhost::HostFramebuffer target(kW, kH);
      quorhost::InputTexture input(kW, kH);
      input.upload(picture);
      old = MadeAndDrawn(target, input, false);
      ASSERT_NE(old, nullptr);
    }
    root.makeCurrent();
    output.reset();  // destroyed with the instance still in it

    auto successor = root.createContext(c.shared);
    successor->makeCurrent();
    Successor scene(outputHandle, picture);
    const std::vector<std::string> hostsOwn = Objects(false);
    const std::vector<std::string> hostsShareable = Objects(true);
    const auto check = quorhost::GLStateCheck::For(scene.target);

    scene.ExpectRefusedFrame(old);
    EXPECT_EQ(Join(Objects(false)), Join(hostsOwn)) << "frame buffers, vertex arrays or queries after the frame";

    EXPECT_EQ(Remove(old), FF_SUCCESS);
    EXPECT_GL_CLEAN(check, "removing the old instance");
    EXPECT_EQ(Join(Objects(false)), Join(hostsOwn)) << "frame buffers, vertex arrays or queries after the removal";
    // In the group, the old instance's shared objects go with it; alone, nothing was ours.
    if (!c.shared) {
      EXPECT_EQ(Join(Objects(true)), Join(hostsShareable)) << "textures, buffers or programs left";
    }

    scene.Release();
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    root.makeCurrent();
  }
}

}  // namespace
