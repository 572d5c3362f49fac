// A host that does not hand a plug-in GL's default state. FFGL asks hosts for it, but real
// hosts leave blending, scissor boxes, culling, sampler objects and their own bindings
// behind. Each habit leaves one such thing; a host session with habits puts them in place
// before every plug-in call and expects them back afterwards.
#pragma once

#include <string>
#include <vector>

namespace quorhost {

enum class HostHabit {
  Blending,        // on, ONE / ONE_MINUS_SRC_ALPHA (premultiplied compositing)
  Scissor,         // on, a box over the middle of the viewport
  FrontCulling,    // on, front faces culled
  Samplers,        // a NEAREST / REPEAT sampler object on units 0-15
  ActiveUnit3,     // texture unit 3 active
  VertexArray,     // the host's vertex array and array buffer bound
  Program,         // the host's program current
  Texture0,        // the host's texture bound on unit 0
  SrgbWrites,      // GL_FRAMEBUFFER_SRGB on
  Alignment1,      // pack and unpack alignment 1
  DepthTest,       // on, over the host's own depth, which lies in front of everything
  StencilTest,     // on, passing only where the host's stencil (all 0) is 1
  AlphaMaskOff,    // colour mask with alpha off
  LinePolygons,    // polygon mode GL_LINE
  UnpackBuffer,    // a pixel-unpack buffer bound
};

struct HostHabitName {
  HostHabit habit;
  const char* name;
};
// Every habit with its name, in the order above.
const std::vector<HostHabitName>& AllHostHabits();
const char* HostHabitText(HostHabit habit);

class HostHabits {
 public:
  // Makes the objects the habits bind; the context must be current (and again at destruction).
  explicit HostHabits(std::vector<HostHabit> habits);
  ~HostHabits();
  HostHabits(const HostHabits&) = delete;
  HostHabits& operator=(const HostHabits&) = delete;

  // Puts the habits in place over the host's frame buffer and viewport as bound now.
  void apply();
  // Back to the default state (frame buffer and viewport aside), for the host's own work.
  void undo();

  const std::vector<HostHabit>& habits() const { return habits_; }
  std::string describe() const;  // the habits' names, comma-separated

 private:
  bool has(HostHabit habit) const;

  std::vector<HostHabit> habits_;
  unsigned vertexArray_ = 0, arrayBuffer_ = 0, unpackBuffer_ = 0, program_ = 0, texture_ = 0, sampler_ = 0;
  unsigned depthStencil_ = 0;
  int depthStencilWidth_ = 0, depthStencilHeight_ = 0;
  unsigned attachedTo_ = 0;  // the frame buffer our depth and stencil are attached to
};

}  // namespace quorhost
