// Programs an instance may need later, prepared after its first frame so that no frame in
// which a performer switches a feature on waits for the driver.
//
// Where the driver compiles in the background (GL_KHR/ARB_parallel_shader_compile), every
// program is started at once and each is taken when the driver says it is complete. Where
// it does not, or where the extension is offered but the driver still does the heavy part
// inside the link call (Mesa runs its GLSL front end there), at most one program is linked
// a frame, in the order the programs were added: the order a performer is most likely to
// reach them. A program another instance of the context already made is taken at once.
#pragma once

#include <string>
#include <vector>

#include "ffgl/Shader.h"

namespace quor {

class ProgramPreparation {
 public:
  enum class Route { kAuto, kParallel, kSpread };
  // For tests: the route every preparation of the process takes (kAuto: the driver's).
  static void ForceRoute(Route route);

  // `failed` (may be null) is set when the program does not build; the owner's feature
  // then stays off until the GL release, as with a program compiled on first need.
  // `cacheUniforms`: every uniform location is asked for as soon as the program is ready,
  // so that its first frame asks GL nothing.
  void Add(ffgl::Shader& shader, std::string vertex, std::string fragment, bool* failed = nullptr,
           bool cacheUniforms = false);
  // Moves the program ahead of every program not started yet: a feature the performer has
  // switched on is prepared before those that may never be needed.
  void Hurry(const ffgl::Shader& shader);
  // Makes the program now, waiting for the driver: for what a first frame draws with.
  void Now(const ffgl::Shader& shader);
  // One frame's share of the work. Answers the links asked of the driver in this step.
  int Step();
  // Everything now, waiting for the driver: for a host or test that wants the instance
  // complete before its next frame.
  void Finish();
  bool Done() const { return jobs_.empty() || (started_ == jobs_.size() && pending_ == 0); }
  // Forgets the jobs (the programs stay with their owners, who release them).
  void Clear();

 private:
  struct Job {
    ffgl::Shader* shader;
    std::string vertex, fragment;
    bool* failed;
    bool cacheUniforms;
    bool started = false, settled = false;
  };
  // Takes a program already made in this context; false when it must be built.
  bool TakeReady(Job& job);
  void Settle(Job& job, bool wait);
  bool Parallel();

  std::vector<Job> jobs_;
  std::size_t started_ = 0;  // jobs before this one have been started or taken
  std::size_t pending_ = 0;  // started and not settled
  int route_ = -1;           // decided at the first step: 1 parallel, 0 spread
};

}  // namespace quor
