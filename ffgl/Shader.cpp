#include "ffgl/Shader.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ffgl/ContextIdentity.h"
#include "ffgl/Platform.h"

namespace ffgl {
namespace {

// Set by every framework instance as it is made, possibly on several host threads at once.
std::atomic<ProgramProvider*> gProvider{nullptr};

constexpr GLsizei kMaxLogLength = 1023;
// GL_COMPLETION_STATUS_KHR, the same value as the ARB name.
constexpr GLenum kCompletionStatus = 0x91B1;

void ReportError(const char* prefix, const char* log) {
  std::string text = prefix;
  text += log;
  platform::DebugOutput(text.c_str());
  platform::DebugOutput("\n");
  std::fputs(text.c_str(), stdout);
  std::fputs("\n", stdout);
  std::fflush(stdout);
}

// Compiles one stage without asking for its status: a driver that compiles in the
// background is not made to wait.
GLuint StartStage(GLenum stage, const std::string& source) {
  const GLuint shader = glCreateShader(stage);
  if (shader == 0) return 0;
  const char* text = source.c_str();
  glShaderSource(shader, 1, &text, nullptr);
  glCompileShader(shader);
  return shader;
}

bool StageCompiled(GLuint shader, const char* errorPrefix) {
  GLint ok = GL_FALSE;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (ok == GL_TRUE) return true;
  char log[kMaxLogLength + 1] = {};
  glGetShaderInfoLog(shader, kMaxLogLength, nullptr, log);
  ReportError(errorPrefix, log);
  return false;
}

constexpr const char* kStagePrefixes[3] = {"Vertex Shader error: ", "Geometry Shader error: ",
                                           "Fragment Shader error: "};

void DeleteStages(ProgramBuild& build) {
  for (GLuint& stage : build.stages) {
    if (stage != 0) glDeleteShader(stage);
    stage = 0;
  }
}

}  // namespace

ProgramBuild StartProgramBuild(const std::string& vertex, const std::string& geometry, const std::string& fragment,
                               const std::vector<std::string>& varyings) {
  ProgramBuild build;
  if (vertex.empty() || (fragment.empty() && varyings.empty())) return build;
  const std::string* texts[3] = {&vertex, &geometry, &fragment};
  constexpr GLenum kStages[3] = {GL_VERTEX_SHADER, GL_GEOMETRY_SHADER, GL_FRAGMENT_SHADER};
  for (int i = 0; i < 3; ++i) {
    if (texts[i]->empty()) continue;
    build.stages[i] = StartStage(kStages[i], *texts[i]);
    if (build.stages[i] == 0) {
      DeleteStages(build);
      return build;
    }
  }
  build.program = glCreateProgram();
  if (build.program == 0) {
    DeleteStages(build);
    return build;
  }
  for (GLuint stage : build.stages) {
    if (stage != 0) glAttachShader(build.program, stage);
  }
  if (!varyings.empty()) {
    std::vector<const char*> names;
    names.reserve(varyings.size());
    for (const std::string& name : varyings) names.push_back(name.c_str());
    glTransformFeedbackVaryings(build.program, static_cast<GLsizei>(names.size()), names.data(),
                                GL_INTERLEAVED_ATTRIBS);
  }
  glLinkProgram(build.program);
  return build;
}

bool ProgramBuildComplete(const ProgramBuild& build) {
  if (build.program == 0 || !ParallelCompileOffered()) return true;
  GLint done = GL_TRUE;
  glGetProgramiv(build.program, kCompletionStatus, &done);
  return done != GL_FALSE;
}

bool FinishProgramBuild(ProgramBuild& build) {
  if (build.program == 0) {
    DeleteStages(build);
    return false;
  }
  // A stage that did not compile says why; the link's own log would only repeat it.
  bool ok = true;
  for (int i = 0; i < 3 && ok; ++i) {
    if (build.stages[i] != 0) ok = StageCompiled(build.stages[i], kStagePrefixes[i]);
  }
  if (ok) {
    GLint linked = GL_FALSE;
    glGetProgramiv(build.program, GL_LINK_STATUS, &linked);
    ok = linked == GL_TRUE;
    if (!ok) {
      char log[kMaxLogLength + 1] = {};
      glGetProgramInfoLog(build.program, kMaxLogLength, nullptr, log);
      ReportError("Fragment Shader error: ", log);
    }
  }
  if (ok) {
    for (GLuint stage : build.stages) {
      if (stage != 0) glDetachShader(build.program, stage);
    }
  }
  DeleteStages(build);
  return ok;
}

GLuint CompileAndLinkProgram(const std::string& vertex, const std::string& geometry, const std::string& fragment,
                             const std::vector<std::string>& varyings) {
  ProgramBuild build = StartProgramBuild(vertex, geometry, fragment, varyings);
  const GLuint program = build.program;
  if (FinishProgramBuild(build)) return program;
  if (program != 0) glDeleteProgram(program);
  return 0;
}

bool ParallelCompileOffered() {
  // Per context: contexts of one process may come from different drivers.
  static thread_local ContextId asked{};
  static thread_local bool offered = false;
  const ContextId context = ActiveContextId();
  if (!(context == asked)) {
    asked = context;
    offered = false;
    GLint count = 0;
    glGetIntegerv(GL_NUM_EXTENSIONS, &count);
    for (GLint i = 0; i < count; ++i) {
      const char* name = reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, static_cast<GLuint>(i)));
      if (name != nullptr && (std::strcmp(name, "GL_KHR_parallel_shader_compile") == 0 ||
                              std::strcmp(name, "GL_ARB_parallel_shader_compile") == 0)) {
        offered = true;
      }
    }
  }
  return offered;
}

