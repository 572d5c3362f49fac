// Blending and the colour mask are set per draw buffer, and hosts that draw to several buffers
// set them so. The guard around every host call must give each buffer back its own state, and
// hand our passes every buffer they write (the physics pass writes two) with no blending and
// all channels on. Before: it read buffer 0 only, switched blending off and on again for all
// buffers at once, and left a host's blending on buffer 1 in our passes.
#include <gtest/gtest.h>

#include <GL/glew.h>

#include <memory>

#include "ffgl/FFGL.h"
#include "ffgl/ScopedBindings.h"
#include "host/lib/HostFramebuffer.h"
#include "host/lib/InputTexture.h"
#include "host/lib/PluginLibrary.h"
#include "host/lib/BuiltInFigure.h"
#include "tests/support/GLTestContext.h"

namespace {

using namespace ffgl;

struct BufferState {
  bool blend;
  GLboolean mask[4];
};

struct HostPattern {
  const char* host;
  BufferState buffers[kDrawBuffersUsed];
};

constexpr GLboolean T = GL_TRUE, F = GL_FALSE;
const HostPattern kPatterns[] = {
    {"blending on buffer 0 only", {{true, {T, T, T, T}}, {false, {T, T, T, T}}}},
    {"blending on buffer 1 only", {{false, {T, T, T, T}}, {true, {T, T, T, T}}}},
    {"blending on both, buffer 1 writes no alpha", {{true, {T, T, T, T}}, {true, {T, T, T, F}}}},
    {"buffer 0 writes red only, buffer 1 blends", {{false, {T, F, F, F}}, {true, {T, T, T, T}}}},
};

void Apply(const HostPattern& pattern) {
  for (GLuint i = 0; i < kDrawBuffersUsed; ++i) {
    const BufferState& b = pattern.buffers[i];
    if (b.blend) {
      glEnablei(GL_BLEND, i);
    } else {
      glDisablei(GL_BLEND, i);
    }
    glColorMaski(i, b.mask[0], b.mask[1], b.mask[2], b.mask[3]);
  }
}

// Each buffer's blending and mask as they are now, against what they should be.
void ExpectBuffers(const BufferState (&expected)[kDrawBuffersUsed], const char* when) {
  for (GLuint i = 0; i < kDrawBuffersUsed; ++i) {
    SCOPED_TRACE(testing::Message() << when << ", draw buffer " << i);
    EXPECT_EQ(glIsEnabledi(GL_BLEND, i) == GL_TRUE, expected[i].blend) << "blending";
    GLboolean mask[4] = {};
    glGetBooleani_v(GL_COLOR_WRITEMASK, i, mask);
    for (int c = 0; c < 4; ++c) EXPECT_EQ(mask[c], expected[i].mask[c]) << "colour mask, channel " << c;
  }
}

const BufferState kWhatOurPassesNeed[kDrawBuffersUsed] = {{false, {T, T, T, T}}, {false, {T, T, T, T}}};

class StateGuardDrawBuffers : public quortest::GLTest {
 protected:
  void TearDown() override {
    Apply(HostPattern{"the default", {{false, {T, T, T, T}}, {false, {T, T, T, T}}}});
  }
};

TEST_F(StateGuardDrawBuffers, EachBufferGetsItsOwnBlendingAndMaskBack) {
  for (const HostPattern& pattern : kPatterns) {
    SCOPED_TRACE(pattern.host);
    Apply(pattern);
    {
      HostStateGuard guard;
      ExpectBuffers(kWhatOurPassesNeed, "inside the guard");
    }
    ExpectBuffers(pattern.buffers, "after the guard");
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  }
}

// The same through plugMain: frames of the built plug-in, whose physics pass writes two buffers.
TEST_F(StateGuardDrawBuffers, FramesLeaveEachBuffersStateAsTheHostSetIt) {
  quorhost::PluginLibrary library(quortest::GLTestContext::PluginPath());
  ASSERT_EQ(library.callUInt(FF_INITIALISE_V2, 0).UIntValue, FF_SUCCESS);
  quorhost::HostFramebuffer target(32, 18);
  quorhost::InputTexture input(32, 18);
  quorhost::BuiltInFigure source(32, 18);
  quorhost::Image picture;
  source.render(0, &picture);
  input.upload(picture);
  const FFGLViewportStruct viewport = target.viewport();
  const FFMixed made = library.callPointer(FF_INSTANTIATE_GL, &viewport);
  ASSERT_FALSE(quorhost::PluginLibrary::FailedPointer(made));
  const FFInstanceID id = made.PointerValue;
  FFGLTextureStruct texture = input.ffgl();
  FFGLTextureStruct* inputs[1] = {&texture};
  ProcessOpenGLStruct frame{1, inputs, target.framebuffer()};
  for (const HostPattern& pattern : kPatterns) {
    SCOPED_TRACE(pattern.host);
    target.bind();
    Apply(pattern);
    EXPECT_EQ(library.callPointer(FF_PROCESS_OPENGL, &frame, id).UIntValue, FF_SUCCESS);
    ExpectBuffers(pattern.buffers, "after a frame");
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  }
  Apply(HostPattern{"the default", {{false, {T, T, T, T}}, {false, {T, T, T, T}}}});
  EXPECT_EQ(library.callUInt(FF_DEINSTANTIATE_GL, 0, id).UIntValue, FF_SUCCESS);
  EXPECT_EQ(library.callUInt(FF_DEINITIALISE, 0).UIntValue, FF_SUCCESS);
}

}  // namespace
