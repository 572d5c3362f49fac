#include "ffgl/ScopedBindings.h"

namespace ffgl {

ScopedFBOBinding::ScopedFBOBinding(GLuint fbo) {
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &savedDraw_);
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &savedRead_);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
}

ScopedFBOBinding::~ScopedFBOBinding() {
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(savedDraw_));
  glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(savedRead_));
}

namespace {

// Each of these spoils a full-target quad: they clip, cull or drop fragments (clears included).
// Blending, which mixes the quad with what was there, is per draw buffer and handled apart.
constexpr GLenum kCapabilitiesOff[] = {GL_SCISSOR_TEST, GL_CULL_FACE,          GL_DEPTH_TEST,
                                       GL_STENCIL_TEST, GL_RASTERIZER_DISCARD, GL_COLOR_LOGIC_OP};

bool AllWritten(const GLboolean mask[4]) { return mask[0] && mask[1] && mask[2] && mask[3]; }
static_assert(sizeof(kCapabilitiesOff) / sizeof(kCapabilitiesOff[0]) <= 32, "one bit per capability");

// Client uploads read tightly packed rows from the start of our own memory.
constexpr GLenum kUnpackStore[4] = {GL_UNPACK_ALIGNMENT, GL_UNPACK_ROW_LENGTH, GL_UNPACK_SKIP_PIXELS,
                                    GL_UNPACK_SKIP_ROWS};
constexpr GLint kUnpackWanted[4] = {4, 0, 0, 0};

}  // namespace

HostStateGuard::HostStateGuard() {
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw_);
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read_);
  glGetIntegerv(GL_VIEWPORT, viewport_);
  glGetIntegerv(GL_CURRENT_PROGRAM, &program_);
  glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vertexArray_);
  glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &arrayBuffer_);

  unsigned bit = 1;
  for (GLenum capability : kCapabilitiesOff) {
    if (glIsEnabled(capability)) {
      capabilitiesOn_ |= bit;
      glDisable(capability);
    }
    bit <<= 1;
  }
  for (GLuint buffer = 0; buffer < kDrawBuffersUsed; ++buffer) {
    if (glIsEnabledi(GL_BLEND, buffer)) {
      blendOn_ |= 1u << buffer;
      glDisablei(GL_BLEND, buffer);
    }
    glGetBooleani_v(GL_COLOR_WRITEMASK, buffer, colorMask_[buffer]);
    if (!AllWritten(colorMask_[buffer])) glColorMaski(buffer, GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  }
  // A core profile keeps one mode for both faces and still answers two values.
  GLint polygonMode[2] = {GL_FILL, GL_FILL};
  glGetIntegerv(GL_POLYGON_MODE, polygonMode);
  polygonMode_ = polygonMode[0];
  if (polygonMode_ != GL_FILL) glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);

  // With an unpack buffer bound, a texture made with no data would read from it.
  glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &unpackBuffer_);
  if (unpackBuffer_ != 0) glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
  for (int i = 0; i < 4; ++i) {
    glGetIntegerv(kUnpackStore[i], &unpack_[i]);
    if (unpack_[i] != kUnpackWanted[i]) glPixelStorei(kUnpackStore[i], kUnpackWanted[i]);
  }

  glGetIntegerv(GL_ACTIVE_TEXTURE, &activeUnit_);
  for (GLuint unit = kTextureUnitsUsed; unit-- > 0;) {
    glActiveTexture(GL_TEXTURE0 + unit);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &textures_[unit]);
    glGetIntegerv(GL_SAMPLER_BINDING, &samplers_[unit]);
    // A sampler object overrides our targets' linear, clamped sampling.
    if (samplers_[unit] != 0) glBindSampler(unit, 0);
  }
  // The loop ends on unit 0, which is where a pass expects to start.
}

HostStateGuard::~HostStateGuard() {
  for (GLuint unit = kTextureUnitsUsed; unit-- > 0;) {
    glActiveTexture(GL_TEXTURE0 + unit);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(textures_[unit]));
    if (samplers_[unit] != 0) glBindSampler(unit, static_cast<GLuint>(samplers_[unit]));
  }
  glActiveTexture(static_cast<GLenum>(activeUnit_));

  for (int i = 0; i < 4; ++i) {
    if (unpack_[i] != kUnpackWanted[i]) glPixelStorei(kUnpackStore[i], unpack_[i]);
  }
  if (unpackBuffer_ != 0) glBindBuffer(GL_PIXEL_UNPACK_BUFFER, static_cast<GLuint>(unpackBuffer_));
  if (polygonMode_ != GL_FILL) glPolygonMode(GL_FRONT_AND_BACK, static_cast<GLenum>(polygonMode_));
  for (GLuint buffer = 0; buffer < kDrawBuffersUsed; ++buffer) {
    const GLboolean* mask = colorMask_[buffer];
    if (!AllWritten(mask)) glColorMaski(buffer, mask[0], mask[1], mask[2], mask[3]);
    if (blendOn_ & (1u << buffer)) glEnablei(GL_BLEND, buffer);
  }
  unsigned bit = 1;
  for (GLenum capability : kCapabilitiesOff) {
    if (capabilitiesOn_ & bit) glEnable(capability);
    bit <<= 1;
  }

  glUseProgram(static_cast<GLuint>(program_));
  glBindVertexArray(static_cast<GLuint>(vertexArray_));
  glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(arrayBuffer_));
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(draw_));
  glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(read_));
  glViewport(viewport_[0], viewport_[1], viewport_[2], viewport_[3]);
  // Errors raised by our own calls must not reach the host.
  for (int i = 0; i < 32 && glGetError() != GL_NO_ERROR; ++i) {
  }
}

}  // namespace ffgl
