// Which GL context a GL name belongs to. The native handle of a context is not enough: a host
// that destroys its context and makes a new one may get the same handle back, and every name
// of the old context then means something else in the new one, or nothing. So every context
// gets a process-unique id, and whenever an instance is made or destroyed the id is checked
// against a small marker buffer that lives in the context while instances do.
#pragma once

#include <cstdint>

namespace ffgl {

using ContextId = std::uint64_t;  // 0: no context

// The id of the context current on this thread, without a GL call (0 when none is current).
// Inside a ForeignContextScope: the id that scope names.
ContextId ActiveContextId();

// Whether the objects being handled now may be touched through GL: false inside a
// ForeignContextScope.
bool GLCallsAllowed();

// Checks with the marker that the context current now is the one its id was given for; a new
// context behind a known handle gets a fresh id. Makes the marker on first use. Returns 0 when
// no context is current.
ContextId ConfirmCurrentContext();

// Counts the instances that live in a context. When the last one leaves with its context
// current, the marker is deleted, so that nothing of ours stays in the context.
void RetainContext(ContextId id);
void ReleaseContext(ContextId id);

// Releasing the GL objects of an instance whose context is not current (the host destroyed
// it first, or calls with another context or none current): deleting the names would delete
// the current context's objects of the same names, so the release paths only forget them.
class ForeignContextScope {
 public:
  explicit ForeignContextScope(ContextId owner);
  ~ForeignContextScope();
  ForeignContextScope(const ForeignContextScope&) = delete;
  ForeignContextScope& operator=(const ForeignContextScope&) = delete;

 private:
  bool savedForeign_;
  ContextId savedOwner_;
};

}  // namespace ffgl
