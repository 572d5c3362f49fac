/*
 * Counts GL calls and heap allocations between Start and Stop, and notices when a program draws
 * for the first time. GLEW entry points are caught by swapping GLEW's function pointers for
 * wrappers; GL 1.1 functions, glewInit and operator new are caught by defining and exporting them
 * here. Both routes feed the same globals, g_counting and g_counts. Install has to run after GLEW
 * has loaded its pointers, since null ones are skipped. Program tracking goes on even while
 * counting is off.
 */
#include "host/tool/CallCounters.h"

#include <GL/glew.h>
#include <dlfcn.h>

#include <algorithm>
#include <bitset>
#include <cstdlib>
#include <new>
#include <type_traits>

// Keeps the symbol visible to the dynamic linker even in a build that hides symbols by default; a
// hidden definition could not take the place of the library's own.
#define QUOR_EXPORTED __attribute__((visibility("default")))

namespace quorhost {
namespace tool {
namespace {

// Plain globals: the host drives plug-ins from one thread.
bool g_counting = false;
// Cleared by Start and handed out by Stop; the hooks add to it only while g_counting is true.
CallCounts g_counts;

// What a wrapped call means beyond being a GL call. CountGlew handles the kinds that have a
// counter of their own, while Wrapper::Call handles the three that follow programs.
enum class Kind { Other, Compile, Link, UniformLookup, Texture, UseProgram, DeleteProgram, Draw };

// True between Install and Uninstall, and read by glewInit below to decide whether to wrap again.
// It is separate from g_counting, which is true only between Start and Stop.
bool g_installed = false;

// Which programs have drawn, by name: a fixed table, so that counting allocates nothing
// inside the plug-in's calls. Followed outside the counted calls too, since a program the
// plug-in made current earlier is still current at its next draw.
constexpr GLuint kProgramNames = 1u << 16;
// The program last passed to glUseProgram through the wrapper; 0 means none.
GLuint g_currentProgram = 0;
// One bit per program name, set at its first draw.
std::bitset<kProgramNames> g_drawn;

inline void UseProgram(GLuint program) { g_currentProgram = program; }
inline void DeleteProgram(GLuint program) {
  // GL may hand a deleted name out again, and the new program's first draw must count afresh. The
  // range check comes first because bitset::reset throws for a position outside the table.
  if (program < kProgramNames) g_drawn.reset(program);
  if (program == g_currentProgram) g_currentProgram = 0;
}
inline void Draw() {
  const GLuint program = g_currentProgram;
  // The range test has to stand before test(), which throws for a position outside the table.
  // Programs named 65536 or higher are therefore never reported as first draws.
  if (program == 0 || program >= kProgramNames || g_drawn.test(program)) return;
  // The bit is set even while counting is off, so a program that first drew between two counted
  // stretches is not reported later. With counting on, two draws of program 7 add 1 to firstDraws:
  // the second returns above.
  g_drawn.set(program);
  if (g_counting) ++g_counts.firstDraws;
}

inline void CountGlew(Kind kind) {
  if (!g_counting) return;
  // Every wrapped call lands here, so the counters below are subsets of glewCalls: one
  // glCompileShader adds 1 to glewCalls and 1 to compiles.
  ++g_counts.glewCalls;
  if (kind == Kind::Compile) ++g_counts.compiles;
  if (kind == Kind::Link) ++g_counts.links;
  if (kind == Kind::UniformLookup) ++g_counts.uniformLookups;
  if (kind == Kind::Texture) ++g_counts.textures;
}

// Slot is the address of a GLEW function pointer variable. The default argument strips the
// reference and the pointer from its type, leaving the plain function type R(Args...) for the
// specialization below to take apart.
template <auto* Slot, Kind K, typename Signature = std::remove_pointer_t<std::remove_reference_t<decltype(*Slot)>>>
struct Wrapper;

// Each Slot gives a class of its own, and so its own real pointer and its own Call with exactly
// the signature of the entry point it replaces.
template <auto* Slot, Kind K, typename R, typename... Args>
struct Wrapper<Slot, K, R(Args...)> {
  // The entry point found in the slot by Install; Call forwards to it.
  static inline R (*real)(Args...) = nullptr;
  static R Call(Args... args) {
    CountGlew(K);
    // The branches are if constexpr because UseProgram and DeleteProgram take a single GLuint: for
    // other signatures the call would not compile, and here it is discarded.
    if constexpr (K == Kind::UseProgram) UseProgram(args...);
    if constexpr (K == Kind::DeleteProgram) DeleteProgram(args...);
    if constexpr (K == Kind::Draw) Draw();
    return real(args...);
  }
  static void Install() {
    // A null pointer stays null: plug-ins may test entry points for presence.
    if (*Slot != nullptr && *Slot != &Call) {
      // The test against &Call makes repeated installs harmless, and Bench installs before every
      // frame. Without it, real would become Call itself and the next call would recurse without
      // end.
      real = *Slot;
      *Slot = &Call;
    }
  }
  static void Uninstall() {
    // Restores the slot only if it still holds the wrapper; a pointer written there since then is
    // left alone.
    if (*Slot == &Call) *Slot = real;
  }
};

// Runs Install or Uninstall on each wrapper in the list through a fold over the comma operator.
template <typename... Wrappers>
struct WrapperSet {
  static void Install() { (Wrappers::Install(), ...); }
  static void Uninstall() { (Wrappers::Uninstall(), ...); }
};

// QUOR_WRAP(LinkProgram, Link) becomes Wrapper<&__glewLinkProgram, Kind::Link>. GLEW defines
// glLinkProgram as a macro that reads this variable, so changing the variable redirects the
// callers that share it.
#define QUOR_WRAP(name, kind) Wrapper<&__glew##name, Kind::kind>

// The entry points an effect uses per frame: programs and uniforms, frame
// buffers, textures, vertex arrays and buffers, timer queries.
using GlewWrappers = WrapperSet<
    QUOR_WRAP(CompileShader, Compile), QUOR_WRAP(LinkProgram, Link), QUOR_WRAP(GetUniformLocation, UniformLookup),
    QUOR_WRAP(UseProgram, UseProgram), QUOR_WRAP(Uniform1f, Other), QUOR_WRAP(Uniform1i, Other),
    QUOR_WRAP(Uniform2f, Other), QUOR_WRAP(Uniform2fv, Other), QUOR_WRAP(Uniform3f, Other),
    QUOR_WRAP(Uniform3fv, Other), QUOR_WRAP(Uniform4f, Other), QUOR_WRAP(Uniform4fv, Other),
    QUOR_WRAP(Uniform1fv, Other), QUOR_WRAP(Uniform1iv, Other), QUOR_WRAP(Uniform2i, Other),
    QUOR_WRAP(UniformMatrix3fv, Other), QUOR_WRAP(UniformMatrix4fv, Other), QUOR_WRAP(GetAttribLocation, Other),
    QUOR_WRAP(BindAttribLocation, Other), QUOR_WRAP(CreateShader, Other), QUOR_WRAP(ShaderSource, Other),
    QUOR_WRAP(DeleteShader, Other), QUOR_WRAP(CreateProgram, Other), QUOR_WRAP(AttachShader, Other),
    QUOR_WRAP(DetachShader, Other), QUOR_WRAP(DeleteProgram, DeleteProgram), QUOR_WRAP(GetShaderiv, Other),
    QUOR_WRAP(GetProgramiv, Other), QUOR_WRAP(GetShaderInfoLog, Other), QUOR_WRAP(GetProgramInfoLog, Other),
    QUOR_WRAP(BindFramebuffer, Other), QUOR_WRAP(GenFramebuffers, Other), QUOR_WRAP(DeleteFramebuffers, Other),
    QUOR_WRAP(FramebufferTexture2D, Other), QUOR_WRAP(CheckFramebufferStatus, Other),
    QUOR_WRAP(BlitFramebuffer, Other), QUOR_WRAP(DrawBuffers, Other), QUOR_WRAP(BindRenderbuffer, Other),
    QUOR_WRAP(ActiveTexture, Other), QUOR_WRAP(BindVertexArray, Other), QUOR_WRAP(GenVertexArrays, Other),
    QUOR_WRAP(DeleteVertexArrays, Other), QUOR_WRAP(BindBuffer, Other), QUOR_WRAP(GenBuffers, Other),
    QUOR_WRAP(DeleteBuffers, Other), QUOR_WRAP(BufferData, Other), QUOR_WRAP(BufferSubData, Other),
    QUOR_WRAP(VertexAttribPointer, Other), QUOR_WRAP(EnableVertexAttribArray, Other),
    QUOR_WRAP(DisableVertexAttribArray, Other), QUOR_WRAP(GenQueries, Other), QUOR_WRAP(DeleteQueries, Other),
    QUOR_WRAP(BeginQuery, Other), QUOR_WRAP(EndQuery, Other), QUOR_WRAP(QueryCounter, Other),
    QUOR_WRAP(GetQueryObjectiv, Other), QUOR_WRAP(GetQueryObjectuiv, Other),
    QUOR_WRAP(GetQueryObjectui64v, Other), QUOR_WRAP(GetQueryObjecti64v, Other), QUOR_WRAP(BindSampler, Other),
    QUOR_WRAP(GenerateMipmap, Other), QUOR_WRAP(BlendFuncSeparate, Other), QUOR_WRAP(BlendEquation, Other),
    QUOR_WRAP(BlendEquationSeparate, Other), QUOR_WRAP(DrawArraysInstanced, Draw), QUOR_WRAP(TexImage3D, Other),
    QUOR_WRAP(TexStorage2D, Texture),
    QUOR_WRAP(BindBufferBase, Other), QUOR_WRAP(GetIntegeri_v, Other)>;

#undef QUOR_WRAP

}  // namespace

// Can be called again at any time: slots already wrapped are skipped, and slots filled since the
// last call are wrapped now.
void CallCounters::Install() {
  GlewWrappers::Install();
  g_installed = true;
}
void CallCounters::Uninstall() {
  GlewWrappers::Uninstall();
  // From here on, a glewInit leaves its fresh pointers unwrapped.
  g_installed = false;
}

void CallCounters::Start() {
  // Cleared before counting is switched on, so each Start begins from zero and nothing carries
  // over from the previous frame.
  g_counts = CallCounts{};
  g_counting = true;
}

CallCounts CallCounters::Stop() {
  // Only the counting ends; the wrappers stay in place and keep following the current program. The
  // counts are returned by value, so a later Start does not change them.
  g_counting = false;
  return g_counts;
}

// Needs both halves: a global lookup must find the definition in this program first, and there
// must be a further definition for it to forward to.
bool CallCounters::Gl11Interposed() {
  // The plug-in's references resolve through the same global lookup as this.
  return dlsym(RTLD_DEFAULT, "glBindTexture") == reinterpret_cast<void*>(&::glBindTexture) &&
         dlsym(RTLD_NEXT, "glBindTexture") != nullptr;
}

}  // namespace tool
}  // namespace quorhost

