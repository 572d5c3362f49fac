#include "framework/gl/RenderTargets.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include "ffgl/ContextIdentity.h"

namespace quor {

bool MakeTarget(RenderTarget& target, int width, int height, GLenum internalFormat) {
  return ffgl::MakeFrameBuffer(target, width, height, internalFormat);
}
void ReleaseTarget(RenderTarget& target) { ffgl::ReleaseFrameBuffer(target); }
void ClearTarget(const RenderTarget& target) { ffgl::ClearFrameBuffer(target); }

struct SharedTarget {
  ffgl::ContextId context = 0;
  int width = 0;
  int height = 0;
  GLenum internalFormat = GL_RGBA8;
  int refCount = 0;  // changed under the pool's lock only
  RenderTarget target;
};

namespace {

// Process-wide. Instances in different contexts may be drawn from different threads at once:
// the list and the counts change under the lock. An entry's context, size and target never
// change while a handle names it, so a handle's own check needs no lock, and no GL call is
// made under it.
struct Pool {
  std::mutex mutex;
  std::vector<std::unique_ptr<SharedTarget>> entries;
};

Pool& ThePool() {
  static auto* pool = new Pool();  // lives until the process ends
  return *pool;
}

bool Matches(const SharedTarget& entry, ffgl::ContextId context, int width, int height) {
  return entry.context == context && entry.width == width && entry.height == height &&
         entry.internalFormat == GL_RGBA8 && entry.target.Exists();
}

}  // namespace

const RenderTarget* SharedTargetHandle::Target() const { return entry_ != nullptr ? &entry_->target : nullptr; }

bool SharedTargetHandle::Acquire(int width, int height) {
  const ffgl::ContextId context = ffgl::ActiveContextId();
  if (entry_ != nullptr && Matches(*entry_, context, width, height)) return true;
  Release();
  Pool& pool = ThePool();
  {
    std::lock_guard<std::mutex> lock(pool.mutex);
    for (auto& entry : pool.entries) {
      if (Matches(*entry, context, width, height)) {
        ++entry->refCount;
        entry_ = entry.get();
        return true;
      }
    }
  }
  // Only this thread draws in this context, so no one else adds an entry for it meanwhile.
  auto entry = std::make_unique<SharedTarget>();
  entry->context = context;
  entry->width = width;
  entry->height = height;
  entry->refCount = 1;
  if (!MakeTarget(entry->target, width, height, GL_RGBA8)) return false;
  entry_ = entry.get();
  std::lock_guard<std::mutex> lock(pool.mutex);
  pool.entries.push_back(std::move(entry));
  return true;
}

void SharedTargetHandle::Release() {
  if (entry_ == nullptr) return;
  SharedTarget* entry = entry_;
  entry_ = nullptr;
  std::unique_ptr<SharedTarget> owned;
  {
    Pool& pool = ThePool();
    std::lock_guard<std::mutex> lock(pool.mutex);
    if (--entry->refCount >= 1) return;
    const auto it = std::find_if(pool.entries.begin(), pool.entries.end(),
                                 [entry](const auto& e) { return e.get() == entry; });
    if (it == pool.entries.end()) return;
    owned = std::move(*it);
    pool.entries.erase(it);
  }
  // In another context the names are someone else's objects: they go with their own context.
  if (owned->context == ffgl::ActiveContextId()) {
    ReleaseTarget(owned->target);
  }
}

int SharedPoolSize() {
  Pool& pool = ThePool();
  std::lock_guard<std::mutex> lock(pool.mutex);
  return static_cast<int>(pool.entries.size());
}

int SharedPoolRefCount(ffgl::ContextId context, int width, int height) {
  Pool& pool = ThePool();
  std::lock_guard<std::mutex> lock(pool.mutex);
  for (const auto& entry : pool.entries) {
    if (entry->context == context && entry->width == width && entry->height == height) return entry->refCount;
  }
  return 0;
}

}  // namespace quor
