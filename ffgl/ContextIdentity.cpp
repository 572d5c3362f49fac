#include "ffgl/ContextIdentity.h"

#include <GL/glew.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "ffgl/Platform.h"

namespace ffgl {
namespace {

struct KnownContext {
  void* handle;  // nullptr once a new context was found behind it: this one is gone
  ContextId id;
  GLuint vertexArray;  // the context's own marker; 0 until confirmed there
  GLuint buffer;       // the share group's marker; 0 until confirmed
  int instances;
};

struct DeferredName {
  ContextId context;
  GLObjectKind kind;
  GLuint name;
};

struct Registry {
  std::mutex mutex;
  // Live contexts, and gone ones until their last instance has left.
  std::vector<KnownContext> contexts;
  ContextId next = 1;
  std::vector<DeferredName> deferred;
  // deferred.size(), written under the lock and read without it: the frame path's whole cost
  // when nothing waits.
  std::atomic<std::size_t> waiting{0};
};

Registry& TheRegistry() {
  static auto* registry = new Registry();  // outlives every instance, also at process exit
  return *registry;
}

struct ThreadScope {
  bool foreign = false;
  ContextId owner = 0;
  bool ownerShared = false;  // the owner's share group is visible in the current context
};
thread_local ThreadScope t_scope;

bool Shareable(GLObjectKind kind) {
  return kind == GLObjectKind::kTexture || kind == GLObjectKind::kBuffer || kind == GLObjectKind::kProgram ||
         kind == GLObjectKind::kShader;
}

std::uint64_t RegistryWord() { return reinterpret_cast<std::uintptr_t>(&TheRegistry()); }

KnownContext* FindHandle(Registry& registry, void* handle) {
  for (KnownContext& known : registry.contexts) {
    if (known.handle == handle && handle != nullptr) return &known;
  }
  return nullptr;
}

KnownContext* FindId(Registry& registry, ContextId id) {
  for (KnownContext& known : registry.contexts) {
    if (known.id == id) return &known;
  }
  return nullptr;
}

// Under the registry's lock.
ContextId IdForHandle(Registry& registry, void* handle) {
  if (KnownContext* known = FindHandle(registry, handle)) return known->id;
  registry.contexts.push_back(KnownContext{handle, registry.next++, 0, 0, 0});
  return registry.contexts.back().id;
}

// ---- The share group's marker: a buffer holding the registry's address (each plug-in library
// that links this layer has its own registry and ids) and the id of the context that made it.

struct BufferWords {
  std::uint64_t registry;
  std::uint64_t id;
};

// Whether `marker` is, in the current context, the buffer we filled for `id`. The host may
// have a buffer of the same name; any difference in size, mapping or content means ours is not
// visible here.
bool BufferMarkerHolds(GLuint marker, ContextId id) {
  if (marker == 0 || !glIsBuffer(marker)) return false;
  GLint savedBinding = 0;
  glGetIntegerv(GL_COPY_READ_BUFFER_BINDING, &savedBinding);
  glBindBuffer(GL_COPY_READ_BUFFER, marker);
  GLint size = 0, mapped = GL_FALSE;
  glGetBufferParameteriv(GL_COPY_READ_BUFFER, GL_BUFFER_SIZE, &size);
  glGetBufferParameteriv(GL_COPY_READ_BUFFER, GL_BUFFER_MAPPED, &mapped);
  BufferWords read{0, 0};
  const bool readable = size == static_cast<GLint>(sizeof(BufferWords)) && mapped == GL_FALSE;
  if (readable) glGetBufferSubData(GL_COPY_READ_BUFFER, 0, sizeof read, &read);
  glBindBuffer(GL_COPY_READ_BUFFER, static_cast<GLuint>(savedBinding));
  return readable && read.registry == RegistryWord() && read.id == id;
}

GLuint MakeBufferMarker(ContextId id) {
  GLuint marker = 0;
  glGenBuffers(1, &marker);
  if (marker == 0) return 0;
  GLint savedBinding = 0;
  glGetIntegerv(GL_COPY_WRITE_BUFFER_BINDING, &savedBinding);
  glBindBuffer(GL_COPY_WRITE_BUFFER, marker);
  const BufferWords words{RegistryWord(), id};
  glBufferData(GL_COPY_WRITE_BUFFER, sizeof words, &words, GL_STATIC_READ);
  glBindBuffer(GL_COPY_WRITE_BUFFER, static_cast<GLuint>(savedBinding));
  // A driver out of memory stores nothing: such a marker would hold for no id, and the next
  // check would take this context for a new one, stranding the objects of the old id.
  // Without one the next check makes it again.
  if (!BufferMarkerHolds(marker, id)) {
    glDeleteBuffers(1, &marker);
    return 0;
  }
  return marker;
}

// ---- The context's own marker: a vertex array whose attribute divisors carry the words. A
// divisor is state of the vertex array, takes any value with no buffer behind it, and like the
// vertex array itself is never seen by another context. Each word stays below 2^31 so that the
// signed query gives it back unchanged; the last is a fixed tag, so that a host's vertex array
// (divisors 0) never reads as ours.

constexpr GLuint kVertexArrayWords = 4;
constexpr GLuint kVertexArrayTag = 0x51504C58u & 0x7FFFFFFFu;

void VertexArrayWords(ContextId id, GLuint words[kVertexArrayWords]) {
  const std::uint64_t registry = RegistryWord();
  words[0] = static_cast<GLuint>(registry & 0x7FFFFFFFu);
  words[1] = static_cast<GLuint>((registry >> 31) & 0x7FFFFFFFu);
  words[2] = static_cast<GLuint>(id & 0x7FFFFFFFu);
  words[3] = kVertexArrayTag;
}

bool VertexArrayMarkerHolds(GLuint marker, ContextId id) {
  if (marker == 0 || !glIsVertexArray(marker)) return false;
  GLint savedBinding = 0;
  glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &savedBinding);
  glBindVertexArray(marker);
  GLuint expected[kVertexArrayWords];
  VertexArrayWords(id, expected);
  bool holds = true;
  for (GLuint i = 0; i < kVertexArrayWords; ++i) {
    GLint divisor = 0;
    glGetVertexAttribiv(i, GL_VERTEX_ATTRIB_ARRAY_DIVISOR, &divisor);
    holds = holds && static_cast<GLuint>(divisor) == expected[i];
  }
  glBindVertexArray(static_cast<GLuint>(savedBinding));
  return holds;
}

GLuint MakeVertexArrayMarker(ContextId id) {
  GLuint marker = 0;
  glGenVertexArrays(1, &marker);
  if (marker == 0) return 0;
  GLint savedBinding = 0;
  glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &savedBinding);
  glBindVertexArray(marker);  // a name becomes a vertex array only when first bound
  GLuint words[kVertexArrayWords];
  VertexArrayWords(id, words);
  for (GLuint i = 0; i < kVertexArrayWords; ++i) glVertexAttribDivisor(i, words[i]);
  glBindVertexArray(static_cast<GLuint>(savedBinding));
  return marker;
}