// ---- GL 1.1 entry points, defined here and exported (ENABLE_EXPORTS) --------
// Each forwards to the next definition in lookup order, which is libGL's.

#define QUOR_INTERPOSE(ret, name, params, args)                                           \
  extern "C" QUOR_EXPORTED ret GLAPIENTRY name params {                                   \
    using Real = ret(GLAPIENTRY*) params;                                                 \
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, #name));            \
    if (quorhost::tool::g_counting) ++quorhost::tool::g_counts.gl11Calls;                 \
    return real args;                                                                     \
  }

// The last macro argument keeps its parentheses, so "real args" expands to real(target, texture).
// C++ allows returning a void call from a void function, which lets one macro serve both glClear
// and glGetError.
QUOR_INTERPOSE(void, glBindTexture, (GLenum target, GLuint texture), (target, texture))
QUOR_INTERPOSE(void, glBlendFunc, (GLenum sfactor, GLenum dfactor), (sfactor, dfactor))
QUOR_INTERPOSE(void, glClear, (GLbitfield mask), (mask))
QUOR_INTERPOSE(void, glClearColor, (GLclampf red, GLclampf green, GLclampf blue, GLclampf alpha),
               (red, green, blue, alpha))
QUOR_INTERPOSE(void, glColorMask, (GLboolean red, GLboolean green, GLboolean blue, GLboolean alpha),
               (red, green, blue, alpha))
