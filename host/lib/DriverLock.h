// One lock for the GL work of every host thread in the process.
//
// Mesa's software rasteriser (llvmpipe, as shipped with Debian 12) races between contexts on
// different threads: an upload or a read-back in one context walks the not yet drawn command
// lists of every other context, without their owners' locks, while those owners may be filling
// them in. The walk then follows a half-written list and the driver crashes (rarely: a few
// times in many hours of two threads playing). A host cannot mend the driver; ours keeps such
// transfers apart from the other threads' GL work. Transfers, and the rare calls that make or
// destroy GL objects, take the lock alone; frames and parameters share it, so that two outputs
// still draw at the same time. With one thread the lock is never contended.
#pragma once

#include <mutex>
#include <shared_mutex>

namespace quorhost {

std::shared_mutex& DriverLock();

// Held alone: uploads, read-backs, making and destroying contexts, instances and targets.
class ExclusiveGLWork : public std::unique_lock<std::shared_mutex> {
 public:
  ExclusiveGLWork() : std::unique_lock<std::shared_mutex>(DriverLock()) {}
};

// Shared with the other threads' frames: drawing, clearing, parameters.
class SharedGLWork : public std::shared_lock<std::shared_mutex> {
 public:
  SharedGLWork() : std::shared_lock<std::shared_mutex>(DriverLock()) {}
};

}  // namespace quorhost
