// The GL context every quor-host command renders in.
#pragma once

#include <memory>

#include "host/lib/GLContext.h"

namespace quorhost::cli {

// A current 4.1 core context with the GL entry points loaded; it must outlive every
// session and plug-in of the run. Throws HostError.
std::unique_ptr<GLContext> StartGL();

}  // namespace quorhost::cli