QUOR_INTERPOSE(void, glCopyTexSubImage2D,
               (GLenum target, GLint level, GLint xoffset, GLint yoffset, GLint x, GLint y, GLsizei width,
                GLsizei height),
               (target, level, xoffset, yoffset, x, y, width, height))
QUOR_INTERPOSE(void, glCullFace, (GLenum mode), (mode))
QUOR_INTERPOSE(void, glDeleteTextures, (GLsizei n, const GLuint* textures), (n, textures))
QUOR_INTERPOSE(void, glDepthFunc, (GLenum func), (func))
QUOR_INTERPOSE(void, glDepthMask, (GLboolean flag), (flag))
QUOR_INTERPOSE(void, glDisable, (GLenum cap), (cap))
extern "C" QUOR_EXPORTED void GLAPIENTRY glDrawArrays(GLenum mode, GLint first, GLsizei count) {
  using Real = void(GLAPIENTRY*)(GLenum, GLint, GLsizei);
  // RTLD_NEXT looks past this program's own definition; a plain global lookup would find this very
  // function and recurse. The static makes it a single lookup, at the first call.
  static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "glDrawArrays"));
  if (quorhost::tool::g_counting) ++quorhost::tool::g_counts.gl11Calls;
  // Written out instead of using the macro because a draw must also be checked against the table
  // of programs. This runs with counting off too.
  quorhost::tool::Draw();
  real(mode, first, count);
}
// These take part in no program tracking, so the macro is enough.
QUOR_INTERPOSE(void, glDrawBuffer, (GLenum mode), (mode))
extern "C" QUOR_EXPORTED void GLAPIENTRY glDrawElements(GLenum mode, GLsizei count, GLenum type,
                                                        const void* indices) {
  using Real = void(GLAPIENTRY*)(GLenum, GLsizei, GLenum, const void*);
  static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "glDrawElements"));
  if (quorhost::tool::g_counting) ++quorhost::tool::g_counts.gl11Calls;
  // Same check as in glDrawArrays; both share g_drawn, so a program that has drawn through one is
  // not new to the other.
  quorhost::tool::Draw();
  real(mode, count, type, indices);
}
// The host's own calls pass through these definitions as well. Bench calls glFinish before Start
// and after Stop, so its own calls are not counted.
QUOR_INTERPOSE(void, glEnable, (GLenum cap), (cap))
QUOR_INTERPOSE(void, glFinish, (void), ())
QUOR_INTERPOSE(void, glFlush, (void), ())
QUOR_INTERPOSE(void, glFrontFace, (GLenum mode), (mode))
QUOR_INTERPOSE(void, glGenTextures, (GLsizei n, GLuint* textures), (n, textures))
QUOR_INTERPOSE(void, glGetBooleanv, (GLenum pname, GLboolean* params), (pname, params))
QUOR_INTERPOSE(GLenum, glGetError, (void), ())
QUOR_INTERPOSE(void, glGetFloatv, (GLenum pname, GLfloat* params), (pname, params))
QUOR_INTERPOSE(void, glGetIntegerv, (GLenum pname, GLint* params), (pname, params))
QUOR_INTERPOSE(const GLubyte*, glGetString, (GLenum name), (name))
QUOR_INTERPOSE(void, glGetTexImage, (GLenum target, GLint level, GLenum format, GLenum type, void* pixels),
               (target, level, format, type, pixels))