void SetProgramProvider(ProgramProvider* provider) { gProvider = provider; }
ProgramProvider* GetProgramProvider() { return gProvider; }

bool Shader::Compile(const std::string& vertex, const std::string& fragment, const std::string& geometry) {
  FreeGLResources();
  if (ProgramProvider* provider = gProvider.load()) {
    program_ = provider->Acquire(vertex, geometry, fragment, varyings_);
  } else {
    program_ = CompileAndLinkProgram(vertex, geometry, fragment, varyings_);
  }
  ClearLocations();
  return program_ != 0;
}

void Shader::FreeGLResources() {
  if (program_ != 0) {
    if (ProgramProvider* provider = gProvider.load()) {
      provider->Release(program_);
    } else {
      if (pending_) DeleteGLObjects(GLObjectKind::kShader, 3, build_.stages);
      if (!GLCallsAllowed() || glIsProgram(program_)) DeleteGLObject(GLObjectKind::kProgram, program_);
    }
  }
  program_ = 0;
  pending_ = false;
  build_ = ProgramBuild{};
  ClearLocations();
}

void Shader::Begin(const std::string& vertex, const std::string& fragment) {
  FreeGLResources();
  if (ProgramProvider* provider = gProvider.load()) {
    program_ = provider->Begin(vertex, std::string(), fragment, varyings_);
  } else {
    build_ = StartProgramBuild(vertex, std::string(), fragment, varyings_);
    program_ = build_.program;
    if (program_ == 0) build_ = ProgramBuild{};
  }
  pending_ = program_ != 0;
}

Shader::BuildState Shader::Poll(bool wait) {
  if (!pending_) return program_ != 0 ? BuildState::kReady : BuildState::kIdle;
  bool linked = false;
  if (ProgramProvider* provider = gProvider.load()) {
    const int state = provider->Poll(program_, wait);
    if (state == 0) return BuildState::kPending;
    linked = state > 0;
  } else {
    if (!wait && !ProgramBuildComplete(build_)) return BuildState::kPending;
    linked = FinishProgramBuild(build_);
    build_ = ProgramBuild{};
  }
  pending_ = false;
  if (!linked) {
    FreeGLResources();
    return BuildState::kFailed;
  }
  return BuildState::kReady;
}

bool Shader::TakeIfReady(const std::string& vertex, const std::string& fragment) {
  ProgramProvider* provider = gProvider.load();
  if (provider == nullptr) return false;
  const GLuint program = provider->AcquireIfReady(vertex, std::string(), fragment, varyings_);
  if (program == 0) return false;
  FreeGLResources();
  program_ = program;
  return true;
}

GLint Shader::GetUniformLocation(const char* name) {
  if (program_ == 0 || name == nullptr) return -1;
  for (const CachedLocation& entry : locations_) {
    if (entry.name == name) return entry.location;
  }
  if (complete_) return -1;
  ++lookups_;
  const GLint location = glGetUniformLocation(program_, name);
  locations_.push_back(CachedLocation{name, location});
  return location;
}

void Shader::CacheActiveUniforms() {
  ClearLocations();
  if (program_ == 0) return;
  GLint count = 0;
  GLint longest = 0;
  glGetProgramiv(program_, GL_ACTIVE_UNIFORMS, &count);
  glGetProgramiv(program_, GL_ACTIVE_UNIFORM_MAX_LENGTH, &longest);
  std::vector<char> buffer(static_cast<std::size_t>(longest > 0 ? longest : 1) + 1, '\0');
  auto remember = [this](const std::string& name) {
    ++lookups_;
    locations_.push_back(CachedLocation{name, glGetUniformLocation(program_, name.c_str())});
  };
  for (GLint i = 0; i < count; ++i) {
    GLsizei length = 0;
    GLint size = 0;
    GLenum type = 0;
    glGetActiveUniform(program_, static_cast<GLuint>(i), static_cast<GLsizei>(buffer.size()), &length, &size, &type,
                       buffer.data());
    std::string name(buffer.data(), static_cast<std::size_t>(length));
    // An array is listed once as "name[0]"; callers may use the bare name or any element.
    const std::size_t bracket = name.size() > 3 && name.compare(name.size() - 3, 3, "[0]") == 0
                                    ? name.size() - 3
                                    : std::string::npos;
    if (bracket == std::string::npos) {
      remember(name);
      continue;
    }
    const std::string base = name.substr(0, bracket);
    remember(base);
    for (GLint element = 0; element < size; ++element) remember(base + "[" + std::to_string(element) + "]");
  }
  complete_ = true;
}

void Shader::Set(const char* name, float x) {
  const GLint location = GetUniformLocation(name);
  if (location >= 0) glUniform1f(location, x);
}
void Shader::Set(const char* name, float x, float y) {
  const GLint location = GetUniformLocation(name);
  if (location >= 0) glUniform2f(location, x, y);
}
void Shader::Set(const char* name, float x, float y, float z) {
  const GLint location = GetUniformLocation(name);
  if (location >= 0) glUniform3f(location, x, y, z);
}
void Shader::Set(const char* name, float x, float y, float z, float w) {
  const GLint location = GetUniformLocation(name);
  if (location >= 0) glUniform4f(location, x, y, z, w);
}
void Shader::SetInt(const char* name, int value) {
  const GLint location = GetUniformLocation(name);
  if (location >= 0) glUniform1i(location, value);
}

}  // namespace ffgl
