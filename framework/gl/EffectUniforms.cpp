/*
 * Uploads the frame's standard values, then each parameter that has a numeric value as a float
 * uniform under its own name.
 */
#include "framework/gl/EffectUniforms.h"

namespace quor {

void SendEffectUniforms(ffgl::Shader& program, const FrameState& f, const ParamList& params) {
  // MainPass::Run overrides this with the target's size, so it must set its own afterwards.
  program.Set("resolution", static_cast<float>(f.hostWidth), static_cast<float>(f.hostHeight));
  program.Set("time", f.time);
  program.Set("deltaTime", f.deltaTime);
  program.SetInt("frame", f.frameCount);
  program.Set("bpm", f.bpm);
  program.Set("phase", f.barPhase);
  for (const auto& param : params) {
    const FFUInt32 type = param->GetType();
    if (type == ffgl::FF_TYPE_BUFFER || type == ffgl::FF_TYPE_TEXT || type == ffgl::FF_TYPE_FILE) continue;
    program.Set(param->GetName().c_str(), param->GetValue());
  }
}

}  // namespace quor
