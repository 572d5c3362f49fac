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

void ReportError(const char* prefix, const char* log) {
  std::string text = prefix;
  text += log;
  platform::DebugOutput(text.c_str());
  platform::DebugOutput("\n");
  std::fputs(text.c_str(), stdout);
  std::fputs("\n", stdout);
  std::fflush(stdout);
}

GLuint CompileStage(GLenum stage, const std::string& source, const char* errorPrefix) {
  const GLuint shader = glCreateShader(stage);
  if (shader == 0) return 0;
  const char* text = source.c_str();
  glShaderSource(shader, 1, &text, nullptr);
  glCompileShader(shader);
  GLint ok = GL_FALSE;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (ok != GL_TRUE) {
    char log[kMaxLogLength + 1] = {};
    glGetShaderInfoLog(shader, kMaxLogLength, nullptr, log);
    ReportError(errorPrefix, log);
    glDeleteShader(shader);
    return 0;
  }
  return shader;
}

}  // namespace

GLuint CompileAndLinkProgram(const std::string& vertex, const std::string& geometry, const std::string& fragment,
                             const std::vector<std::string>& varyings) {
  if (vertex.empty() || (fragment.empty() && varyings.empty())) return 0;
  GLuint stages[3] = {0, 0, 0};
  stages[0] = CompileStage(GL_VERTEX_SHADER, vertex, "Vertex Shader error: ");
  bool ok = stages[0] != 0;
  if (ok && !geometry.empty()) {
    stages[1] = CompileStage(GL_GEOMETRY_SHADER, geometry, "Geometry Shader error: ");
    ok = stages[1] != 0;
  }
  if (ok && !fragment.empty()) {
    stages[2] = CompileStage(GL_FRAGMENT_SHADER, fragment, "Fragment Shader error: ");
    ok = stages[2] != 0;
  }
  GLuint program = 0;
  if (ok) {
    program = glCreateProgram();
    for (GLuint stage : stages) {
      if (stage != 0) glAttachShader(program, stage);
    }
    if (!varyings.empty()) {
      std::vector<const char*> names;
      names.reserve(varyings.size());
      for (const std::string& name : varyings) names.push_back(name.c_str());
      glTransformFeedbackVaryings(program, static_cast<GLsizei>(names.size()), names.data(), GL_INTERLEAVED_ATTRIBS);
    }
    glLinkProgram(program);
    GLint linked = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    if (linked != GL_TRUE) {
      char log[kMaxLogLength + 1] = {};
      glGetProgramInfoLog(program, kMaxLogLength, nullptr, log);
      ReportError("Fragment Shader error: ", log);
      glDeleteProgram(program);
      program = 0;
    } else {
      for (GLuint stage : stages) {
        if (stage != 0) glDetachShader(program, stage);
      }
    }
  }
  for (GLuint stage : stages) {
    if (stage != 0) glDeleteShader(stage);
  }
  return program;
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
    } else if (!GLCallsAllowed() || glIsProgram(program_)) {
      DeleteGLObject(GLObjectKind::kProgram, program_);
    }
  }
  program_ = 0;
  ClearLocations();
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
