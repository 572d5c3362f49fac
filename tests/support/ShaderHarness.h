// Runs fragment programs of the shader library on a small float render target and reads
// the result back, so tests can compare GLSL results with CPU references.
//
// Programs are built the way the plug-in builds them: the framework's assembly, the SDK's
// completion prefix with the plug-in's twenty-three parameter uniforms, the SDK's effect
// vertex stage. Unset uniforms read 0, except `maxUV`, which starts at (1, 1), and
// `resolution`, which follows the target size unless a test sets it.
#pragma once

#include <GL/glew.h>

#include <array>
#include <string>
#include <vector>

namespace quor::test {

using Vec4 = std::array<float, 4>;

// Makes the test process's shared GL 4.1 core context current on this thread (see
// GLTestContext). False, with the reason, when there is none.
bool EnsureGLContext(std::string* why = nullptr);

// The SDK's completion of a fragment text as the plug-in does it: standard prefix, the
// effect's kind lines and one float uniform per parameter of the plug-in, in host order.
std::string CompleteFragmentText(const std::string& text);
// The plug-in's own main program, exactly as its GL initialisation compiles it.
std::string PluginMainProgramText();
const char* EffectVertexText();

// Complete fragment texts of the three program kinds, built from an effect text.
std::string MainProgramText(const std::string& effectText, bool genericInertia = true, bool make3D = true,
                            bool motionReveal = true);
std::string PreProgramText(const std::string& effectText);
std::string StateProgramText(const std::string& effectText);

// An effect text for ShaderHarness::BuildProbe that evaluates the GLSL `expression`
// (a vec4) once per case: pixel column i of a render `cases` wide sees case i's inputs as
// `vec4 c` and `vec4 d` (set with RunCases). `helpers` is GLSL placed ahead of it.
std::string CaseProbe(const std::string& expression, int cases, const std::string& helpers = std::string());

class ShaderHarness {
 public:
  ShaderHarness() = default;
  ~ShaderHarness();
  ShaderHarness(const ShaderHarness&) = delete;
  ShaderHarness& operator=(const ShaderHarness&) = delete;

  // Compiles and links; compile and link errors go to the standard error stream.
  bool Build(const std::string& vertex, const std::string& fragment);
  // The pre-pass program of an effect that defines `vec4 fxPre(vec2 uv)`: no output
  // guard, so it is the place to probe library functions with unclamped float results.
  bool BuildProbe(const std::string& effectText) { return Build(EffectVertexText(), PreProgramText(effectText)); }
  bool BuildMain(const std::string& effectText) { return Build(EffectVertexText(), MainProgramText(effectText)); }
  GLuint Program() const { return program_; }

  void Set(const char* name, float x);
  void Set(const char* name, float x, float y);
  void Set(const char* name, float x, float y, float z, float w);
  void SetInt(const char* name, int value);
  void SetVec4Array(const char* name, const std::vector<Vec4>& values);
  void SetIntArray(const char* name, const std::vector<int>& values);

  // A w x h texture (rows bottom first, RGBA per texel) owned by the harness, linear
  // filtering, clamp to edge, bound on `unit` (replacing the unit's previous texture)
  // and assigned to `sampler`.
  GLuint Texture(const char* sampler, int unit, int w, int h, const std::vector<float>& rgba,
                 GLenum internalFormat = GL_RGBA32F);
  // A 1 x 1 texture of one colour.
  GLuint Texture(const char* sampler, int unit, const Vec4& rgba) {
    return Texture(sampler, unit, 1, 1, std::vector<float>(rgba.begin(), rgba.end()));
  }

  // Draws the full-target quad into a fresh w x h RGBA32F target and reads it back,
  // row by row from the bottom; pixel (x, y) sees uv = ((x + 0.5) / w, (y + 0.5) / h).
  std::vector<Vec4> Render(int w, int h);
  // For a CaseProbe program: uploads the inputs (d defaults to zeros) and renders one
  // pixel per case.
  std::vector<Vec4> RunCases(const std::vector<Vec4>& c, std::vector<Vec4> d = {});

 private:
  GLint Location(const char* name);
  void Release();

  GLuint program_ = 0;
  bool resolutionSet_ = false;
  struct Bound {
    GLuint texture;
    int unit;
  };
  std::vector<Bound> textures_;
};

}  // namespace quor::test
