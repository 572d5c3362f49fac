// Host frame buffers in each format keep what is drawn into them and read it
// back unchanged; the input texture hides the picture's padding behind maxUV.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <vector>

#include "host/lib/GLStateCheck.h"
#include "host/lib/HostFramebuffer.h"
#include "host/lib/InputTexture.h"
#include "support/GLStateAssert.h"
#include "support/GLTestContext.h"

namespace {

using namespace quorhost;

// Clears small targets to known values and compares every channel read back, then uploads a tiny
// picture and inspects the whole texture behind it, padding included. Each test builds its own GL
// objects, so neither depends on the other having run.
class HostFramebufferTest : public quortest::GLTest {};

TEST_F(HostFramebufferTest, EachFormatReadsBackWhatWasCleared) {
  struct Case {
    const char* what;
    TargetFormat format;
    float clear[4];
    float expected[4];  // RGBA8 clamps to 0..1; the float formats keep range and sign
    float tolerance;
  };
  // In RGBA8, 0.25 * 255 = 63.75 is stored as 64 and 0.5 * 255 = 127.5 as 128. The tolerance is
  // half a step, so a result of 127 would fail.
  const Case cases[] = {
      {"RGBA8", TargetFormat::RGBA8, {0.25f, 2.0f, -1.0f, 0.5f}, {64 / 255.0f, 1.0f, 0.0f, 128 / 255.0f}, 0.5f / 255},
      {"RGBA16F", TargetFormat::RGBA16F, {0.25f, 2.0f, -1.0f, 0.5f}, {0.25f, 2.0f, -1.0f, 0.5f}, 1e-3f},
      {"RGBA32F", TargetFormat::RGBA32F, {0.1f, 100.0f, -3.5f, 1.0f}, {0.1f, 100.0f, -3.5f, 1.0f}, 1e-6f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HostFramebuffer target(5, 3, c.format);
    target.clear(c.clear[0], c.clear[1], c.clear[2], c.clear[3]);
    const std::vector<float> pixels = target.readFloat();
    ASSERT_EQ(pixels.size(), 5u * 3u * 4u);
    for (size_t i = 0; i < pixels.size(); ++i) EXPECT_NEAR(pixels[i], c.expected[i % 4], c.tolerance) << "at " << i;
    EXPECT_GL_CLEAN(GLStateCheck::For(target), "clear and read-back");
  }
}

TEST_F(HostFramebufferTest, InputTexturePadsThePictureWithALoudColour) {
  Image picture(3, 2);
  // The 24 bytes run from 10 to 33 without a repeat, so a swapped texel or channel shows up as a
  // mismatch.
  for (size_t i = 0; i < picture.rgba.size(); ++i) picture.rgba[i] = static_cast<std::uint8_t>(10 + i);
  InputTexture texture(3, 2);
  texture.upload(picture);
  const FFGLTextureStruct t = texture.ffgl();
  EXPECT_EQ(t.Width, 3u);
  EXPECT_EQ(t.Height, 2u);
  EXPECT_EQ(t.HardwareWidth, 128u);  // rounded up to 64, plus 64
  EXPECT_EQ(t.HardwareHeight, 128u);
  // A size that is already a multiple of 64 still gets padding: 64 stays 64, then 64 is added.
  EXPECT_EQ(InputTexture::HardwareSize(64), 128);

  // Read the whole hardware texture through a frame buffer.
  GLuint fbo = 0;
  glGenFramebuffers(1, &fbo);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
  glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t.Handle, 0);
  std::vector<std::uint8_t> all(128 * 128 * 4);
  glReadPixels(0, 0, 128, 128, GL_RGBA, GL_UNSIGNED_BYTE, all.data());
  glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  glDeleteFramebuffers(1, &fbo);

  // Rows are 128 texels apart, not 3: texel (2,1) starts at byte (128 + 2) * 4 = 520.
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x)
      for (int c = 0; c < 4; ++c)
        EXPECT_EQ(all[(y * 128 + x) * 4 + c], picture.pixel(x, y)[c]) << "picture texel " << x << "," << y;
  // Texel 3 is the first one right of the picture, 256 starts the first row past it, and 16383 is
  // the far corner.
  for (const int texel : {3, 128 * 2, 128 * 128 - 1})
    for (int c = 0; c < 4; ++c) EXPECT_EQ(all[texel * 4 + c], InputTexture::kLoud[c]) << "padding texel " << texel;
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

}  // namespace
