// Test builds only (CMake option QUOR_GL_FAULTS): force-included ahead of every source of the
// plug-in's libraries, so that the GL calls that make something (texture and buffer storage,
// frame-buffer completeness, shader compiles, program links and binaries) go through a
// counter that can refuse the N-th of them the way a driver refuses:
//   - storage (glTexImage2D, glTexStorage2D, glBufferData): nothing is stored, and the next
//     glGetError answers GL_OUT_OF_MEMORY;
//   - glCheckFramebufferStatus: the frame buffer is unsupported;
//   - glCompileShader, glLinkProgram, glProgramBinary: the status query answers GL_FALSE, and
//     the info log says who refused; a refused link (or binary) also leaves the program
//     really unlinked, so that drawing with it fails as it does on a driver.
// The count starts and the refusal is set through the plug-in's extra exports
// (GLFaultControl.h). A release build never includes this file.
#pragma once

// First, so that every later include of GLEW is a no-op and the names below stay ours.
#include <GL/glew.h>

#ifdef __cplusplus

#include "ffgl/faults/GLFaultControl.h"

namespace ffgl::faults {

// Where the call stands in the source: what a test reports for the call it refused.
struct Site {
  const char* file;
  int line;
};

void TexImage2D(Site site, GLenum target, GLint level, GLint internalFormat, GLsizei width, GLsizei height,
                GLint border, GLenum format, GLenum type, const void* pixels);
void TexStorage2D(Site site, GLenum target, GLsizei levels, GLenum internalFormat, GLsizei width, GLsizei height);
void BufferData(Site site, GLenum target, GLsizeiptr size, const void* data, GLenum usage);
GLenum CheckFramebufferStatus(Site site, GLenum target);
void CompileShader(Site site, GLuint shader);
void GetShaderiv(GLuint shader, GLenum name, GLint* value);
void GetShaderInfoLog(GLuint shader, GLsizei size, GLsizei* length, GLchar* log);
void LinkProgram(Site site, GLuint program);
void ProgramBinary(Site site, GLuint program, GLenum format, const void* binary, GLsizei length);
void GetProgramiv(GLuint program, GLenum name, GLint* value);
void GetProgramInfoLog(GLuint program, GLsizei size, GLsizei* length, GLchar* log);
GLenum GetError();

// The control behind the exports of GLFaultControl.h.
void Arm(unsigned long failAt);
unsigned long Count();
int Pending();
int CallAt(unsigned long index, QuorGLFaultCall* out);

}  // namespace ffgl::faults

// GLEW reaches these through pointers named by object-like macros; code that tests an entry
// point for presence (`glCompileShader != nullptr`) still finds the pointer under the name.
#define QUOR_FAULT_POINTER(name, glewPointer) \
  inline decltype(glewPointer)& name = glewPointer;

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
QUOR_FAULT_POINTER(glTexStorage2D, __glewTexStorage2D)
QUOR_FAULT_POINTER(glBufferData, __glewBufferData)
QUOR_FAULT_POINTER(glCheckFramebufferStatus, __glewCheckFramebufferStatus)
QUOR_FAULT_POINTER(glCompileShader, __glewCompileShader)
QUOR_FAULT_POINTER(glGetShaderiv, __glewGetShaderiv)
QUOR_FAULT_POINTER(glLinkProgram, __glewLinkProgram)
QUOR_FAULT_POINTER(glProgramBinary, __glewProgramBinary)
QUOR_FAULT_POINTER(glGetProgramiv, __glewGetProgramiv)
QUOR_FAULT_POINTER(glGetShaderInfoLog, __glewGetShaderInfoLog)
QUOR_FAULT_POINTER(glGetProgramInfoLog, __glewGetProgramInfoLog)
#undef QUOR_FAULT_POINTER

// Calls (a name followed by its arguments) go through the counter.
#define QUOR_FAULT_SITE ::ffgl::faults::Site{__FILE__, __LINE__}
#define glTexImage2D(...) ::ffgl::faults::TexImage2D(QUOR_FAULT_SITE, __VA_ARGS__)
#define glTexStorage2D(...) ::ffgl::faults::TexStorage2D(QUOR_FAULT_SITE, __VA_ARGS__)
#define glBufferData(...) ::ffgl::faults::BufferData(QUOR_FAULT_SITE, __VA_ARGS__)
#define glCheckFramebufferStatus(...) ::ffgl::faults::CheckFramebufferStatus(QUOR_FAULT_SITE, __VA_ARGS__)
#define glCompileShader(...) ::ffgl::faults::CompileShader(QUOR_FAULT_SITE, __VA_ARGS__)
#define glGetShaderiv(...) ::ffgl::faults::GetShaderiv(__VA_ARGS__)
#define glLinkProgram(...) ::ffgl::faults::LinkProgram(QUOR_FAULT_SITE, __VA_ARGS__)
#define glProgramBinary(...) ::ffgl::faults::ProgramBinary(QUOR_FAULT_SITE, __VA_ARGS__)
#define glGetProgramiv(...) ::ffgl::faults::GetProgramiv(__VA_ARGS__)
#define glGetShaderInfoLog(...) ::ffgl::faults::GetShaderInfoLog(__VA_ARGS__)
#define glGetProgramInfoLog(...) ::ffgl::faults::GetProgramInfoLog(__VA_ARGS__)
#define glGetError() ::ffgl::faults::GetError()

#endif  // __cplusplus