void DeleteNow(GLObjectKind kind, GLsizei count, const GLuint* names) {
  switch (kind) {
    case GLObjectKind::kTexture: glDeleteTextures(count, names); break;
    case GLObjectKind::kFramebuffer: glDeleteFramebuffers(count, names); break;
    case GLObjectKind::kBuffer: glDeleteBuffers(count, names); break;
    case GLObjectKind::kVertexArray: glDeleteVertexArrays(count, names); break;
    case GLObjectKind::kQuery: glDeleteQueries(count, names); break;
    case GLObjectKind::kProgram:
      for (GLsizei i = 0; i < count; ++i) glDeleteProgram(names[i]);
      break;
    case GLObjectKind::kShader:
      for (GLsizei i = 0; i < count; ++i) glDeleteShader(names[i]);
      break;
  }
}

// Takes the names waiting for `id` out of the list (under the registry's lock).
std::vector<DeferredName> TakeDeferred(Registry& registry, ContextId id) {
  std::vector<DeferredName> taken;
  auto& deferred = registry.deferred;
  const auto split = std::stable_partition(deferred.begin(), deferred.end(),
                                           [id](const DeferredName& d) { return d.context != id; });
  taken.assign(split, deferred.end());
  deferred.erase(split, deferred.end());
  registry.waiting = deferred.size();
  return taken;
}

// What a context that was found gone left behind (see ConfirmCurrentContext).
struct GoneContext {
  ContextId id = 0;
  GLuint buffer = 0;
  bool instancesLeft = false;
  std::vector<DeferredName> waiting;
};

