/*
 * Completes shader texts through the plug-in's own code, compiles them and draws them into a
 * temporary float target whose texels come back as Vec4 values. A test builds a program first,
 * then sets uniforms and textures, then renders: Build drops the previous program together with
 * its textures, so earlier settings do not survive it. Uniforms and textures persist between
 * renders, while the target, the frame buffer and the quad exist for one Render call. The GL
 * context is shared by the process, so Texture and Render put back the bindings they change.
 */
#include "support/ShaderHarness.h"

#include <exception>
#include <memory>

#include "ffgl/QSPlugin.h"
#include "ffgl/Shader.h"
#include "framework/Assembly.h"
#include "plugin/Wexa_Plixet.h"
#include "support/GLTestContext.h"

namespace quor::test {
namespace {

// ---- Completion -----------------------------------------------------------------------

// The plug-in itself completes the texts, so every program carries its real parameter
// uniforms in host order. Constructing it does no GL work.
const Wexa_Plixet& Plugin() {
  static const Wexa_Plixet plugin;
  return plugin;
}

}  // namespace

// GLTestContext::Get makes the context current on each call and, once creation has failed, throws
// the remembered failure again, so later callers get the same reason.
bool EnsureGLContext(std::string* why) {
  try {
    quortest::GLTestContext::Get();
  } catch (const std::exception& e) {
    if (why != nullptr) *why = e.what();
    return false;
  }
  if (why != nullptr) why->clear();
  return true;
}

std::string CompleteFragmentText(const std::string& text) { return Plugin().CompleteFragmentText(text); }

std::string PluginMainProgramText() { return Plugin().mainPass.VariantText(quor::MainPass::kFullVariant); }

const char* EffectVertexText() { return ffglqs::kEffectVertexShader; }

std::string MainProgramText(const std::string& effectText, bool genericInertia, bool make3D, bool motionReveal) {
  AssemblySwitches switches;
  switches.genericInertia = genericInertia;
  switches.make3D = make3D;
  switches.motionReveal = motionReveal;
  return CompleteFragmentText(AssembleMainText(effectText, switches));
}

std::string PreProgramText(const std::string& effectText) {
  return CompleteFragmentText(AssemblePreText(effectText));
}

std::string StateProgramText(const std::string& effectText) {
  return CompleteFragmentText(AssembleStateText(effectText));
}

// With 4 cases, column 1 is drawn at uv.x = 1.5 / 4 = 0.375, and int(0.375 * 4.0) selects case 1;
// the min keeps the index inside the arrays should uv.x reach 1. cases sizes both uniform arrays,
// so it must be at least 1. The helpers follow the arrays and may read them.
std::string CaseProbe(const std::string& expression, int cases, const std::string& helpers) {
  const std::string n = std::to_string(cases);
  return "\nuniform vec4 caseC[" + n + "];\nuniform vec4 caseD[" + n + "];\n" + helpers +
         "\nvec4 fxPre(vec2 uv) {\n    int i = min(int(uv.x * " + n + ".0), " + n +
         " - 1);\n    vec4 c = caseC[i];\n    vec4 d = caseD[i];\n    return " + expression + ";\n}\n";
}

// ---- Harness --------------------------------------------------------------------------

ShaderHarness::~ShaderHarness() { Release(); }

void ShaderHarness::Release() {
  for (const Bound& b : textures_) glDeleteTextures(1, &b.texture);
  textures_.clear();
  if (program_ != 0) glDeleteProgram(program_);
  program_ = 0;
  // A new program starts with resolution at 0, and Render fills it in only while this flag is
  // false.
  resolutionSet_ = false;
}

bool ShaderHarness::Build(const std::string& vertex, const std::string& fragment) {
  // The context has to be current before Release, which may delete GL objects of an earlier build.
  if (!EnsureGLContext()) return false;
  Release();
  program_ = ffgl::CompileAndLinkProgram(vertex, std::string(), fragment, {});
  if (program_ == 0) return false;
  Set("maxUV", 1.f, 1.f);
  return true;
}

// Uniforms go straight to the program (no glUseProgram), so setting them changes no
// binding of the shared context.
GLint ShaderHarness::Location(const char* name) {
  // A uniform the program does not use gives -1, which the glProgramUniform calls ignore, so a
  // test may set names its shader never reads.
  return program_ == 0 ? -1 : glGetUniformLocation(program_, name);
}

void ShaderHarness::Set(const char* name, float x) { glProgramUniform1f(program_, Location(name), x); }

void ShaderHarness::Set(const char* name, float x, float y) {
  // Stops Render from replacing the test's value with the target size; it holds until the next
  // Build.
  if (std::string(name) == "resolution") resolutionSet_ = true;
  glProgramUniform2f(program_, Location(name), x, y);
}

void ShaderHarness::Set(const char* name, float x, float y, float z, float w) {
  glProgramUniform4f(program_, Location(name), x, y, z, w);
}

void ShaderHarness::SetInt(const char* name, int value) { glProgramUniform1i(program_, Location(name), value); }

void ShaderHarness::SetVec4Array(const char* name, const std::vector<Vec4>& values) {
  if (values.empty()) return;
  // The count is in vec4 elements, not floats. The arrays lie back to back, so a pointer to the
  // first reaches them all.
  glProgramUniform4fv(program_, Location(name), static_cast<GLsizei>(values.size()), values[0].data());
}

void ShaderHarness::SetIntArray(const char* name, const std::vector<int>& values) {
  if (values.empty()) return;
  glProgramUniform1iv(program_, Location(name), static_cast<GLsizei>(values.size()), values.data());
}

GLuint ShaderHarness::Texture(const char* sampler, int unit, int w, int h, const std::vector<float>& rgba,
                              GLenum internalFormat) {
  // A 2 x 3 texture needs 24 floats; with fewer, glTexImage2D would read past the end of the
  // vector.
  if (program_ == 0 || rgba.size() != static_cast<std::size_t>(w) * h * 4) return 0;
  // Float RGBA rows are always 4-byte aligned: the default unpack alignment fits.
  GLint previous = 0;
  // The upload borrows whichever unit is active and restores its binding; the requested unit is
  // only recorded here, and Render binds the texture to it.
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(internalFormat), w, h, 0, GL_RGBA, GL_FLOAT, rgba.data());
  // The default minification filter expects mipmaps; with level 0 alone the texture would be
  // incomplete and not sample its texels.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
  // A texture for a unit that already has one replaces it.
  for (auto it = textures_.begin(); it != textures_.end(); ++it) {
    // A unit has at most one entry, so the search ends at the first match, and erase invalidates
    // the iterator anyway.
    if (it->unit == unit) {
      glDeleteTextures(1, &it->texture);
      textures_.erase(it);
      break;
    }
  }
  textures_.push_back({texture, unit});
  SetInt(sampler, unit);
  return texture;
}

