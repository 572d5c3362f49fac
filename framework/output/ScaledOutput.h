// The output route part for a reduced render scale: the main pass draws into a scaled
// target from the shared pool, and a blit brings it to the host's frame buffer.
#pragma once

#include <array>

#include "ffgl/ScreenQuad.h"
#include "ffgl/Shader.h"
#include "framework/gl/FrameState.h"
#include "framework/gl/ProgramPreparation.h"
#include "framework/gl/RenderTargets.h"

namespace quor {

// Everything of the part that is not a GL object; Release resets it in one assignment.
struct ScaledOutputCounters {
  int scaledWidth = 0, scaledHeight = 0;  // size of the target acquired (0: none)
  bool blitProgramFailed = false;         // not compiled again until the GL release
  bool blitProgramAwaited = false;        // the program preparation brings it
};

class ScaledOutput : private ScaledOutputCounters {
 public:
  void Release();
  // Hands the blit program to the instance's preparation.
  void QueuePrograms(ProgramPreparation& preparation);
  void HurryPrograms(ProgramPreparation& preparation) const { preparation.Hurry(blitProgram); }
  void ProgramsNow(ProgramPreparation& preparation) const { preparation.Now(blitProgram); }

  // The target at the frame's scaled size, or nullptr when the blit program or the target
  // cannot be had (the main pass then draws at full size).
  const RenderTarget* Acquire(const FrameState& frame);
  // Bucket "blit": the scaled picture to the host's frame buffer at the host's viewport.
  void Blit(const ffgl::ScreenQuad& quad, const FrameState& frame);

  // Read-only views of the part's state.
  const ScaledOutputCounters& Counters() const { return *this; }
  const RenderTarget* Target() const { return scaledTarget.Target(); }  // nullptr: none acquired
  std::array<const ffgl::Shader*, 1> Programs() const { return {&blitProgram}; }

 private:
  ffgl::Shader blitProgram;
  SharedTargetHandle scaledTarget;
};

}  // namespace quor
