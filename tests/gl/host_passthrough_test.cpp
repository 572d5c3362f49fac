// The host driving the raw Passthrough plug-in: what discovery sees, a frame
// that must equal its input, the GL state after every call, instances on two
// contexts, and the calls an FFGL 2 plug-in has to refuse.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/lib/BuiltInFigure.h"
#include "host/lib/FFGLInstance.h"
#include "host/lib/GLStateCheck.h"
#include "host/lib/HostFramebuffer.h"
#include "host/lib/HostSession.h"
#include "host/lib/InputTexture.h"
#include "host/lib/LoadedPlugin.h"
#include "support/GLStateAssert.h"
#include "support/GLTestContext.h"
#include "support/ImageCompare.h"

namespace {

using namespace quorhost;
using quortest::GLTestContext;
using quortest::ImagesClose;

// The passthrough samples texel centres exactly; llvmpipe's bilinear weights
// are quantised, so a channel may still land one step off.
constexpr int kMaxChannelError = 1;
constexpr double kMeanChannelError = 0.05;
// A frame on which the test figure walks and waves.
constexpr int kWalkingFrame = 50;

class HostPassthroughTest : public quortest::GLTest {
 protected:
  void SetUp() override {
    quortest::GLTest::SetUp();
    path_ = GLTestContext::TestPluginPath("passthrough");
    ASSERT_FALSE(path_.empty()) << "QUOR_TEST_PLUGIN_DIR is not set";
  }

  static Image Picture(int width, int height, int frame = kWalkingFrame) {
    Image picture;
    BuiltInFigure(width, height).render(frame, &picture);
    return picture;
  }

