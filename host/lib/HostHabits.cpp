/*
 * Puts a chosen set of non-default GL states in place around plug-in calls and takes them away
 * again. The constructor makes just the objects the chosen habits need, apply() binds them and
 * switches the states on, and undo() returns to the defaults without looking at which habits were
 * chosen. Nothing of the earlier state is saved, so apply() expects to start from the default
 * state, with the host's frame buffer and viewport already set. The same frame buffer should still
 * be bound for drawing at undo(), which detaches the depth and stencil from it.
 */
#include "host/lib/HostHabits.h"

#include <GL/glew.h>

#include <algorithm>

#include "host/lib/GLProgram.h"
#include "host/lib/HostError.h"

namespace quorhost {
namespace {

// The units the sampler habit covers: every unit an FFGL plug-in is likely to use.
constexpr GLuint kSamplerUnits = 16;

// A program of the host's own, made current by the Program habit.
GLuint HostProgram() {
  // Paints everything magenta, so a draw that runs with this program by mistake is easy to see.
  // LinkProgram throws if a stage fails, and the exception passes through the HostHabits
  // constructor.
  return LinkProgram("#version 410 core\n"
                     "layout(location = 0) in vec4 p;\n"
                     "void main() { gl_Position = p; }\n",
                     "#version 410 core\n"
                     "out vec4 c;\n"
                     "void main() { c = vec4(1.0, 0.0, 1.0, 1.0); }\n",
                     "HostHabits: the host's own program");
}

}  // namespace

// Built on the first call and kept for the whole run, so the reference stays valid. A new habit
// needs a row here, or HostHabitText() answers "?" for it.
const std::vector<HostHabitName>& AllHostHabits() {
  static const std::vector<HostHabitName> all = {
      {HostHabit::Blending, "blending on (ONE, ONE_MINUS_SRC_ALPHA)"},
      {HostHabit::Scissor, "a scissor box over the viewport"},
      {HostHabit::FrontCulling, "front-face culling"},
      {HostHabit::Samplers, "a NEAREST/REPEAT sampler on units 0-15"},
      {HostHabit::ActiveUnit3, "texture unit 3 active"},
      {HostHabit::VertexArray, "its vertex array and array buffer bound"},
      {HostHabit::Program, "its program current"},
      {HostHabit::Texture0, "its texture bound on unit 0"},
      {HostHabit::SrgbWrites, "sRGB writes on"},
      {HostHabit::Alignment1, "pack and unpack alignment 1"},
      {HostHabit::DepthTest, "depth test on"},
      {HostHabit::StencilTest, "stencil test on"},
      {HostHabit::AlphaMaskOff, "colour mask with alpha off"},
      {HostHabit::LinePolygons, "line polygon mode"},
      {HostHabit::UnpackBuffer, "a pixel-unpack buffer bound"},
  };
  return all;
}

const char* HostHabitText(HostHabit habit) {
  for (const HostHabitName& h : AllHostHabits())
    if (h.habit == habit) return h.name;
  return "?";
}

// Objects of habits not asked for keep the name 0, which the destructor skips. Bindings used for
// the set-up go back to 0, not to what was bound before.
HostHabits::HostHabits(std::vector<HostHabit> habits) : habits_(std::move(habits)) {
  if (has(HostHabit::VertexArray)) {
    glGenVertexArrays(1, &vertexArray_);
    glGenBuffers(1, &arrayBuffer_);
    glBindBuffer(GL_ARRAY_BUFFER, arrayBuffer_);
    // Generating a name makes no storage; this gives the buffer 64 bytes of undefined content.
    glBufferData(GL_ARRAY_BUFFER, 64, nullptr, GL_STATIC_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
  }
  if (has(HostHabit::UnpackBuffer)) {
    // Far smaller than any texture a plug-in makes: an upload that reads from it fails.
    glGenBuffers(1, &unpackBuffer_);
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, unpackBuffer_);
    glBufferData(GL_PIXEL_UNPACK_BUFFER, 16, nullptr, GL_STATIC_DRAW);
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
  }
  if (has(HostHabit::Program)) program_ = HostProgram();
  if (has(HostHabit::Texture0)) {
    const unsigned char magenta[4] = {255, 0, 255, 255};
    glGenTextures(1, &texture_);
    glBindTexture(GL_TEXTURE_2D, texture_);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, magenta);
    glBindTexture(GL_TEXTURE_2D, 0);
  }
  if (has(HostHabit::Samplers)) {
    // A sampler object bound to a unit overrides the filter and wrap settings of the texture
    // there, so a plug-in that sets only texture parameters samples with these.
    glGenSamplers(1, &sampler_);
    glSamplerParameteri(sampler_, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glSamplerParameteri(sampler_, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glSamplerParameteri(sampler_, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glSamplerParameteri(sampler_, GL_TEXTURE_WRAP_T, GL_REPEAT);
  }
  // One renderbuffer serves both habits, as depth and stencil share a packed format. Its storage
  // waits for apply(), where the viewport is known.
  if (has(HostHabit::DepthTest) || has(HostHabit::StencilTest)) glGenRenderbuffers(1, &depthStencil_);
}

HostHabits::~HostHabits() {
  if (depthStencil_ != 0) glDeleteRenderbuffers(1, &depthStencil_);
  if (sampler_ != 0) glDeleteSamplers(1, &sampler_);
  if (texture_ != 0) glDeleteTextures(1, &texture_);
  if (program_ != 0) glDeleteProgram(program_);
  if (unpackBuffer_ != 0) glDeleteBuffers(1, &unpackBuffer_);
  if (arrayBuffer_ != 0) glDeleteBuffers(1, &arrayBuffer_);
  if (vertexArray_ != 0) glDeleteVertexArrays(1, &vertexArray_);
}

// Looks only for presence, so a habit listed twice acts once, though describe() names it twice.
bool HostHabits::has(HostHabit habit) const {
  return std::find(habits_.begin(), habits_.end(), habit) != habits_.end();
}

std::string HostHabits::describe() const {
  std::string text;
  for (HostHabit h : habits_) text += (text.empty() ? "" : ", ") + std::string(HostHabitText(h));
  return text;
}

void HostHabits::apply() {
  GLint viewport[4] = {0, 0, 0, 0};
  glGetIntegerv(GL_VIEWPORT, viewport);
  GLint framebuffer = 0;
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &framebuffer);

  // Depth and stencil of the host's own, which its frame buffer gets for the occasion. Set
  // up first: the clears obey the scissor box and masks of the habits below.
  if (depthStencil_ != 0 && framebuffer != 0) {
    // Measured to the viewport's far corner, because drawing is limited to the area all
    // attachments share: a 640x480 viewport at 10,20 needs 650x500. The size only grows, so
    // switching between viewports does not reallocate each time.
    if (depthStencilWidth_ < viewport[0] + viewport[2] || depthStencilHeight_ < viewport[1] + viewport[3]) {
      depthStencilWidth_ = std::max(depthStencilWidth_, viewport[0] + viewport[2]);
      depthStencilHeight_ = std::max(depthStencilHeight_, viewport[1] + viewport[3]);
      glBindRenderbuffer(GL_RENDERBUFFER, depthStencil_);
      glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, depthStencilWidth_, depthStencilHeight_);
      glBindRenderbuffer(GL_RENDERBUFFER, 0);
    }
    glFramebufferRenderbuffer(GL_DRAW_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, depthStencil_);
    // Remembers a single frame buffer, so undo() has to run before the habits are applied to
    // another one.
    attachedTo_ = static_cast<unsigned>(framebuffer);
    // Depth 0 lies in front of every fragment: with the test on, nothing passes.
    glClearDepth(0.0);
    // All stencil values are 0 while the test below asks for 1, so no fragment passes it.
    glClearStencil(0);
    glClear(GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    if (has(HostHabit::DepthTest)) glEnable(GL_DEPTH_TEST);
    if (has(HostHabit::StencilTest)) {
      glEnable(GL_STENCIL_TEST);
      glStencilFunc(GL_EQUAL, 1, 0xFF);
    }
  }
  if (has(HostHabit::Texture0)) {
    // Selects unit 0 to bind there, and so must run before the ActiveUnit3 habit, whose selection
    // it would otherwise replace.
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture_);
  }
  if (has(HostHabit::Samplers))
    for (GLuint unit = 0; unit < kSamplerUnits; ++unit) glBindSampler(unit, sampler_);
  if (has(HostHabit::ActiveUnit3)) glActiveTexture(GL_TEXTURE3);
  if (has(HostHabit::VertexArray)) {
    // The array buffer binding is not part of a vertex array object, so it is set separately.
    glBindVertexArray(vertexArray_);
    glBindBuffer(GL_ARRAY_BUFFER, arrayBuffer_);
  }
  if (has(HostHabit::Program)) glUseProgram(program_);
  if (has(HostHabit::Blending)) {
    glEnable(GL_BLEND);
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  }
  if (has(HostHabit::Scissor)) {
    glEnable(GL_SCISSOR_TEST);
    // The middle half in each direction, in whole pixels: a 640x480 viewport at the origin gives a
    // box at 160,120 of 320x240.
    glScissor(viewport[0] + viewport[2] / 4, viewport[1] + viewport[3] / 4, viewport[2] / 2, viewport[3] / 2);
  }
  if (has(HostHabit::FrontCulling)) {
    glEnable(GL_CULL_FACE);
    glCullFace(GL_FRONT);
  }
  if (has(HostHabit::SrgbWrites)) glEnable(GL_FRAMEBUFFER_SRGB);
  if (has(HostHabit::Alignment1)) {
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  }
  if (has(HostHabit::AlphaMaskOff)) glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_FALSE);
  if (has(HostHabit::LinePolygons)) glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
  // While this is bound, the data pointer of a texture upload counts as an offset into the buffer,
  // so the host has to call undo() before uploads of its own.
  if (has(HostHabit::UnpackBuffer)) glBindBuffer(GL_PIXEL_UNPACK_BUFFER, unpackBuffer_);
}

