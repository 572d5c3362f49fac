/*
 * Builds the process-wide lock on first use, with thread-safe initialisation.
 */
#include "host/lib/DriverLock.h"

namespace quorhost {

std::shared_mutex& DriverLock() {
  static std::shared_mutex lock;
  return lock;
}

}  // namespace quorhost