namespace {

// The bindings a draw of the harness touches, put back afterwards: the context is shared
// by every GL test of the process, and some of them check that state is left alone.
class SavedDrawState {
 public:
  explicit SavedDrawState(const std::vector<int>& units) : units_(units) {
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &drawFbo_);
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &readFbo_);
    glGetIntegerv(GL_VIEWPORT, viewport_);
    glGetFloatv(GL_COLOR_CLEAR_VALUE, clear_);
    glGetIntegerv(GL_CURRENT_PROGRAM, &program_);
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vao_);
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &arrayBuffer_);
    glGetIntegerv(GL_ACTIVE_TEXTURE, &activeTexture_);
    blend_ = glIsEnabled(GL_BLEND);
    // A unit's binding can only be queried while that unit is active, so the caller's active unit
    // is read before this loop and set again after it.
    for (int unit : units_) {
      glActiveTexture(GL_TEXTURE0 + unit);
      GLint bound = 0;
      glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
      textures_.push_back(bound);
    }
    glActiveTexture(static_cast<GLenum>(activeTexture_));
  }
  ~SavedDrawState() {
    // Render lists unit 0 twice when a harness texture uses it too. Both entries were read before
    // anything changed, so the second restore repeats the first.
    for (std::size_t i = 0; i < units_.size(); ++i) {
      glActiveTexture(GL_TEXTURE0 + units_[i]);
      glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(textures_[i]));
    }
    glActiveTexture(static_cast<GLenum>(activeTexture_));
    if (blend_) glEnable(GL_BLEND);
    glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(arrayBuffer_));
    glBindVertexArray(static_cast<GLuint>(vao_));
    glUseProgram(static_cast<GLuint>(program_));
    glClearColor(clear_[0], clear_[1], clear_[2], clear_[3]);
    glViewport(viewport_[0], viewport_[1], viewport_[2], viewport_[3]);
    // Binding GL_FRAMEBUFFER sets the draw and read targets together, so each is restored on its
    // own in case the caller had them differ.
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(drawFbo_));
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(readFbo_));
  }
  SavedDrawState(const SavedDrawState&) = delete;
  SavedDrawState& operator=(const SavedDrawState&) = delete;

 private:
  std::vector<int> units_;
  std::vector<GLint> textures_;
  GLint drawFbo_ = 0, readFbo_ = 0, viewport_[4] = {0, 0, 0, 0}, program_ = 0, vao_ = 0, arrayBuffer_ = 0;
  GLint activeTexture_ = GL_TEXTURE0;
  GLfloat clear_[4] = {0.f, 0.f, 0.f, 0.f};
  GLboolean blend_ = GL_FALSE;
};

}  // namespace