// Resets what each of the habits may have set, chosen or not, so it does no harm without a
// preceding apply(). The values match the defaults GLStateCheck expects.
void HostHabits::undo() {
  glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
  glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  for (GLenum capability : {GL_FRAMEBUFFER_SRGB, GL_CULL_FACE, GL_SCISSOR_TEST, GL_BLEND, GL_STENCIL_TEST,
                            GL_DEPTH_TEST})
    glDisable(capability);
  glCullFace(GL_BACK);
  glBlendFunc(GL_ONE, GL_ZERO);
  glStencilFunc(GL_ALWAYS, 0, 0xFF);
  // apply() left the clear depth at 0; a later depth clear by the host would then hide everything
  // it draws with the test on.
  glClearDepth(1.0);
  glUseProgram(0);
  glBindVertexArray(0);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  for (GLuint unit = 0; unit < kSamplerUnits; ++unit) glBindSampler(unit, 0);
  // The Texture0 habit bound its texture on unit 0, so that unit must be active for the unbinding;
  // it stays active afterwards, as the default state has it.
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, 0);
  if (attachedTo_ != 0) {
    GLint framebuffer = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &framebuffer);
    // Detaches only from the frame buffer that apply() used. With another one bound, this call
    // would strip that one of its own depth and stencil.
    if (static_cast<unsigned>(framebuffer) == attachedTo_)
      glFramebufferRenderbuffer(GL_DRAW_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, 0);
    attachedTo_ = 0;
  }
}

}  // namespace quorhost
