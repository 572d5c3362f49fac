/*
 * Makes, frees and clears render targets through ffgl, and shares RGBA8 targets between handles
 * that ask for the same size in the same GL context. The shared ones sit in one process-wide pool
 * and are counted by reference. Acquire joins a matching entry or adds one; the Release that drops
 * the last reference removes the entry and frees its target.
 */
#include "framework/RenderTargets.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "ffgl/Platform.h"

namespace quor {

bool MakeTarget(RenderTarget& target, int width, int height, GLenum internalFormat) {
  return ffgl::MakeFrameBuffer(target, width, height, internalFormat);
}
void ReleaseTarget(RenderTarget& target) { ffgl::ReleaseFrameBuffer(target); }
void ClearTarget(const RenderTarget& target) { ffgl::ClearFrameBuffer(target); }

struct SharedTarget {
  void* context = nullptr;
  int width = 0;
  int height = 0;
  GLenum internalFormat = GL_RGBA8;
  int refCount = 0;
  RenderTarget target;
};

namespace {

// Process-wide and without a lock: all instances are driven from one thread at a time.
std::vector<std::unique_ptr<SharedTarget>>& Pool() {
  static auto* pool = new std::vector<std::unique_ptr<SharedTarget>>();  // lives until the process ends
  return *pool;
}

}  // namespace

const RenderTarget* SharedTargetHandle::Target() const { return entry_ != nullptr ? &entry_->target : nullptr; }

// A handle that already holds a match keeps it without counting again. Otherwise its old reference
// goes first, so after a failure Target() is null. With two handles on 960 x 540 (count 2), one
// moving to 480 x 270 leaves 1 there and starts a new entry at 1.
bool SharedTargetHandle::Acquire(int width, int height) {
  void* context = ffgl::platform::CurrentGLContext();
  if (entry_ != nullptr && entry_->context == context && entry_->width == width && entry_->height == height &&
      entry_->internalFormat == GL_RGBA8 && entry_->target.Exists()) {
    return true;
  }
  Release();
  auto& pool = Pool();
  for (auto& entry : pool) {
    if (entry->context == context && entry->width == width && entry->height == height &&
        entry->internalFormat == GL_RGBA8 && entry->target.Exists()) {
      ++entry->refCount;
      entry_ = entry.get();
      return true;
    }
  }
  auto entry = std::make_unique<SharedTarget>();
  entry->context = context;
  entry->width = width;
  entry->height = height;
  entry->refCount = 1;
  if (!MakeTarget(entry->target, width, height, GL_RGBA8)) return false;
  // The pool holds pointers, so this address stays valid when the vector grows or erases other
  // entries.
  entry_ = entry.get();
  pool.push_back(std::move(entry));
  return true;
}

void SharedTargetHandle::Release() {
  if (entry_ == nullptr) return;
  SharedTarget* entry = entry_;
  entry_ = nullptr;
  if (--entry->refCount >= 1) return;
  auto& pool = Pool();
  const auto it = std::find_if(pool.begin(), pool.end(), [entry](const auto& e) { return e.get() == entry; });
  if (it == pool.end()) return;
  // Taken out of the slot before the erase, which would otherwise destroy the entry before its
  // target is released.
  std::unique_ptr<SharedTarget> owned = std::move(*it);
  pool.erase(it);
  ReleaseTarget(owned->target);
}

int SharedPoolSize() { return static_cast<int>(Pool().size()); }

int SharedPoolRefCount(void* context, int width, int height) {
  for (const auto& entry : Pool()) {
    if (entry->context == context && entry->width == width && entry->height == height) return entry->refCount;
  }
  return 0;
}

}  // namespace quor
