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

enum class EntryState { kPending, kReady, kFailed };

struct SharedProgram {
  ffgl::ContextId context;
  std::string key;
  GLuint program;
  int refCount;
  Fingerprint fingerprint;
  EntryState state = EntryState::kReady;
  ffgl::ProgramBuild build;  // while pending
  bool stale = false;        // found to be no longer the program it made
};

// Still the program this entry made: alive in the current context and unchanged. A
// pending or failed entry's program is ours while the entry lives: nobody else can have
// its name.
bool StillOurs(const SharedProgram& entry) {
  if (entry.state != EntryState::kReady) return glIsProgram(entry.program);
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

// The entry of this context for these texts, with a reference taken for the caller, that is
// still ours; null when there is none. Whether it is still ours is asked of GL outside the
// lock: on a threaded driver a query waits for the driver's thread, and one output's frame
// would stall every other output's program look-ups. The reference keeps the entry meanwhile;
// an entry found changed is marked, so that GL is never asked about it again.
SharedProgram* TakeEntry(CacheState& state, ffgl::ContextId context, const std::string& key) {
  for (;;) {
    SharedProgram* found = nullptr;
    SharedProgram seen{};
    {
      std::lock_guard<std::mutex> lock(state.mutex);
      for (auto& entry : state.entries) {
        if (entry->context == context && entry->key == key && entry->state != EntryState::kFailed &&
            !entry->stale) {
          found = entry.get();
          ++found->refCount;
          seen.program = found->program;
          seen.state = found->state;
          seen.fingerprint = found->fingerprint;
          break;
        }
      }
    }
    if (found == nullptr || StillOurs(seen)) return found;
    // A program that died with its context: skipped, never reused, and never deleted by us.
    std::lock_guard<std::mutex> lock(state.mutex);
    found->stale = true;
    if (--found->refCount == 0) {
      state.entries.erase(std::find_if(state.entries.begin(), state.entries.end(),
                                       [&](const auto& e) { return e.get() == found; }));
    }
  }
}

SharedProgram* FindProgram(CacheState& state, ffgl::ContextId context, GLuint program) {
  for (auto& entry : state.entries) {
    if (entry->program == program && entry->context == context) return entry.get();
  }
  return nullptr;
}

// Reads the statuses of a pending entry (waiting for the driver) and settles it. Only the
// thread whose context the entry belongs to gets here, so the GL work runs unlocked.
void Settle(CacheState& state, SharedProgram& entry) {
  ffgl::ProgramBuild build;
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    if (entry.state != EntryState::kPending) return;
    build = entry.build;
    entry.build = ffgl::ProgramBuild{};
  }
  const bool linked = ffgl::FinishProgramBuild(build);
  const Fingerprint fingerprint = linked ? FingerprintOf(entry.program) : Fingerprint{};
  std::lock_guard<std::mutex> lock(state.mutex);
  entry.state = linked ? EntryState::kReady : EntryState::kFailed;
  entry.fingerprint = fingerprint;
  if (linked) ++state.compiles;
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
  if (SharedProgram* found = TakeEntry(state, context, key)) {
    // One begun by another holder and not finished yet: finish it now.
    Settle(state, *found);
    if (found->state == EntryState::kReady) return found->program;
    Release(found->program);
    return 0;
  }
  // Compiling is slow: do it outside the lock.
  const GLuint program = ffgl::CompileAndLinkProgram(vertex, geometry, fragment, varyings);
  if (program == 0) return 0;
  const Fingerprint fingerprint = FingerprintOf(program);
  std::lock_guard<std::mutex> lock(state.mutex);
  ++state.compiles;
  state.entries.push_back(
      std::make_unique<SharedProgram>(SharedProgram{context, std::move(key), program, 1, fingerprint, EntryState::kReady, ffgl::ProgramBuild{}}));
  return program;
}

GLuint SharedProgramCache::Begin(const std::string& vertex, const std::string& geometry,
                                 const std::string& fragment, const std::vector<std::string>& varyings) {
  if (vertex.empty() || (fragment.empty() && varyings.empty())) return 0;
  const ffgl::ContextId context = ffgl::ActiveContextId();
  std::string key = SourceKey(vertex, geometry, fragment, varyings);
  CacheState& state = State();
  if (SharedProgram* found = TakeEntry(state, context, key)) return found->program;
  const ffgl::ProgramBuild build = ffgl::StartProgramBuild(vertex, geometry, fragment, varyings);
  if (build.program == 0) return 0;
  std::lock_guard<std::mutex> lock(state.mutex);
  auto entry = std::make_unique<SharedProgram>(SharedProgram{context, std::move(key), build.program, 1, Fingerprint{},
                                                             EntryState::kPending, build});
  state.entries.push_back(std::move(entry));
  return build.program;
}

int SharedProgramCache::Poll(GLuint program, bool wait) {
  if (program == 0) return -1;
  CacheState& state = State();
  const ffgl::ContextId context = ffgl::ActiveContextId();
  SharedProgram* entry = nullptr;
  ffgl::ProgramBuild build;
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    entry = FindProgram(state, context, program);
    if (entry == nullptr) return -1;
    if (entry->state != EntryState::kPending) return entry->state == EntryState::kReady ? 1 : -1;
    build = entry->build;
  }
  if (!wait && !ffgl::ProgramBuildComplete(build)) return 0;
  Settle(state, *entry);
  return entry->state == EntryState::kReady ? 1 : -1;
}

GLuint SharedProgramCache::AcquireIfReady(const std::string& vertex, const std::string& geometry,
                                          const std::string& fragment, const std::vector<std::string>& varyings) {
  const ffgl::ContextId context = ffgl::ActiveContextId();
  const std::string key = SourceKey(vertex, geometry, fragment, varyings);
  CacheState& state = State();
  SharedProgram* found = TakeEntry(state, context, key);
  if (found == nullptr) return 0;
  bool ready = false;
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    ready = found->state == EntryState::kReady;
  }
  if (ready) return found->program;
  Release(found->program);
  return 0;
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
  // A build the driver may still be working on: its stages go with it, or wait for their
  // context like the program when it is released from elsewhere.
  if (removed->state == EntryState::kPending) {
    ffgl::DeleteGLObjects(ffgl::GLObjectKind::kShader, 3, removed->build.stages);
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
