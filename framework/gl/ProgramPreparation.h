// Programs an instance may need later, prepared after its first frame so that no frame in
// which a performer switches a feature on waits for the driver.
//
// Where the driver compiles in the background (GL_KHR/ARB_parallel_shader_compile), every
// program is started at once and each is taken when the driver says it is complete. Where
// it does not, or where the extension is offered but the driver still does the heavy part
// inside the link call (Mesa runs its GLSL front end there), at most one program is linked
// a frame, in the order the programs were added: the order a performer is most likely to
// reach them. A program another instance of the context already made is taken at once.
//
// Each program is also drawn once (its warm-up, WarmUp.h) before the preparation is done, so
// that no frame after it is the first to draw a program: at most kWarmUpsPerFrame a frame,
// in the order of the jobs. A program made in a frame is warmed in that frame when the
// budget allows; the main program's variants are warmed in the main pass (WarmLike), and a
// frame draws with a variant only once it is warm (Usable).
#pragma once

#include <string>
#include <vector>

#include "ffgl/ScreenQuad.h"
#include "ffgl/Shader.h"
#include "framework/gl/WarmUp.h"

namespace quor {

class ProgramPreparation {
 public:
  enum class Route { kAuto, kParallel, kSpread };
  // For tests: the route every preparation of the process takes (kAuto: the driver's).
  static void ForceRoute(Route route);

  // Warm-up draws a frame, at most. On llvmpipe with an empty shader cache a main-program
  // variant's warm-up makes as much machine code as its first frame would, several settled
  // frames' worth: one a frame keeps the worst preparation frame at one link and one warm-up
  // (of the program just linked, where the budget allows), and adds three frames to the
  // preparation (29 in place of 26 at 1280x720).
  static constexpr int kWarmUpsPerFrame = 1;

  // `failed` (may be null) is set when the program does not build; the owner's feature
  // then stays off until the GL release, as with a program compiled on first need.
  // `cacheUniforms`: every uniform location is asked for as soon as the program is ready,
  // so that its first frame asks GL nothing. `warm`: what its warm-up draws with.
  void Add(ffgl::Shader& shader, std::string vertex, std::string fragment, bool* failed = nullptr,
           bool cacheUniforms = false, WarmUp warm = {});
  // A program made at the GL initialisation that a first frame may not draw (a feature off,
  // a size not reached yet): only its warm-up is left to do.
  void AddWarmUp(ffgl::Shader& shader, WarmUp warm);
  // Moves the program ahead of every program not started yet: a feature the performer has
  // switched on is prepared before those that may never be needed.
  void Hurry(const ffgl::Shader& shader);
  // Makes the program now, waiting for the driver: for what a first frame draws with.
  void Now(const ffgl::Shader& shader);
  // One frame's share of the work, at the end of the frame. Answers the links asked of the
  // driver in this step.
  int Step(const ffgl::ScreenQuad& quad);
  // Right after `drawn` (the main program the frame drew with) has drawn the frame's main
  // pass: warms the next main program that is made and cold, within the frame's budget, with
  // that pass's textures (`fixed`: the units of samplers `drawn` may not have).
  void WarmLike(const ffgl::ScreenQuad& quad, ffgl::Shader& drawn, const SamplerUnit* fixed = nullptr,
                std::size_t fixedCount = 0);
  // Whether a frame may draw with `shader`: it is ready and, if the preparation brings it,
  // warm.
  bool Usable(const ffgl::Shader& shader) const;
  // Everything now, waiting for the driver: for a host or test that wants the instance
  // complete before its next frame. Warm-ups like the main pass's are left to its frames'
  // first draws.
  void Finish(const ffgl::ScreenQuad& quad);
  bool Done() const;
  // Forgets the jobs (the programs stay with their owners, who release them) and releases
  // the warm-ups' targets.
  void Clear();

 private:
  struct Job {
    ffgl::Shader* shader;
    std::string vertex, fragment;
    bool* failed;
    bool cacheUniforms;
    WarmUp warm;
    bool started = false, settled = false;
    bool warmed = false;  // drawn once: by its warm-up, or by a frame that waited for it
    bool Cold() const { return settled && !warmed && shader->IsReady(); }
  };
  // Takes a program already made in this context; false when it must be built.
  bool TakeReady(Job& job);
  void Settle(Job& job, bool wait);
  bool Parallel();
  // Links (or starts) the frame's share of the programs. Answers the links asked.
  int Link();
  // The frame's remaining warm-ups for jobs the preparation draws itself.
  void WarmUps(const ffgl::ScreenQuad& quad);
  bool Warm(const ffgl::ScreenQuad& quad, Job& job);

  std::vector<Job> jobs_;
  WarmUpKit kit_;
  int warmUps_ = 0;  // warm-ups drawn in this frame so far
  bool stepped_ = false;  // a frame has ended with a step: the first frame is over
  std::size_t started_ = 0;  // jobs before this one have been started or taken
  std::size_t pending_ = 0;  // started and not settled
  int route_ = -1;           // decided at the first step: 1 parallel, 0 spread
};

}  // namespace quor
