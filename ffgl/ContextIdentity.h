// Which GL context a GL name belongs to. The native handle of a context is not enough: a host
// that destroys its context and makes a new one may get the same handle back, and every name
// of the old context then means something else in the new one, or nothing. So every context
// gets a process-unique id, and whenever an instance is made, draws a frame or is destroyed
// the id is checked against a marker that lives in the context while instances do. The marker is a vertex array, which no other context can see: hosts share their contexts
// (an upload or preview context beside the output's), and a shareable marker would name the
// whole share group, so that a new context of the group behind an old handle passed for the old
// one. A second marker, a small buffer, names the share group: where it is visible, the objects
// a context shared (textures, buffers, programs) are reachable from the current one.
#pragma once

#include <GL/glew.h>

#include <cstddef>
#include <cstdint>

namespace ffgl {

using ContextId = std::uint64_t;  // 0: no context

// The id of the context current on this thread, without a GL call (0 when none is current).
// Inside a ForeignContextScope: the id that scope names.
ContextId ActiveContextId();

// Whether the objects being handled now may be touched through GL: false inside a
// ForeignContextScope.
bool GLCallsAllowed();

// Checks with the marker that the context current now is the one its id was given for. A new
// context behind a known handle gets a fresh id, and the old id is known to be gone: its waiting
// names are dropped (or, where this context shares its objects, the shareable ones deleted).
// Makes the markers on first use, for an instance about to live here (retain it at once).
// Returns 0 when no context is current or no marker could be made.
ContextId ConfirmCurrentContext();

// The same check for a context that instances of ours live in: true when the context current
// now is `id`'s, after deleting the names waiting for it. Makes no marker: a new context found
// behind `id`'s handle retires `id` and stays without one, since no instance of ours lives
// there. Every frame asks this (a vertex-array query and two binds when nothing waits).
bool ConfirmContextOf(ContextId id);

// Counts the instances that live in a context. When the last one leaves with its context
// current, the markers are deleted, so that nothing of ours stays in the context.
void RetainContext(ContextId id);
void ReleaseContext(ContextId id);

// Deleting GL objects from the release paths. Inside a ForeignContextScope the names would mean
// the current context's objects (or nothing), so they are not deleted there, with one exception:
// textures, buffers, programs and shader objects, when the current context shares them with
// their own (its share-group marker is visible here), go at once. Frame buffers, vertex arrays and queries
// belong to their context alone: they wait in a list of their context and go the next time the
// plug-in is entered with that context current (a frame drawn there, an instance made or
// destroyed there). A host that destroys instances from another context or none, while their
// own context lives on, then leaks nothing for the rest of the show. Names of a context known
// to be gone are not kept: its own objects went with it.
enum class GLObjectKind { kTexture, kFramebuffer, kBuffer, kVertexArray, kProgram, kShader, kQuery };
void DeleteGLObjects(GLObjectKind kind, GLsizei count, const GLuint* names);
inline void DeleteGLObject(GLObjectKind kind, GLuint name) { DeleteGLObjects(kind, 1, &name); }

// Whether objects of `id` wait to be deleted; no lock when nothing waits anywhere (tests).
bool HasDeferredDeletions(ContextId id);
// Names waiting in every context together (tests, diagnostics).
std::size_t DeferredDeletionCount();

// Releasing the GL objects of an instance whose context is not current (the host destroyed
// it first, or calls with another context or none current). Looks once, on entry, whether the
// owner's shareable objects are visible in the current context.
class ForeignContextScope {
 public:
  explicit ForeignContextScope(ContextId owner);
  ~ForeignContextScope();
  ForeignContextScope(const ForeignContextScope&) = delete;
  ForeignContextScope& operator=(const ForeignContextScope&) = delete;

 private:
  bool savedForeign_;
  ContextId savedOwner_;
  bool savedOwnerShared_;
};

}  // namespace ffgl