QUOR_INTERPOSE(void, glGetTexLevelParameteriv, (GLenum target, GLint level, GLenum pname, GLint* params),
               (target, level, pname, params))
QUOR_INTERPOSE(GLboolean, glIsEnabled, (GLenum cap), (cap))
QUOR_INTERPOSE(void, glPixelStorei, (GLenum pname, GLint param), (pname, param))
QUOR_INTERPOSE(void, glPolygonMode, (GLenum face, GLenum mode), (face, mode))
QUOR_INTERPOSE(void, glReadBuffer, (GLenum mode), (mode))
QUOR_INTERPOSE(void, glReadPixels,
               (GLint x, GLint y, GLsizei width, GLsizei height, GLenum format, GLenum type, void* pixels),
               (x, y, width, height, format, type, pixels))
QUOR_INTERPOSE(void, glScissor, (GLint x, GLint y, GLsizei width, GLsizei height), (x, y, width, height))
extern "C" QUOR_EXPORTED void GLAPIENTRY glTexImage2D(GLenum target, GLint level, GLint internalformat,
                                                      GLsizei width, GLsizei height, GLint border, GLenum format,
                                                      GLenum type, const void* pixels) {
  using Real = void(GLAPIENTRY*)(GLenum, GLint, GLint, GLsizei, GLsizei, GLint, GLenum, GLenum, const void*);
  static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "glTexImage2D"));
  // Written out because it adds to two counters: the call itself, and textures, which the
  // TexStorage2D wrapper also feeds.
  if (quorhost::tool::g_counting) {
    ++quorhost::tool::g_counts.gl11Calls;
    ++quorhost::tool::g_counts.textures;
  }
  real(target, level, internalformat, width, height, border, format, type, pixels);
}
// glTexSubImage2D below writes into storage that already exists, so it counts as a call but not as
// a texture.
QUOR_INTERPOSE(void, glTexParameterf, (GLenum target, GLenum pname, GLfloat param), (target, pname, param))
QUOR_INTERPOSE(void, glTexParameteri, (GLenum target, GLenum pname, GLint param), (target, pname, param))
QUOR_INTERPOSE(void, glTexParameterfv, (GLenum target, GLenum pname, const GLfloat* params),
               (target, pname, params))
QUOR_INTERPOSE(void, glTexParameteriv, (GLenum target, GLenum pname, const GLint* params),
               (target, pname, params))
