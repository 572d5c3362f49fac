// An effect of the framework family that keeps effect memory: a history of past frames
// and a state that fades towards the input at a rate set by the state time step. Its
// picture changes whenever the host time is read wrongly (capture interval, state step,
// frame interval, clock), so tests load it through plugMain to compare host time units.
#include "ffgl/Dispatch.h"
#include "framework/FXBase.h"

namespace {

const char* const kText = R"(
vec4 fxState(vec2 uv) {
    return mix(srcPM(uv), stateAt(uv), exp(-4.0 * stateDt));
}
void main() {
    vec2 uv = i_uv / maxUV;
    vec4 now = srcPM(uv);
    vec4 past = echoAt(2, uv) * (1.0 - clamp(echoAge.z, 0.0, 1.0));
    vec4 c = 0.5 * now + 0.25 * past + 0.25 * stateAt(uv);
    float flicker = 0.2 * hash21(floor(uv * 8.0) + floor(time * 10.0));
    fragColor = safePM(vec4(c.rgb + flicker * c.a, c.a));
}
)";

class MemoryEffect : public quor::FXBase {
 public:
  MemoryEffect() {
    SetPluginName("Memory Test");
    EnableHistory(3, 0.5f, 0.1f);
    EnableState(0.5f, 1);
    BuildEffect(kText, quor::EffectOptions{});
  }
};

CFFGLPlugin* Create() { return new MemoryEffect(); }

const ffgl::PluginRegistration& Registration() {
  static const ffgl::PluginRegistration registration{
      &Create, {'Q', 'T', 'M', 'E'}, "Memory Test", ffgl::FF_EFFECT, 2, 1, 1, 0, "", "", nullptr, 0};
  return registration;
}

}  // namespace

FFGL_PLUGIN_ENTRY(Registration)
