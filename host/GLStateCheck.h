// The GL state contract between an FFGL host and a plug-in, as one check: after
// any plug-in call that may touch GL the context must be back in the default
// state, except for the host's own frame-buffer bindings and viewport, which
// must be the ones the host set. Used by the host's --check-state mode and by
// every GL test.
#pragma once

#include <string>
#include <vector>

namespace quorhost {

class HostFramebuffer;

class GLStateCheck {
 public:
  GLStateCheck(unsigned drawFramebuffer, unsigned readFramebuffer, int viewportX, int viewportY, int viewportWidth,
               int viewportHeight);
  // The state HostFramebuffer::bind() sets: its FBO for drawing and reading, full viewport.
  static GLStateCheck For(const HostFramebuffer& target);

  // One line per violation, empty when the state is clean. Needs the context
  // current. Drains glGetError (pending errors are violations too) and leaves
  // the active texture unit as it found it.
  std::vector<std::string> violations() const;

  // Violations joined one per line, for messages.
  static std::string Describe(const std::vector<std::string>& violations);

 private:
  unsigned drawFramebuffer_, readFramebuffer_;
  int viewport_[4];
};

}  // namespace quorhost