  std::string path_;
};

TEST_F(HostPassthroughTest, DiscoveryReadsIdentityAndCapabilitiesWithoutAnInstance) {
  LoadedPlugin plugin(path_);
  const PluginDescription& d = plugin.description();
  EXPECT_EQ(d.id, "PASS");
  EXPECT_EQ(d.name, "Passthrough");
  EXPECT_EQ(d.type, ffgl::FF_EFFECT);
  EXPECT_EQ(d.apiMajor, 2u);
  EXPECT_EQ(d.apiMinor, 1u);
  EXPECT_TRUE(d.hasExtendedInfo);
  EXPECT_EQ(d.pluginMajor, 1u);
  EXPECT_EQ(d.pluginMinor, 0u);
  EXPECT_EQ(d.minInputs, 1u);
  EXPECT_EQ(d.maxInputs, 1u);
  EXPECT_TRUE(d.wantsTime);
  EXPECT_FALSE(d.topLeftTextures);
  EXPECT_TRUE(d.parameters.empty());
  EXPECT_FALSE(plugin.library().hasSetLogCallback()) << "the passthrough exports plugMain only";
}

// The whole instance lifetime, with the contract checked after every call and
// the output compared with the input at two sizes (the second after RESIZE).
TEST_F(HostPassthroughTest, FramesCopyTheInputAndLeaveTheStateClean) {
  LoadedPlugin plugin(path_);
  HostFramebuffer target(64, 36);
  target.clear();
  GLStateCheck check = GLStateCheck::For(target);
  ASSERT_GL_CLEAN(check, "the host's own set-up");

  FFGLInstance instance(plugin.library(), target.viewport());
  EXPECT_GL_CLEAN(check, "INSTANTIATE_GL");
  instance.setHostInfo("quor-host tests", "1.0");
  EXPECT_GL_CLEAN(check, "SET_HOSTINFO");
  instance.setBeatInfo(120.0f, 0.25f);
  EXPECT_GL_CLEAN(check, "SET_BEATINFO");
  instance.setTime(1.5);
  EXPECT_GL_CLEAN(check, "SET_TIME");

  struct Size {
    int width, height;
  };
  for (const Size size : {Size{64, 36}, Size{50, 30}}) {
    SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
    if (size.width != target.width() || size.height != target.height()) {
      target = HostFramebuffer(size.width, size.height);
      target.clear();
      check = GLStateCheck::For(target);
      instance.resize(target.viewport());
      EXPECT_GL_CLEAN(check, "RESIZE");
    }
    const Image input = Picture(size.width, size.height);
    InputTexture texture(size.width, size.height);
    texture.upload(input);
    // The padding is what makes a plug-in that ignores maxUV show magenta.
    ASSERT_GT(texture.hardwareWidth(), size.width);
    ASSERT_GT(texture.hardwareHeight(), size.height);

    target.clear();
    instance.process({texture.ffgl()}, target.framebuffer());
    EXPECT_GL_CLEAN(check, "PROCESS_OPENGL");
    EXPECT_TRUE(ImagesClose(target.readRGBA8(), input, kMaxChannelError, kMeanChannelError));
  }

  target.bind();
  instance.release();
  EXPECT_GL_CLEAN(check, "DEINSTANTIATE_GL");
}

// HostSession is what quor-host and other tests use; with its state check on
// it throws at the first violation.
TEST_F(HostPassthroughTest, HostSessionRendersEveryFrameOfTheSource) {
  LoadedPlugin plugin(path_);
  HostSession session(plugin, 48, 27, /*checkState=*/true);
  BuiltInFigure source(48, 27);
  Image input;
  for (int frame = 0; frame < 3; ++frame) {
    source.render(kWalkingFrame + frame, &input);
    ASSERT_NO_THROW(session.renderFrame(input));
  }
  EXPECT_EQ(session.frameIndex(), 3);
  EXPECT_TRUE(ImagesClose(session.readOutput(), input, kMaxChannelError, kMeanChannelError));
  ASSERT_NO_THROW(session.release());
}

// Instances may live on different contexts; nothing context-bound (VAOs,
// FBOs) may leak from one to the other. Frames alternate between them.
TEST_F(HostPassthroughTest, InstancesOnTwoContextsRenderInTurn) {
  LoadedPlugin plugin(path_);
  const Image input = Picture(40, 24);
  auto second = GLTestContext::Get().createContext();

  struct Side {
    const GLContext* context;
    HostFramebuffer target;
    InputTexture texture;
    FFGLInstance instance;
  };
  std::vector<Side> sides;
  for (const GLContext* context : {&GLTestContext::Get().context(), static_cast<const GLContext*>(second.get())}) {
    context->makeCurrent();
    Side side{context, HostFramebuffer(40, 24), InputTexture(40, 24), FFGLInstance()};
    side.texture.upload(input);
    side.target.bind();
    side.instance = FFGLInstance(plugin.library(), side.target.viewport());
    sides.push_back(std::move(side));
  }
  for (int round = 0; round < 2; ++round) {
    for (size_t i = 0; i < sides.size(); ++i) {
      SCOPED_TRACE("context " + std::to_string(i) + ", round " + std::to_string(round));
      Side& side = sides[i];
      side.context->makeCurrent();
      side.target.clear();
      side.instance.process({side.texture.ffgl()}, side.target.framebuffer());
      EXPECT_GL_CLEAN(GLStateCheck::For(side.target), "PROCESS_OPENGL");
      EXPECT_TRUE(ImagesClose(side.target.readRGBA8(), input, kMaxChannelError, kMeanChannelError));
    }
  }
  for (Side& side : sides) {
    side.context->makeCurrent();
    side.instance.release();
    side.texture.release();
    side.target.release();
  }
  GLTestContext::Get();
}

// Calls a plug-in must answer with FF_FAIL (compared on the 32-bit member, as
// hosts do), leaving the GL state untouched.
TEST_F(HostPassthroughTest, RefusesBadCalls) {
  LoadedPlugin plugin(path_);
  const PluginLibrary& lib = plugin.library();
  HostFramebuffer target(16, 16);
  target.clear();
  const GLStateCheck check = GLStateCheck::For(target);
  FFGLInstance instance(lib, target.viewport());

  FFGLTextureStruct* nullTexture[1] = {nullptr};
  ProcessOpenGLStruct noInputs{0, nullptr, target.framebuffer()};
  ProcessOpenGLStruct nullInput{1, nullTexture, target.framebuffer()};

  struct BadCall {
    const char* what;
    FFUInt32 code;
    bool pointerInput;
    FFUInt32 value;
    const void* pointer;
    bool onInstance;
  };
  const BadCall calls[] = {
      {"INSTANTIATE_GL with a NULL viewport", ffgl::FF_INSTANTIATE_GL, true, 0, nullptr, false},
      {"an unknown code without an instance", 99, false, 0, nullptr, false},
      {"an unknown code on an instance", 99, false, 0, nullptr, true},
      {"the removed FreeFrame 1 initialise", ffgl::FF_INITIALISE_OLD, false, 0, nullptr, false},
      {"the removed CPU process frame", ffgl::FF_PROCESSFRAME_OLD, false, 0, nullptr, true},
      {"PROCESS_OPENGL with no input textures", ffgl::FF_PROCESS_OPENGL, true, 0, &noInputs, true},
      {"PROCESS_OPENGL with a NULL input texture", ffgl::FF_PROCESS_OPENGL, true, 0, &nullInput, true},
      {"PROCESS_OPENGL with a NULL struct", ffgl::FF_PROCESS_OPENGL, true, 0, nullptr, true},
      {"PROCESS_OPENGL without an instance", ffgl::FF_PROCESS_OPENGL, true, 0, &nullInput, false},
      {"GET_INPUT_STATUS for a second input", ffgl::FF_GET_INPUT_STATUS, false, 1, nullptr, true},
  };
  for (const BadCall& c : calls) {
    SCOPED_TRACE(c.what);
    const FFInstanceID id = c.onInstance ? instance.id() : nullptr;
    const FFMixed r = c.pointerInput ? lib.callPointer(c.code, c.pointer, id) : lib.callUInt(c.code, c.value, id);
    EXPECT_EQ(r.UIntValue, ffgl::FF_FAIL);
    EXPECT_GL_CLEAN(check, c.what);
  }
  instance.release();
}

}  // namespace
