// Render targets, pairs and the shared target pool.
#pragma once

#include <GL/glew.h>

#include <array>

#include "ffgl/ContextIdentity.h"
#include "ffgl/FrameBuffer.h"

namespace quor {

using RenderTarget = ffgl::FrameBuffer;
using TargetPair = std::array<RenderTarget, 2>;

bool MakeTarget(RenderTarget& target, int width, int height, GLenum internalFormat);
void ReleaseTarget(RenderTarget& target);
void ClearTarget(const RenderTarget& target);
inline void ReleasePair(TargetPair& pair) {
  ReleaseTarget(pair[0]);
  ReleaseTarget(pair[1]);
}

// ---- Shared target pool: RGBA8 scratch targets keyed by GL context and size. ----
struct SharedTarget;  // a pool entry

// An instance's reference to one pool entry (or none).
class SharedTargetHandle {
 public:
  SharedTargetHandle() = default;
  SharedTargetHandle(const SharedTargetHandle&) = delete;
  SharedTargetHandle& operator=(const SharedTargetHandle&) = delete;

  // Names an entry of this size in the current context (sharing one if it exists).
  bool Acquire(int width, int height);
  // Gives the entry back; the last holder deletes its target in the current context.
  void Release();

  bool Empty() const { return entry_ == nullptr; }
  const RenderTarget* Target() const;

 private:
  SharedTarget* entry_ = nullptr;
};

// Pool inspection for tests: entries alive, and the reference count of an entry by size
// and context (0 when there is none).
int SharedPoolSize();
int SharedPoolRefCount(ffgl::ContextId context, int width, int height);

}  // namespace quor
