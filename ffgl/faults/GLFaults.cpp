// The counter behind GLFaults.h. This file is force-included like every other: the macros
// go, and the names below are GL's own entry points again.
#include "ffgl/faults/GLFaults.h"

#undef glTexImage2D
#undef glTexStorage2D
#undef glBufferData
#undef glCheckFramebufferStatus
#undef glCompileShader
#undef glGetShaderiv
#undef glLinkProgram
#undef glProgramBinary
#undef glGetProgramiv
#undef glGetShaderInfoLog
#undef glGetProgramInfoLog
#undef glGetError

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "ffgl/faults/GLFaultControl.h"

namespace ffgl::faults {
namespace {

// Enough for an instance's GL initialisation and a handful of frames; later calls are
// counted but not logged. A fixed array: counting allocates nothing.
constexpr std::size_t kLogSize = 4096;

struct State {
  std::atomic<unsigned long> count{0};
  std::atomic<unsigned long> failAt{0};
  std::atomic<bool> pending{false};
  std::array<QuorGLFaultCall, kLogSize> log{};
  // Names whose last compile or link was refused: their status query answers GL_FALSE until
  // they are compiled or linked again (names are reused after deletion).
  std::mutex mutex;
  std::vector<GLuint> refusedShaders, refusedPrograms;
};

State& TheState() {
  static auto* state = new State();  // lives until the process ends
  return *state;
}

// Counts one call; true when this is the one to refuse.
bool Refuse(const char* call, Site site, int width = 0, int height = 0, GLenum format = 0) {
  State& state = TheState();
  const unsigned long n = state.count.fetch_add(1) + 1;
  if (n <= kLogSize) {
    state.log[n - 1] = QuorGLFaultCall{call, site.file, site.line, width, height, static_cast<unsigned>(format)};
  }
  return n == state.failAt.load();
}

void Remember(std::vector<GLuint>& names, GLuint name, bool refused) {
  std::lock_guard<std::mutex> lock(TheState().mutex);
  const auto it = std::find(names.begin(), names.end(), name);
  if (refused && it == names.end()) names.push_back(name);
  if (!refused && it != names.end()) names.erase(it);
}

bool Refused(const std::vector<GLuint>& names, GLuint name) {
  std::lock_guard<std::mutex> lock(TheState().mutex);
  return std::find(names.begin(), names.end(), name) != names.end();
}

void OutOfMemory() { TheState().pending = true; }

void RefusalLog(GLsizei size, GLsizei* length, GLchar* log) {
  static const char kText[] = "refused by the GL fault injector of this test build";
  if (size <= 0 || log == nullptr) return;
  const std::size_t n = std::min(sizeof kText - 1, static_cast<std::size_t>(size) - 1);
  std::memcpy(log, kText, n);
  log[n] = '\0';
  if (length != nullptr) *length = static_cast<GLsizei>(n);
}

}  // namespace

void TexImage2D(Site site, GLenum target, GLint level, GLint internalFormat, GLsizei width, GLsizei height,
                GLint border, GLenum format, GLenum type, const void* pixels) {
  if (Refuse("glTexImage2D", site, width, height, static_cast<GLenum>(internalFormat))) return OutOfMemory();
  glTexImage2D(target, level, internalFormat, width, height, border, format, type, pixels);
}

void TexStorage2D(Site site, GLenum target, GLsizei levels, GLenum internalFormat, GLsizei width, GLsizei height) {
  if (Refuse("glTexStorage2D", site, width, height, internalFormat)) return OutOfMemory();
  glTexStorage2D(target, levels, internalFormat, width, height);
}

void BufferData(Site site, GLenum target, GLsizeiptr size, const void* data, GLenum usage) {
  if (Refuse("glBufferData", site, static_cast<int>(size))) return OutOfMemory();
  glBufferData(target, size, data, usage);
}

GLenum CheckFramebufferStatus(Site site, GLenum target) {
  if (Refuse("glCheckFramebufferStatus", site)) return GL_FRAMEBUFFER_UNSUPPORTED;
  return glCheckFramebufferStatus(target);
}

void CompileShader(Site site, GLuint shader) {
  const bool refused = Refuse("glCompileShader", site);
  glCompileShader(shader);
  Remember(TheState().refusedShaders, shader, refused);
}

void GetShaderiv(GLuint shader, GLenum name, GLint* value) {
  glGetShaderiv(shader, name, value);
  if (name == GL_COMPILE_STATUS && value != nullptr && Refused(TheState().refusedShaders, shader)) *value = GL_FALSE;
}

void GetShaderInfoLog(GLuint shader, GLsizei size, GLsizei* length, GLchar* log) {
  if (Refused(TheState().refusedShaders, shader)) return RefusalLog(size, length, log);
  glGetShaderInfoLog(shader, size, length, log);
}

// A driver's refused link leaves a program that no draw can use (GL_INVALID_OPERATION, nothing
// drawn). Faking only its status would not: a path that drew with it anyway would still show
// the right picture. So the program is linked again with a stage that did not compile, which
// every driver refuses; its own stages stay attached, as after a real refusal.
void RefuseLink(GLuint program) {
  const GLuint broken = glCreateShader(GL_FRAGMENT_SHADER);
  const char* text = "#version 410 core\nrefused by the GL fault injector\n";
  glShaderSource(broken, 1, &text, nullptr);
  glCompileShader(broken);
  glAttachShader(program, broken);
  glLinkProgram(program);
  glDetachShader(program, broken);
  glDeleteShader(broken);
}

void LinkProgram(Site site, GLuint program) {
  const bool refused = Refuse("glLinkProgram", site);
  glLinkProgram(program);
  if (refused) RefuseLink(program);
  Remember(TheState().refusedPrograms, program, refused);
}

void ProgramBinary(Site site, GLuint program, GLenum format, const void* binary, GLsizei length) {
  // A driver that no longer takes a binary it wrote leaves the program unlinked.
  const bool refused = Refuse("glProgramBinary", site);
  if (!refused) glProgramBinary(program, format, binary, length);
  Remember(TheState().refusedPrograms, program, refused);
}

void GetProgramiv(GLuint program, GLenum name, GLint* value) {
  glGetProgramiv(program, name, value);
  if (name == GL_LINK_STATUS && value != nullptr && Refused(TheState().refusedPrograms, program)) *value = GL_FALSE;
}

void GetProgramInfoLog(GLuint program, GLsizei size, GLsizei* length, GLchar* log) {
  if (Refused(TheState().refusedPrograms, program)) return RefusalLog(size, length, log);
  glGetProgramInfoLog(program, size, length, log);
}

GLenum GetError() {
  if (TheState().pending.exchange(false)) return GL_OUT_OF_MEMORY;
  return glGetError();
}

}  // namespace ffgl::faults

// The control, exported by the plug-in of a fault build (ControlEntry.cpp).
namespace ffgl::faults {

void Arm(unsigned long failAt) {
  State& state = TheState();
  state.failAt = 0;
  state.count = 0;
  state.pending = false;
  state.failAt = failAt;
}

unsigned long Count() { return TheState().count.load(); }

int Pending() { return TheState().pending.load() ? 1 : 0; }

int CallAt(unsigned long index, QuorGLFaultCall* out) {
  if (index == 0 || index > kLogSize || index > Count() || out == nullptr) return 0;
  *out = TheState().log[index - 1];
  return 1;
}

}  // namespace ffgl::faults
