#include "ffgl/ContextIdentity.h"

#include <GL/glew.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "ffgl/Platform.h"

namespace ffgl {
namespace {

// What a marker buffer holds: the registry's address (each plug-in library that links this
// layer has its own registry and its own ids) and the context's id.
struct MarkerWords {
  std::uint64_t registry;
  std::uint64_t id;
};

struct KnownContext {
  void* handle;
  ContextId id;
  GLuint marker;  // 0 until confirmed in the context
  int instances;
};

struct DeferredName {
  ContextId context;
  GLObjectKind kind;
  GLuint name;
};

struct Registry {
  std::mutex mutex;
  std::vector<KnownContext> contexts;
  ContextId next = 1;
  std::vector<DeferredName> deferred;
  std::atomic<bool> anyDeferred{false};
};

Registry& TheRegistry() {
  static auto* registry = new Registry();  // outlives every instance, also at process exit
  return *registry;
}

struct ThreadScope {
  bool foreign = false;
  ContextId owner = 0;
};
thread_local ThreadScope t_scope;

MarkerWords WordsFor(ContextId id) { return MarkerWords{reinterpret_cast<std::uintptr_t>(&TheRegistry()), id}; }

KnownContext* FindHandle(Registry& registry, void* handle) {
  for (KnownContext& known : registry.contexts) {
    if (known.handle == handle) return &known;
  }
  return nullptr;
}

// Under the registry's lock.
ContextId IdForHandle(Registry& registry, void* handle) {
  if (KnownContext* known = FindHandle(registry, handle)) return known->id;
  registry.contexts.push_back(KnownContext{handle, registry.next++, 0, 0});
  return registry.contexts.back().id;
}

// Whether `marker` is, in the current context, the buffer we filled for `id`. The host may
// have a buffer of the same name; any difference in size, mapping or content means ours is gone.
bool MarkerHolds(GLuint marker, ContextId id) {
  if (marker == 0 || !glIsBuffer(marker)) return false;
  GLint savedBinding = 0;
  glGetIntegerv(GL_COPY_READ_BUFFER_BINDING, &savedBinding);
  glBindBuffer(GL_COPY_READ_BUFFER, marker);
  GLint size = 0, mapped = GL_FALSE;
  glGetBufferParameteriv(GL_COPY_READ_BUFFER, GL_BUFFER_SIZE, &size);
  glGetBufferParameteriv(GL_COPY_READ_BUFFER, GL_BUFFER_MAPPED, &mapped);
  MarkerWords read{0, 0};
  const bool readable = size == static_cast<GLint>(sizeof(MarkerWords)) && mapped == GL_FALSE;
  if (readable) glGetBufferSubData(GL_COPY_READ_BUFFER, 0, sizeof read, &read);
  glBindBuffer(GL_COPY_READ_BUFFER, static_cast<GLuint>(savedBinding));
  const MarkerWords expected = WordsFor(id);
  return readable && read.registry == expected.registry && read.id == expected.id;
}

GLuint MakeMarker(ContextId id) {
  GLuint marker = 0;
  glGenBuffers(1, &marker);
  if (marker == 0) return 0;
  GLint savedBinding = 0;
  glGetIntegerv(GL_COPY_WRITE_BUFFER_BINDING, &savedBinding);
  glBindBuffer(GL_COPY_WRITE_BUFFER, marker);
  const MarkerWords words = WordsFor(id);
  glBufferData(GL_COPY_WRITE_BUFFER, sizeof words, &words, GL_STATIC_READ);
  glBindBuffer(GL_COPY_WRITE_BUFFER, static_cast<GLuint>(savedBinding));
  // A driver out of memory stores nothing: such a marker would hold for no id, and the next
  // check would take this context for a new one, stranding the objects of the old id.
  // Without one the next check makes it again.
  if (!MarkerHolds(marker, id)) {
    glDeleteBuffers(1, &marker);
    return 0;
  }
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
  registry.anyDeferred = !deferred.empty();
  return taken;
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
  void* handle = platform::CurrentGLContext();
  if (handle == nullptr) return 0;
  Registry& registry = TheRegistry();
  ContextId id = 0;
  GLuint marker = 0;
  {
    std::lock_guard<std::mutex> lock(registry.mutex);
    id = IdForHandle(registry, handle);
    marker = FindHandle(registry, handle)->marker;
  }
  // The GL work runs outside the lock: only this thread can have this handle current, so no
  // one else changes its entry meanwhile.
  if (marker != 0 && MarkerHolds(marker, id)) {
    std::vector<DeferredName> waiting;
    if (registry.anyDeferred) {
      std::lock_guard<std::mutex> lock(registry.mutex);
      waiting = TakeDeferred(registry, id);
    }
    for (const DeferredName& d : waiting) DeleteNow(d.kind, 1, &d.name);
    return id;
  }
  if (marker != 0) {
    // A new context behind a known handle: the old id's objects are gone with the old context
    // (or belong to it alone); nothing keyed by that id may be used here, nor deleted.
    std::lock_guard<std::mutex> lock(registry.mutex);
    KnownContext* known = FindHandle(registry, handle);
    TakeDeferred(registry, known->id);
    *known = KnownContext{handle, registry.next++, 0, 0};
    id = known->id;
  }
  const GLuint made = MakeMarker(id);
  std::lock_guard<std::mutex> lock(registry.mutex);
  if (KnownContext* known = FindHandle(registry, handle)) known->marker = made;
  return id;
}

void RetainContext(ContextId id) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  for (KnownContext& known : registry.contexts) {
    if (known.id == id) ++known.instances;
  }
}

void ReleaseContext(ContextId id) {
  Registry& registry = TheRegistry();
  GLuint marker = 0;
  {
    std::lock_guard<std::mutex> lock(registry.mutex);
    const auto it =
        std::find_if(registry.contexts.begin(), registry.contexts.end(), [id](const auto& k) { return k.id == id; });
    if (it == registry.contexts.end() || --it->instances > 0) return;
    // In another context the name is someone else's buffer: the marker stays with its own
    // context, where a later instance finds it again (or it goes with that context).
    if (!GLCallsAllowed() || it->handle != platform::CurrentGLContext()) return;
    marker = it->marker;
    it->marker = 0;
  }
  if (marker != 0 && MarkerHolds(marker, id)) glDeleteBuffers(1, &marker);
}

void DeleteGLObjects(GLObjectKind kind, GLsizei count, const GLuint* names) {
  if (count <= 0 || names == nullptr) return;
  if (!t_scope.foreign) {
    DeleteNow(kind, count, names);
    return;
  }
  if (t_scope.owner == 0) return;
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  for (GLsizei i = 0; i < count; ++i) {
    if (names[i] != 0) registry.deferred.push_back(DeferredName{t_scope.owner, kind, names[i]});
  }
  registry.anyDeferred = !registry.deferred.empty();
}

bool HasDeferredDeletions(ContextId id) {
  Registry& registry = TheRegistry();
  if (!registry.anyDeferred) return false;
  std::lock_guard<std::mutex> lock(registry.mutex);
  return std::any_of(registry.deferred.begin(), registry.deferred.end(),
                     [id](const DeferredName& d) { return d.context == id; });
}

ForeignContextScope::ForeignContextScope(ContextId owner)
    : savedForeign_(t_scope.foreign), savedOwner_(t_scope.owner) {
  t_scope.foreign = true;
  t_scope.owner = owner;
}

ForeignContextScope::~ForeignContextScope() {
  t_scope.foreign = savedForeign_;
  t_scope.owner = savedOwner_;
}

}  // namespace ffgl