// The context behind `handle` is not the one the registry knew: that one is gone. Its entry
// gives way to a fresh id for the handle; it stays listed, without a handle, while instances of
// it live (their release still asks for it). Under the registry's lock.
GoneContext RetireHandle(Registry& registry, void* handle) {
  GoneContext gone;
  KnownContext* known = FindHandle(registry, handle);
  gone.id = known->id;
  gone.buffer = known->buffer;
  gone.instancesLeft = known->instances > 0;
  gone.waiting = TakeDeferred(registry, gone.id);
  const int instances = known->instances;
  *known = KnownContext{handle, registry.next++, 0, 0, 0};
  if (instances > 0) registry.contexts.push_back(KnownContext{nullptr, gone.id, 0, gone.buffer, instances});
  return gone;
}

// With the new context current: what the gone one shared is still reachable here only if this
// context is of its share group; its own frame buffers and vertex arrays went with it.
void ForgetGone(const GoneContext& gone) {
  if (gone.buffer == 0 || !BufferMarkerHolds(gone.buffer, gone.id)) return;
  for (const DeferredName& d : gone.waiting) {
    if (Shareable(d.kind)) DeleteNow(d.kind, 1, &d.name);
  }
  if (!gone.instancesLeft) glDeleteBuffers(1, &gone.buffer);
}

// What the registry knows of the context current now: its id and markers. Under the lock.
struct CurrentEntry {
  void* handle = nullptr;
  ContextId id = 0;
  GLuint vertexArray = 0;
  GLuint buffer = 0;
};

CurrentEntry LookUpCurrent(Registry& registry) {
  CurrentEntry entry;
  entry.handle = platform::CurrentGLContext();
  if (entry.handle == nullptr) return entry;
  std::lock_guard<std::mutex> lock(registry.mutex);
  entry.id = IdForHandle(registry, entry.handle);
  const KnownContext* known = FindHandle(registry, entry.handle);
  entry.vertexArray = known->vertexArray;
  entry.buffer = known->buffer;
  return entry;
}

// The marker check shared by both confirmations. True when `entry`'s marker holds: the
// context's waiting names are deleted and a share-group marker that went is made again.
// Otherwise, when a marker was made there once, the context behind the handle is a new one and
// the old id is retired. GL work runs outside the lock: only this thread can have this handle
// current, so no one else changes its entry meanwhile.
bool MarkerHolds(Registry& registry, const CurrentEntry& entry) {
  if (entry.vertexArray != 0 && VertexArrayMarkerHolds(entry.vertexArray, entry.id)) {
    if (entry.buffer == 0) {
      // Gone with the context's last instance from a context of its group; made again.
      const GLuint made = MakeBufferMarker(entry.id);
      std::lock_guard<std::mutex> lock(registry.mutex);
      if (KnownContext* known = FindHandle(registry, entry.handle)) known->buffer = made;
    }
    if (registry.waiting.load(std::memory_order_relaxed) != 0) {
      std::vector<DeferredName> waiting;
      {
        std::lock_guard<std::mutex> lock(registry.mutex);
        waiting = TakeDeferred(registry, entry.id);
      }
      for (const DeferredName& d : waiting) DeleteNow(d.kind, 1, &d.name);
    }
    return true;
  }
  if (entry.vertexArray != 0) {
    // A new context behind a known handle: nothing keyed by the old id may be used here.
    GoneContext retired;
    {
      std::lock_guard<std::mutex> lock(registry.mutex);
      retired = RetireHandle(registry, entry.handle);
    }
    ForgetGone(retired);
  }
  return false;
}

}  // namespace

ContextId ActiveContextId() {
  if (t_scope.foreign) return t_scope.owner;
  void* handle = platform::CurrentGLContext();
  if (handle == nullptr) return 0;
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  return IdForHandle(registry, handle);
}

bool GLCallsAllowed() { return !t_scope.foreign; }

ContextId ConfirmCurrentContext() {
  Registry& registry = TheRegistry();
  CurrentEntry entry = LookUpCurrent(registry);
  if (entry.handle == nullptr) return 0;
  if (MarkerHolds(registry, entry)) return entry.id;
  entry = LookUpCurrent(registry);  // a retired handle has a fresh id now, without markers
  const GLuint madeVertexArray = MakeVertexArrayMarker(entry.id);
  // Without its own marker a context cannot be told from a successor behind its handle.
  if (madeVertexArray == 0) return 0;
  const GLuint madeBuffer = entry.buffer != 0 ? entry.buffer : MakeBufferMarker(entry.id);
  std::lock_guard<std::mutex> lock(registry.mutex);
  if (KnownContext* known = FindHandle(registry, entry.handle)) {
    known->vertexArray = madeVertexArray;
    known->buffer = madeBuffer;
  }
  return entry.id;
}

