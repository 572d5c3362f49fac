// The shader object: one linked GL program built from vertex, optional geometry and
// fragment texts, with uniform locations cached per program. Programs are obtained from
// a ProgramProvider (the effect framework installs a shared cache); without one, they are
// compiled directly.
#pragma once

#include <GL/glew.h>

#include <string>
#include <utility>
#include <vector>

namespace ffgl {

// Compiles and links one program. On failure the driver's log goes to the debugger output
// with the prefix "Vertex Shader error: ", "Geometry Shader error: " or
// "Fragment Shader error: " (link errors use the fragment prefix), every shader object
// made on the way is deleted, and 0 is returned.
GLuint CompileAndLinkProgram(const std::string& vertex, const std::string& geometry, const std::string& fragment,
                             const std::vector<std::string>& varyings);

class ProgramProvider {
 public:
  virtual ~ProgramProvider() = default;
  // Returns a linked program for these texts in the current context, or 0.
  virtual GLuint Acquire(const std::string& vertex, const std::string& geometry, const std::string& fragment,
                         const std::vector<std::string>& varyings) = 0;
  // Gives back a program obtained from Acquire.
  virtual void Release(GLuint program) = 0;
};

// Process-wide; nullptr compiles directly.
void SetProgramProvider(ProgramProvider* provider);
ProgramProvider* GetProgramProvider();

class Shader {
 public:
  Shader() = default;
  ~Shader() = default;  // releases no GL object: FreeGLResources does, with a context current
  Shader(const Shader&) = delete;
  Shader& operator=(const Shader&) = delete;

  // Releases any program held, then obtains one for these texts.
  bool Compile(const std::string& vertex, const std::string& fragment, const std::string& geometry = std::string());
  void FreeGLResources();

  bool IsReady() const { return program_ != 0; }
  GLuint GetGLID() const { return program_; }
  void Use() const { glUseProgram(program_); }

  // Cached per program: the first lookup of a name asks GL, later ones do not. A name the
  // compiler removed answers -1 and every setter ignores it.
  GLint GetUniformLocation(const char* name);
  void Set(const char* name, float x);
  void Set(const char* name, float x, float y);
  void Set(const char* name, float x, float y, float z);
  void Set(const char* name, float x, float y, float z, float w);
  void SetInt(const char* name, int value);

  // Asks GL once for every active uniform of the program; from then on a name it does not
  // list answers -1 without asking. For a program first used long after it was made, when
  // a lookup would fall on a steady frame.
  void CacheActiveUniforms();

  // Transform-feedback varyings bound at link time (part of the program's identity).
  void SetVaryings(std::vector<std::string> varyings) { varyings_ = std::move(varyings); }

  // Number of glGetUniformLocation calls made so far (a steady-state check for tests).
  unsigned LocationLookups() const { return lookups_; }

 private:
  struct CachedLocation {
    std::string name;
    GLint location;
  };
  void ClearLocations() {
    locations_.clear();
    complete_ = false;
  }

  GLuint program_ = 0;
  std::vector<std::string> varyings_;
  std::vector<CachedLocation> locations_;
  unsigned lookups_ = 0;
  bool complete_ = false;  // locations_ lists every active uniform
};

}  // namespace ffgl
