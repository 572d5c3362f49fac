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

// A program on its way: its stages compiled and the link asked for, no status read yet. A
// driver with the parallel-compile extension works on it in the background; reading a
// status before it is done would wait for it.
struct ProgramBuild {
  GLuint program = 0;
  GLuint stages[3] = {0, 0, 0};
};
ProgramBuild StartProgramBuild(const std::string& vertex, const std::string& geometry, const std::string& fragment,
                               const std::vector<std::string>& varyings);
// Whether the driver has finished the build: GL_COMPLETION_STATUS where the context offers
// parallel compiling, otherwise always (the work was done inside the calls).
bool ProgramBuildComplete(const ProgramBuild& build);
// Reads the statuses (waiting for the driver if it is not done), reports the first error as
// CompileAndLinkProgram does and deletes the stages. True when the program linked; a
// program that did not is left for the caller to delete.
bool FinishProgramBuild(ProgramBuild& build);

// Whether the current context offers GL_KHR_parallel_shader_compile or
// GL_ARB_parallel_shader_compile (asked once per context).
bool ParallelCompileOffered();

class ProgramProvider {
 public:
  virtual ~ProgramProvider() = default;
  // Returns a linked program for these texts in the current context, or 0.
  virtual GLuint Acquire(const std::string& vertex, const std::string& geometry, const std::string& fragment,
                         const std::vector<std::string>& varyings) = 0;
  // Gives back a program obtained from Acquire or Begin.
  virtual void Release(GLuint program) = 0;
  // Starts a program for these texts (or joins one already there) without waiting for the
  // driver; Poll says when it is ready. 0 when nothing could be started.
  virtual GLuint Begin(const std::string& vertex, const std::string& geometry, const std::string& fragment,
                       const std::vector<std::string>& varyings) {
    return Acquire(vertex, geometry, fragment, varyings);
  }
  // 1: linked and ready; 0: the driver is still at it (only when `wait` is false); -1: it
  // failed, give it back with Release.
  virtual int Poll(GLuint program, bool wait) { return program != 0 ? 1 : -1; }
  // A reference to a program for these texts that is ready in the current context, or 0;
  // never compiles.
  virtual GLuint AcquireIfReady(const std::string& vertex, const std::string& geometry, const std::string& fragment,
                                const std::vector<std::string>& varyings) {
    return 0;
  }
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

  // The same in steps, so that no frame waits for the driver: Begin starts the program (or
  // takes one already there), Poll finishes it once the driver is done. A program that is
  // pending is never drawn with: IsReady stays false until Poll answers kReady.
  enum class BuildState { kIdle, kPending, kReady, kFailed };
  void Begin(const std::string& vertex, const std::string& fragment);
  BuildState Poll(bool wait);
  // Takes the program for these texts when one is ready in the current context (no
  // compile, no link); false otherwise.
  bool TakeIfReady(const std::string& vertex, const std::string& fragment);
  bool IsPending() const { return pending_; }

  bool IsReady() const { return program_ != 0 && !pending_; }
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
  bool pending_ = false;
  ProgramBuild build_;  // a pending build made without a provider
  std::vector<std::string> varyings_;
  std::vector<CachedLocation> locations_;
  unsigned lookups_ = 0;
  bool complete_ = false;  // locations_ lists every active uniform
};

}  // namespace ffgl
