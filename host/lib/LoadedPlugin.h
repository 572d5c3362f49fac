// A plug-in as a host sees it before and between instances: loads the binary,
// initialises it (34), discovers identity, capabilities and parameters with no
// instance alive, and deinitialises it (2) when destroyed.
#pragma once

#include <string>

#include "host/lib/PluginDescription.h"
#include "host/lib/PluginLibrary.h"

namespace quorhost {

class LoadedPlugin {
 public:
  // Load, register the log callback, INITIALISE_V2, discovery. Needs no GL
  // context. Throws HostError naming the call and parameter that failed.
  explicit LoadedPlugin(const std::string& path);
  // DEINITIALISE. Every FFGLInstance of this plug-in must be gone by then.
  ~LoadedPlugin();

  LoadedPlugin(const LoadedPlugin&) = delete;
  LoadedPlugin& operator=(const LoadedPlugin&) = delete;

  const PluginDescription& description() const { return description_; }
  const PluginLibrary& library() const { return library_; }

 private:
  PluginLibrary library_;
  PluginDescription description_;
};

}  // namespace quorhost