// Returns an empty vector when there is no program, a size is not positive or the frame buffer is
// incomplete; otherwise w * h texels, with pixel (x, y) at index y * w + x.
std::vector<Vec4> ShaderHarness::Render(int w, int h) {
  std::vector<Vec4> out;
  if (program_ == 0 || w <= 0 || h <= 0) return out;
  if (!resolutionSet_) glProgramUniform2f(program_, Location("resolution"), float(w), float(h));

  std::vector<int> units{0};
  for (const Bound& b : textures_) units.push_back(b.unit);
  // Declared ahead of the temporary objects and destroyed on return, so it restores the caller's
  // bindings after the cleanup below has set some of them to 0.
  const SavedDrawState saved(units);

  GLuint target = 0, fbo = 0;
  glActiveTexture(GL_TEXTURE0);
  glGenTextures(1, &target);
  glBindTexture(GL_TEXTURE_2D, target);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, w, h, 0, GL_RGBA, GL_FLOAT, nullptr);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glBindTexture(GL_TEXTURE_2D, 0);
  glGenFramebuffers(1, &fbo);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
  const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;

  // The quad as the SDK draws it: clip position at location 0, uv 0..1 at location 1.
  static const float kQuad[] = {-1.f, -1.f, 0.f, 0.f, 1.f, -1.f, 1.f, 0.f, -1.f, 1.f, 0.f, 1.f, 1.f, 1.f, 1.f, 1.f};
  GLuint vao = 0, vbo = 0;
  glGenVertexArrays(1, &vao);
  glBindVertexArray(vao);
  glGenBuffers(1, &vbo);
  glBindBuffer(GL_ARRAY_BUFFER, vbo);
  glBufferData(GL_ARRAY_BUFFER, sizeof(kQuad), kQuad, GL_STATIC_DRAW);
  glEnableVertexAttribArray(0);
  glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 4 * sizeof(float), nullptr);
  glEnableVertexAttribArray(1);
  glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 4 * sizeof(float), reinterpret_cast<const void*>(2 * sizeof(float)));

  if (complete) {
    // Units without a texture of the harness read nothing bound.
    glBindTexture(GL_TEXTURE_2D, 0);
    for (const Bound& b : textures_) {
      glActiveTexture(GL_TEXTURE0 + b.unit);
      glBindTexture(GL_TEXTURE_2D, b.texture);
    }
    glViewport(0, 0, w, h);
    // Blending would mix the shader's output with the cleared target, and the values read back
    // would not be the ones it wrote.
    glDisable(GL_BLEND);
    glClearColor(0.f, 0.f, 0.f, 0.f);
    glClear(GL_COLOR_BUFFER_BIT);
    glUseProgram(program_);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    // RGBA float rows are 4-byte aligned: the default pack alignment fits.
    out.resize(static_cast<std::size_t>(w) * h);
    glReadPixels(0, 0, w, h, GL_RGBA, GL_FLOAT, out.data());
  }

  glBindVertexArray(0);
  glDeleteBuffers(1, &vbo);
  glDeleteVertexArrays(1, &vao);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDeleteFramebuffers(1, &fbo);
  glDeleteTextures(1, &target);
  return out;
}

// The number of entries in c must match the count given to CaseProbe, since it sets the render
// width. A probe for 4 cases run with 2 entries has columns at uv.x 0.25 and 0.75, which select
// cases 1 and 3. An empty c gives an empty result.
std::vector<Vec4> ShaderHarness::RunCases(const std::vector<Vec4>& c, std::vector<Vec4> d) {
  // Pads a short d with zeros and drops surplus entries, leaving one per case.
  d.resize(c.size(), Vec4{0.f, 0.f, 0.f, 0.f});
  SetVec4Array("caseC", c);
  SetVec4Array("caseD", d);
  return Render(static_cast<int>(c.size()), 1);
}

}  // namespace quor::test
