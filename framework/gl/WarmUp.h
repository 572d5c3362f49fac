// Warm-up draws: a program drawn once, off screen, before a frame needs it. A program that
// has linked is not yet machine code everywhere: llvmpipe generates it at the first draw, and
// so do drivers that compile at first use (macOS) or build variants for the state they meet
// (Mesa's hardware drivers). That code depends on the formats of the target and of every
// texture read, their filtering and, on llvmpipe, whether each side is a power of two: a
// warm-up meets the same ones, so that the frame that needs the program finds its code made.
#pragma once

#include <GL/glew.h>

#include <cstddef>
#include <vector>

#include "ffgl/ScreenQuad.h"
#include "ffgl/Shader.h"
#include "framework/gl/RenderTargets.h"

namespace quor {

// One texture a program reads, as its warm-up stands in for it: a small texture of the same
// format, filtered and clamped as every target is, whose sides are powers of two where the
// real one's are (3 is not one, 1 and 2 are).
struct WarmInput {
  const char* sampler;
  GLuint unit;
  GLenum format;
  int width = 3;
  int height = 3;
};

// A sampler a pass points at the same unit whatever program it draws with.
struct SamplerUnit {
  const char* name;
  GLuint unit;
};

struct WarmUp {
  GLenum target = GL_RGBA8;  // the format of what the program draws into
  std::vector<WarmInput> inputs;
  // Warmed after the owner's own pass with that pass's textures (WarmUpKit::DrawLike): for
  // the main program's variants, whose inputs are the frame's own and the host's.
  bool likeDrawn = false;
};

// The 1x1 targets and the stand-ins, one of each format and size, made at the first warm-up
// that needs them and kept until Release: warm-ups make nothing per frame.
class WarmUpKit {
 public:
  // Draws `program` once into a 1x1 target of warm.target, every input stood in for. Puts
  // back the frame buffers, viewport, program, vertex array and the bindings of the units it
  // used. False when a target cannot be made (the program stays cold: its first frame makes
  // its code, as without a warm-up).
  bool Draw(const ffgl::ScreenQuad& quad, ffgl::Shader& program, const WarmUp& warm);
  // Draws `cold` once into a 1x1 target of `format` with the textures bound now, each of its
  // samplers on the unit `drawn`'s sampler of that name points at, or for a sampler `drawn`
  // has not got (a variant leaves out what its settings switch off) the unit `fixed` names:
  // right after `drawn`'s pass, the warm-up meets exactly what that pass met.
  bool DrawLike(const ffgl::ScreenQuad& quad, ffgl::Shader& cold, ffgl::Shader& drawn, GLenum format,
                const SamplerUnit* fixed = nullptr, std::size_t fixedCount = 0);
  void Release();

 private:
  const RenderTarget* Find(GLenum format, int width, int height);

  std::vector<RenderTarget> targets_;
};

}  // namespace quor