QUOR_INTERPOSE(void, glTexSubImage2D,
               (GLenum target, GLint level, GLint xoffset, GLint yoffset, GLsizei width, GLsizei height,
                GLenum format, GLenum type, const void* pixels),
               (target, level, xoffset, yoffset, width, height, format, type, pixels))
QUOR_INTERPOSE(void, glViewport, (GLint x, GLint y, GLsizei width, GLsizei height), (x, y, width, height))
QUOR_INTERPOSE(void, glPolygonOffset, (GLfloat factor, GLfloat units), (factor, units))
QUOR_INTERPOSE(void, glStencilFunc, (GLenum func, GLint ref, GLuint mask), (func, ref, mask))
QUOR_INTERPOSE(void, glStencilOp, (GLenum fail, GLenum zfail, GLenum zpass), (fail, zfail, zpass))
QUOR_INTERPOSE(void, glStencilMask, (GLuint mask), (mask))
QUOR_INTERPOSE(void, glClearDepth, (GLclampd depth), (depth))
QUOR_INTERPOSE(void, glClearStencil, (GLint s), (s))
QUOR_INTERPOSE(void, glHint, (GLenum target, GLenum mode), (target, mode))
QUOR_INTERPOSE(void, glGetDoublev, (GLenum pname, GLdouble* params), (pname, params))
QUOR_INTERPOSE(void, glLineWidth, (GLfloat width), (width))

#undef QUOR_INTERPOSE

// glewInit fills the pointers afresh, over the wrappers: wrap them again when counting was on.
extern "C" QUOR_EXPORTED GLenum GLEWAPIENTRY glewInit(void) {
  using Real = GLenum(GLEWAPIENTRY*)(void);
  static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "glewInit"));
  // The real function runs first, since the wrappers must save the pointers it has just loaded.
  const GLenum result = real();
  if (quorhost::tool::g_installed) quorhost::tool::CallCounters::Install();
  return result;
}

// ---- Heap allocations: the replaceable global allocation functions ----------
// The plug-in's operator new binds to these by the same symbol interposition.

namespace {

void* Allocate(std::size_t size) {
  // Counts the request before the memory is obtained, so a failed one counts too. Direct calls to
  // malloc do not come through here.
  if (quorhost::tool::g_counting) ++quorhost::tool::g_counts.allocations;
  // malloc(0) may return null, which would look like a failure, while operator new must return a
  // non-null pointer even for size 0; hence at least 1 byte.
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void* AllocateAligned(std::size_t size, std::align_val_t alignment) {
  if (quorhost::tool::g_counting) ++quorhost::tool::g_counts.allocations;
  void* p = nullptr;
  // posix_memalign accepts only alignments that are multiples of the pointer size, so with 8-byte
  // pointers a request for 4 is raised to 8, while 64 stays 64.
  const std::size_t a = std::max(static_cast<std::size_t>(alignment), sizeof(void*));
  // The failure is reported through the return value, so p is not what gets tested.
  if (posix_memalign(&p, a, size == 0 ? 1 : size) != 0) throw std::bad_alloc();
  return p;
}

}  // namespace

QUOR_EXPORTED void* operator new(std::size_t size) { return Allocate(size); }
QUOR_EXPORTED void* operator new[](std::size_t size) { return Allocate(size); }
// The nothrow forms must report failure as nullptr, so the bad_alloc from Allocate is caught here;
// leaving a noexcept function, it would end the program.
QUOR_EXPORTED void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size);
  } catch (...) {
    return nullptr;
  }
}
QUOR_EXPORTED void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size);
  } catch (...) {
    return nullptr;
  }
}
// Used for types whose alignment exceeds what plain operator new guarantees.
QUOR_EXPORTED void* operator new(std::size_t size, std::align_val_t a) { return AllocateAligned(size, a); }
QUOR_EXPORTED void* operator new[](std::size_t size, std::align_val_t a) { return AllocateAligned(size, a); }
// Every form of delete can end in free, because memory from both malloc and posix_memalign is
// released that way, and free ignores null. A change of allocator in Allocate or AllocateAligned
// has to be matched in all of them.
QUOR_EXPORTED void operator delete(void* p) noexcept { std::free(p); }
QUOR_EXPORTED void operator delete[](void* p) noexcept { std::free(p); }
// The size and alignment that the compiler passes to the forms below are not needed, as free finds
// the block from the pointer alone.
QUOR_EXPORTED void operator delete(void* p, std::size_t) noexcept { std::free(p); }
QUOR_EXPORTED void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
QUOR_EXPORTED void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
QUOR_EXPORTED void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
QUOR_EXPORTED void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
QUOR_EXPORTED void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
QUOR_EXPORTED void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
QUOR_EXPORTED void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