bool ConfirmContextOf(ContextId id) {
  if (id == 0) return false;
  Registry& registry = TheRegistry();
  const CurrentEntry entry = LookUpCurrent(registry);
  if (entry.handle == nullptr || entry.id != id) return false;
  return MarkerHolds(registry, entry);
}

void RetainContext(ContextId id) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  if (KnownContext* known = FindId(registry, id)) ++known->instances;
}

void ReleaseContext(ContextId id) {
  Registry& registry = TheRegistry();
  GLuint vertexArray = 0;
  GLuint buffer = 0;
  {
    std::lock_guard<std::mutex> lock(registry.mutex);
    const auto it =
        std::find_if(registry.contexts.begin(), registry.contexts.end(), [id](const auto& k) { return k.id == id; });
    if (it == registry.contexts.end() || --it->instances > 0) return;
    const bool gone = it->handle == nullptr;
    if (GLCallsAllowed() && !gone && it->handle == platform::CurrentGLContext()) {
      vertexArray = it->vertexArray;
      buffer = it->buffer;
      it->vertexArray = 0;
      it->buffer = 0;
    } else if (t_scope.foreign && t_scope.owner == id && t_scope.ownerShared) {
      // The group's marker is visible here; the context's own marker stays with it, where a
      // later instance finds it again (or it goes with that context).
      buffer = it->buffer;
      it->buffer = 0;
    }
    if (gone) registry.contexts.erase(it);
  }
  if (vertexArray != 0 && VertexArrayMarkerHolds(vertexArray, id)) glDeleteVertexArrays(1, &vertexArray);
  if (buffer != 0 && BufferMarkerHolds(buffer, id)) glDeleteBuffers(1, &buffer);
}

void DeleteGLObjects(GLObjectKind kind, GLsizei count, const GLuint* names) {
  if (count <= 0 || names == nullptr) return;
  if (!t_scope.foreign || (t_scope.ownerShared && Shareable(kind))) {
    DeleteNow(kind, count, names);
    return;
  }
  if (t_scope.owner == 0) return;
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  const KnownContext* owner = FindId(registry, t_scope.owner);
  // A context known to be gone never comes back to delete them: its own objects went with it,
  // and what it shared is out of reach from here.
  if (owner == nullptr || owner->handle == nullptr) return;
  for (GLsizei i = 0; i < count; ++i) {
    if (names[i] != 0) registry.deferred.push_back(DeferredName{t_scope.owner, kind, names[i]});
  }
  registry.waiting = registry.deferred.size();
}

bool HasDeferredDeletions(ContextId id) {
  Registry& registry = TheRegistry();
  if (registry.waiting.load(std::memory_order_relaxed) == 0) return false;
  std::lock_guard<std::mutex> lock(registry.mutex);
  return std::any_of(registry.deferred.begin(), registry.deferred.end(),
                     [id](const DeferredName& d) { return d.context == id; });
}

std::size_t DeferredDeletionCount() { return TheRegistry().waiting.load(); }

ForeignContextScope::ForeignContextScope(ContextId owner)
    : savedForeign_(t_scope.foreign), savedOwner_(t_scope.owner), savedOwnerShared_(t_scope.ownerShared) {
  bool shared = false;
  if (!t_scope.foreign && owner != 0 && platform::CurrentGLContext() != nullptr) {
    GLuint buffer = 0;
    {
      Registry& registry = TheRegistry();
      std::lock_guard<std::mutex> lock(registry.mutex);
      if (const KnownContext* known = FindId(registry, owner)) buffer = known->buffer;
    }
    shared = BufferMarkerHolds(buffer, owner);
  }
  t_scope.foreign = true;
  t_scope.owner = owner;
  t_scope.ownerShared = shared;
}

ForeignContextScope::~ForeignContextScope() {
  t_scope.foreign = savedForeign_;
  t_scope.owner = savedOwner_;
  t_scope.ownerShared = savedOwnerShared_;
}

}  // namespace ffgl
