#include "host/GLStateCheck.h"

#include <GL/glew.h>

#include <cstdio>
#include <sstream>

#include "host/HostFramebuffer.h"

namespace quorhost {
namespace {

struct Named {
  GLenum value;
  const char* name;
};

#define QUOR_NAMED(e) \
  Named { e, #e }

const char* EnumName(GLenum value) {
  static const Named names[] = {
      QUOR_NAMED(GL_ZERO), QUOR_NAMED(GL_ONE), QUOR_NAMED(GL_SRC_ALPHA), QUOR_NAMED(GL_ONE_MINUS_SRC_ALPHA),
      QUOR_NAMED(GL_DST_ALPHA), QUOR_NAMED(GL_ONE_MINUS_DST_ALPHA), QUOR_NAMED(GL_SRC_COLOR),
      QUOR_NAMED(GL_ONE_MINUS_SRC_COLOR), QUOR_NAMED(GL_DST_COLOR), QUOR_NAMED(GL_ONE_MINUS_DST_COLOR),
      QUOR_NAMED(GL_FUNC_ADD), QUOR_NAMED(GL_FUNC_SUBTRACT), QUOR_NAMED(GL_FUNC_REVERSE_SUBTRACT), QUOR_NAMED(GL_MIN),
      QUOR_NAMED(GL_MAX), QUOR_NAMED(GL_NEVER), QUOR_NAMED(GL_LESS), QUOR_NAMED(GL_EQUAL), QUOR_NAMED(GL_LEQUAL),
      QUOR_NAMED(GL_GREATER), QUOR_NAMED(GL_NOTEQUAL), QUOR_NAMED(GL_GEQUAL), QUOR_NAMED(GL_ALWAYS),
      QUOR_NAMED(GL_CW), QUOR_NAMED(GL_CCW), QUOR_NAMED(GL_FILL), QUOR_NAMED(GL_LINE), QUOR_NAMED(GL_POINT),
      QUOR_NAMED(GL_INVALID_ENUM), QUOR_NAMED(GL_INVALID_VALUE), QUOR_NAMED(GL_INVALID_OPERATION),
      QUOR_NAMED(GL_INVALID_FRAMEBUFFER_OPERATION), QUOR_NAMED(GL_OUT_OF_MEMORY),
      QUOR_NAMED(GL_STACK_UNDERFLOW), QUOR_NAMED(GL_STACK_OVERFLOW)};
  for (const Named& n : names)
    if (n.value == value) return n.name;
  return nullptr;
}

std::string EnumText(GLint value) {
  char buffer[64];
  const char* name = EnumName(static_cast<GLenum>(value));
  if (name != nullptr)
    std::snprintf(buffer, sizeof buffer, "%s", name);
  else
    std::snprintf(buffer, sizeof buffer, "0x%04X", static_cast<unsigned>(value));
  return buffer;
}

std::string ErrorText(GLenum error) {
  char buffer[64];
  const char* name = EnumName(error);
  std::snprintf(buffer, sizeof buffer, "%s (0x%04X)", name != nullptr ? name : "unknown", error);
  return buffer;
}

// glGetError can repeat forever on a lost context; a bound keeps us out of that.
constexpr int kMaxErrorsDrained = 64;

std::vector<GLenum> DrainErrors() {
  std::vector<GLenum> errors;
  for (int i = 0; i < kMaxErrorsDrained; ++i) {
    const GLenum e = glGetError();
    if (e == GL_NO_ERROR) break;
    errors.push_back(e);
  }
  return errors;
}

GLint GetInt(GLenum pname) {
  GLint v = 0;
  glGetIntegerv(pname, &v);
  return v;
}

struct Binding {
  GLenum query;
  const char* name;
};

// Every texture target a unit can hold in 4.1 core.
const Binding kTextureTargets[] = {
    {GL_TEXTURE_BINDING_1D, "GL_TEXTURE_1D"},
    {GL_TEXTURE_BINDING_2D, "GL_TEXTURE_2D"},
    {GL_TEXTURE_BINDING_3D, "GL_TEXTURE_3D"},
    {GL_TEXTURE_BINDING_CUBE_MAP, "GL_TEXTURE_CUBE_MAP"},
    {GL_TEXTURE_BINDING_1D_ARRAY, "GL_TEXTURE_1D_ARRAY"},
    {GL_TEXTURE_BINDING_2D_ARRAY, "GL_TEXTURE_2D_ARRAY"},
    {GL_TEXTURE_BINDING_RECTANGLE, "GL_TEXTURE_RECTANGLE"},
    {GL_TEXTURE_BINDING_BUFFER, "GL_TEXTURE_BUFFER"},
    {GL_TEXTURE_BINDING_2D_MULTISAMPLE, "GL_TEXTURE_2D_MULTISAMPLE"},
    {GL_TEXTURE_BINDING_2D_MULTISAMPLE_ARRAY, "GL_TEXTURE_2D_MULTISAMPLE_ARRAY"},
    {GL_TEXTURE_BINDING_CUBE_MAP_ARRAY, "GL_TEXTURE_CUBE_MAP_ARRAY"},
};

// Object bindings that must be 0. The last four go beyond the FFGL list but
// are default state a host's own drawing depends on just the same.
const Binding kZeroBindings[] = {
    {GL_CURRENT_PROGRAM, "GL_CURRENT_PROGRAM"},
    {GL_VERTEX_ARRAY_BINDING, "GL_VERTEX_ARRAY_BINDING"},
    {GL_ARRAY_BUFFER_BINDING, "GL_ARRAY_BUFFER_BINDING"},
    {GL_ELEMENT_ARRAY_BUFFER_BINDING, "GL_ELEMENT_ARRAY_BUFFER_BINDING"},
    {GL_UNIFORM_BUFFER_BINDING, "GL_UNIFORM_BUFFER_BINDING"},
    {GL_PIXEL_PACK_BUFFER_BINDING, "GL_PIXEL_PACK_BUFFER_BINDING"},
    {GL_PIXEL_UNPACK_BUFFER_BINDING, "GL_PIXEL_UNPACK_BUFFER_BINDING"},
    {GL_TRANSFORM_FEEDBACK_BUFFER_BINDING, "GL_TRANSFORM_FEEDBACK_BUFFER_BINDING"},
    {GL_DRAW_INDIRECT_BUFFER_BINDING, "GL_DRAW_INDIRECT_BUFFER_BINDING"},
    {GL_COPY_READ_BUFFER_BINDING, "GL_COPY_READ_BUFFER_BINDING"},
    {GL_COPY_WRITE_BUFFER_BINDING, "GL_COPY_WRITE_BUFFER_BINDING"},
    {GL_TRANSFORM_FEEDBACK_BINDING, "GL_TRANSFORM_FEEDBACK_BINDING"},
    {GL_PROGRAM_PIPELINE_BINDING, "GL_PROGRAM_PIPELINE_BINDING"},
};

// Capabilities that must be off. The contract names the first five; the rest
// are off by default and break the host's next draw if left on.
const Binding kDisabled[] = {
    {GL_BLEND, "GL_BLEND"},
    {GL_DEPTH_TEST, "GL_DEPTH_TEST"},
    {GL_CULL_FACE, "GL_CULL_FACE"},
    {GL_SCISSOR_TEST, "GL_SCISSOR_TEST"},
    {GL_STENCIL_TEST, "GL_STENCIL_TEST"},
    {GL_RASTERIZER_DISCARD, "GL_RASTERIZER_DISCARD"},
    {GL_FRAMEBUFFER_SRGB, "GL_FRAMEBUFFER_SRGB"},
    {GL_POLYGON_OFFSET_FILL, "GL_POLYGON_OFFSET_FILL"},
    {GL_SAMPLE_ALPHA_TO_COVERAGE, "GL_SAMPLE_ALPHA_TO_COVERAGE"},
    {GL_COLOR_LOGIC_OP, "GL_COLOR_LOGIC_OP"},
    {GL_PRIMITIVE_RESTART, "GL_PRIMITIVE_RESTART"},
};

struct ExpectedEnum {
  GLenum query;
  const char* name;
  GLint expected;
};

const ExpectedEnum kEnums[] = {
    {GL_BLEND_SRC_RGB, "GL_BLEND_SRC_RGB", GL_ONE},
    {GL_BLEND_DST_RGB, "GL_BLEND_DST_RGB", GL_ZERO},
    {GL_BLEND_SRC_ALPHA, "GL_BLEND_SRC_ALPHA", GL_ONE},
    {GL_BLEND_DST_ALPHA, "GL_BLEND_DST_ALPHA", GL_ZERO},
    {GL_BLEND_EQUATION_RGB, "GL_BLEND_EQUATION_RGB", GL_FUNC_ADD},
    {GL_BLEND_EQUATION_ALPHA, "GL_BLEND_EQUATION_ALPHA", GL_FUNC_ADD},
    {GL_DEPTH_FUNC, "GL_DEPTH_FUNC", GL_LESS},
    {GL_FRONT_FACE, "GL_FRONT_FACE", GL_CCW},
};

// Pixel-store values a host's uploads and read-backs rely on.
const ExpectedEnum kPixelStore[] = {
    {GL_UNPACK_ALIGNMENT, "GL_UNPACK_ALIGNMENT", 4},
    {GL_PACK_ALIGNMENT, "GL_PACK_ALIGNMENT", 4},
    {GL_UNPACK_ROW_LENGTH, "GL_UNPACK_ROW_LENGTH", 0},
    {GL_PACK_ROW_LENGTH, "GL_PACK_ROW_LENGTH", 0},
};

}  // namespace

GLStateCheck::GLStateCheck(unsigned drawFramebuffer, unsigned readFramebuffer, int viewportX, int viewportY,
                           int viewportWidth, int viewportHeight)
    : drawFramebuffer_(drawFramebuffer), readFramebuffer_(readFramebuffer),
      viewport_{viewportX, viewportY, viewportWidth, viewportHeight} {}

GLStateCheck GLStateCheck::For(const HostFramebuffer& target) {
  return GLStateCheck(target.framebuffer(), target.framebuffer(), 0, 0, target.width(), target.height());
}

std::vector<std::string> GLStateCheck::violations() const {
  std::vector<std::string> out;
  for (GLenum e : DrainErrors()) out.push_back("glGetError reports " + ErrorText(e) + " left by the last call");

  for (const Binding& b : kZeroBindings) {
    const GLint v = GetInt(b.query);
    if (v != 0) out.push_back(std::string(b.name) + " is " + std::to_string(v) + " (expected 0)");
  }
  for (const Binding& b : kDisabled)
    if (glIsEnabled(b.query)) out.push_back(std::string(b.name) + " is enabled (expected disabled)");
  for (const ExpectedEnum& e : kEnums) {
    const GLint v = GetInt(e.query);
    if (v != e.expected) out.push_back(std::string(e.name) + " is " + EnumText(v) + " (expected " + EnumText(e.expected) + ")");
  }
  for (const ExpectedEnum& e : kPixelStore) {
    const GLint v = GetInt(e.query);
    if (v != e.expected)
      out.push_back(std::string(e.name) + " is " + std::to_string(v) + " (expected " + std::to_string(e.expected) + ")");
  }

  GLboolean depthMask = GL_TRUE;
  glGetBooleanv(GL_DEPTH_WRITEMASK, &depthMask);
  if (!depthMask) out.push_back("GL_DEPTH_WRITEMASK is GL_FALSE (expected GL_TRUE)");
  GLboolean colorMask[4] = {GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE};
  glGetBooleanv(GL_COLOR_WRITEMASK, colorMask);
  if (!colorMask[0] || !colorMask[1] || !colorMask[2] || !colorMask[3])
    out.push_back("GL_COLOR_WRITEMASK is " + std::to_string(colorMask[0] != 0) + "," +
                  std::to_string(colorMask[1] != 0) + "," + std::to_string(colorMask[2] != 0) + "," +
                  std::to_string(colorMask[3] != 0) + " (expected all on)");
  // Core profiles keep one mode for both faces but still answer two values.
  GLint polygonMode[2] = {GL_FILL, GL_FILL};
  glGetIntegerv(GL_POLYGON_MODE, polygonMode);
  if (polygonMode[0] != GL_FILL || polygonMode[1] != GL_FILL)
    out.push_back("GL_POLYGON_MODE is " + EnumText(polygonMode[0]) + " (expected GL_FILL)");

  const GLint draw = GetInt(GL_DRAW_FRAMEBUFFER_BINDING);
  if (static_cast<unsigned>(draw) != drawFramebuffer_)
    out.push_back("GL_DRAW_FRAMEBUFFER_BINDING is " + std::to_string(draw) + " (expected the host's " +
                  std::to_string(drawFramebuffer_) + ")");
  const GLint read = GetInt(GL_READ_FRAMEBUFFER_BINDING);
  if (static_cast<unsigned>(read) != readFramebuffer_)
    out.push_back("GL_READ_FRAMEBUFFER_BINDING is " + std::to_string(read) + " (expected the host's " +
                  std::to_string(readFramebuffer_) + ")");
  GLint viewport[4] = {0, 0, 0, 0};
  glGetIntegerv(GL_VIEWPORT, viewport);
  if (viewport[0] != viewport_[0] || viewport[1] != viewport_[1] || viewport[2] != viewport_[2] ||
      viewport[3] != viewport_[3]) {
    std::ostringstream s;
    s << "GL_VIEWPORT is " << viewport[0] << "," << viewport[1] << " " << viewport[2] << "x" << viewport[3]
      << " (expected " << viewport_[0] << "," << viewport_[1] << " " << viewport_[2] << "x" << viewport_[3] << ")";
    out.push_back(s.str());
  }

  const GLint active = GetInt(GL_ACTIVE_TEXTURE);
  if (active != GL_TEXTURE0)
    out.push_back("GL_ACTIVE_TEXTURE is unit " + std::to_string(active - GL_TEXTURE0) + " (expected unit 0)");
  const GLint units = GetInt(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS);
  for (GLint unit = 0; unit < units; ++unit) {
    glActiveTexture(static_cast<GLenum>(GL_TEXTURE0 + unit));
    for (const Binding& b : kTextureTargets) {
      const GLint v = GetInt(b.query);
      if (v != 0)
        out.push_back("texture " + std::to_string(v) + " is bound to " + b.name + " on unit " + std::to_string(unit));
    }
    const GLint sampler = GetInt(GL_SAMPLER_BINDING);
    if (sampler != 0)
      out.push_back("sampler " + std::to_string(sampler) + " is bound on unit " + std::to_string(unit));
  }
  glActiveTexture(static_cast<GLenum>(active));

  // Errors raised now come from the queries above, not from the plug-in.
  for (GLenum e : DrainErrors()) out.push_back("GLStateCheck's own queries raised " + ErrorText(e));
  return out;
}

std::string GLStateCheck::Describe(const std::vector<std::string>& violations) {
  std::string text;
  for (const std::string& v : violations) text += (text.empty() ? "" : "\n") + v;
  return text;
}

}  // namespace quorhost
