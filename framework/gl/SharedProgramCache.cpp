#include "framework/gl/SharedProgramCache.h"

#include <algorithm>
#include <memory>
#include <mutex>

#include "ffgl/ContextIdentity.h"

namespace quor {
namespace {

// What the program looked like when we linked it. A context that died and whose handle the
// platform hands out again can hold another program under the same name (the host's own);
// glIsProgram alone would take that one for ours.
struct Fingerprint {
  GLint linked = 0;
  GLint attachedShaders = 0;
  GLint activeUniforms = 0;
  GLint activeAttributes = 0;
  bool operator==(const Fingerprint& o) const {
    return linked == o.linked && attachedShaders == o.attachedShaders && activeUniforms == o.activeUniforms &&
           activeAttributes == o.activeAttributes;
  }
};

Fingerprint FingerprintOf(GLuint program) {
  Fingerprint f;
  glGetProgramiv(program, GL_LINK_STATUS, &f.linked);
  glGetProgramiv(program, GL_ATTACHED_SHADERS, &f.attachedShaders);
  glGetProgramiv(program, GL_ACTIVE_UNIFORMS, &f.activeUniforms);
  glGetProgramiv(program, GL_ACTIVE_ATTRIBUTES, &f.activeAttributes);
  return f;
}

struct SharedProgram {
  ffgl::ContextId context;
  std::string key;
  GLuint program;
  int refCount;
  Fingerprint fingerprint;
};

// Still the program this entry made: alive in the current context and unchanged.
bool StillOurs(const SharedProgram& entry) {
  return glIsProgram(entry.program) && FingerprintOf(entry.program) == entry.fingerprint;
}

struct CacheState {
  std::mutex mutex;
  std::vector<std::unique_ptr<SharedProgram>> entries;
  unsigned compiles = 0;
};

CacheState& State() {
  static auto* state = new CacheState();  // outlives every instance, also at process exit
  return *state;
}

std::string SourceKey(const std::string& vertex, const std::string& geometry, const std::string& fragment,
                      const std::vector<std::string>& varyings) {
  std::string key;
  key.reserve(vertex.size() + geometry.size() + fragment.size() + 8);
  key += vertex;
  key += '\1';
  key += geometry;
  key += '\1';
  key += fragment;
  key += '\1';
  for (const std::string& name : varyings) {
    key += name;
    key += '\2';
  }
  return key;
}

}  // namespace

SharedProgramCache& SharedProgramCache::Instance() {
  static SharedProgramCache cache;
  return cache;
}

void SharedProgramCache::Install() { ffgl::SetProgramProvider(&Instance()); }

GLuint SharedProgramCache::Acquire(const std::string& vertex, const std::string& geometry,
                                   const std::string& fragment, const std::vector<std::string>& varyings) {
  if (vertex.empty() || (fragment.empty() && varyings.empty())) return 0;
  const ffgl::ContextId context = ffgl::ActiveContextId();
  std::string key = SourceKey(vertex, geometry, fragment, varyings);
  CacheState& state = State();
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    for (auto& entry : state.entries) {
      // A program that died with its context is skipped, never reused.
      if (entry->context == context && entry->key == key && StillOurs(*entry)) {
        ++entry->refCount;
        return entry->program;
      }
    }
  }
  // Compiling is slow: do it outside the lock.
  const GLuint program = ffgl::CompileAndLinkProgram(vertex, geometry, fragment, varyings);
  if (program == 0) return 0;
  const Fingerprint fingerprint = FingerprintOf(program);
  std::lock_guard<std::mutex> lock(state.mutex);
  ++state.compiles;
  state.entries.push_back(
      std::make_unique<SharedProgram>(SharedProgram{context, std::move(key), program, 1, fingerprint}));
  return program;
}

void SharedProgramCache::Release(GLuint program) {
  if (program == 0) return;
  CacheState& state = State();
  // Program names repeat across contexts: only the entry of the holder's own context is its.
  const ffgl::ContextId context = ffgl::ActiveContextId();
  std::unique_ptr<SharedProgram> removed;
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    const auto it = std::find_if(state.entries.begin(), state.entries.end(),
                                 [&](const auto& e) { return e->program == program && e->context == context; });
    if (it == state.entries.end()) return;
    if (--(*it)->refCount > 0) return;
    removed = std::move(*it);
    state.entries.erase(it);
  }
  // Only in its own context: the same name in another context is someone else's program.
  if (!ffgl::GLCallsAllowed() || StillOurs(*removed)) ffgl::DeleteGLObject(ffgl::GLObjectKind::kProgram, removed->program);
}

int SharedProgramCache::EntryCount() const {
  CacheState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  return static_cast<int>(state.entries.size());
}

unsigned SharedProgramCache::CompileCount() const {
  CacheState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  return state.compiles;
}

int SharedProgramCache::RefCount(GLuint program) const {
  CacheState& state = State();
  const ffgl::ContextId context = ffgl::ActiveContextId();
  std::lock_guard<std::mutex> lock(state.mutex);
  for (const auto& entry : state.entries) {
    if (entry->program == program && entry->context == context) return entry->refCount;
  }
  return 0;
}

}  // namespace quor
