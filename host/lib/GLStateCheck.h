// The GL state contract between an FFGL host and a plug-in, as one check: after
// any plug-in call that may touch GL the host must find the context as it left
// it. Two forms of "as it left it":
//  - the default state, except for the host's own frame-buffer bindings and
//    viewport (what FFGL asks a host to hand over, and what our hosts do);
//  - whatever a host really had before the call (Capture), for hosts that hand
//    over blending, scissor boxes, culling, samplers and bindings of their own.
// Used by the host's --check-state mode and by every GL test.
#pragma once

#include <string>
#include <vector>

namespace quorhost {

class HostFramebuffer;

class GLStateCheck {
 public:
  // The default state with these frame-buffer bindings and viewport.
  GLStateCheck(unsigned drawFramebuffer, unsigned readFramebuffer, int viewportX, int viewportY, int viewportWidth,
               int viewportHeight);
  // The state HostFramebuffer::bind() sets: its FBO for drawing and reading, full viewport.
  static GLStateCheck For(const HostFramebuffer& target);
  // Exactly the state of the current context now, every item of it. Leaves
  // pending GL errors and the active texture unit as they are.
  static GLStateCheck Capture();

  // One line per violation, empty when the state is clean. Needs the context
  // current. Drains glGetError (pending errors are violations too) and leaves
  // the active texture unit as it found it.
  std::vector<std::string> violations() const;

  // Violations joined one per line, for messages.
  static std::string Describe(const std::vector<std::string>& violations);

 private:
  GLStateCheck() = default;

  // One value per slot of the checked items (see GLStateCheck.cpp), then the
  // per-unit bindings; a slot not in `checked_` may hold anything.
  std::vector<int> expected_;
  std::vector<bool> checked_;
};

}  // namespace quorhost
