// The uniforms every program made of the effect's own text gets (the main pass, the
// pre-pass and the state passes), from the frame's values.
#pragma once

#include "ffgl/Shader.h"
#include "framework/gl/FrameState.h"
#include "framework/gl/Params.h"

namespace quor {

// The standard uniforms (resolution at the host's size, time, deltaTime, frame, bpm,
// phase) and one float per parameter, in host order.
void SendEffectUniforms(ffgl::Shader& program, const FrameState& frame, const ParamList& params);

}  // namespace quor
