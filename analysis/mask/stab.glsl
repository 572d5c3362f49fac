#version 410 core
// Edge stabilisation: steadies the flicker of a keyed input's alpha over time while
// letting real changes of the silhouette through at once.
in vec2 uv;
out vec4 fragColor;

uniform sampler2D inputTexture;  // the host's texture, whole (laid out like the output)
uniform sampler2D prevTex;       // last frame's stabilised texture
uniform float amin;              // least fraction of the alpha change taken per frame
uniform float warm;              // 0 while the previous texture is not yet valid

void main() {
    vec4 c = texture(inputTexture, uv);
    vec4 p = texture(prevTex, uv);
    float k = clamp(amin + smoothstep(0.1, 0.45, abs(c.a - p.a)), 0.0, 1.0);
    float a = warm > 0.5 ? mix(p.a, c.a, k) : c.a;
    // The pair keeps 8 bits: a step of less than half a level rounds back to where it
    // started, so a faint edge would never finish fading and would leave a ghost of the
    // body behind. Move at least one level (or all the way) towards this frame's alpha.
    const float kLevel = 1.0 / 255.0;
    if (warm > 0.5 && abs(a - p.a) < kLevel) a = p.a + clamp(c.a - p.a, -kLevel, kLevel);
    // Where this frame's alpha has all but vanished its colour is noise: the edge keeps
    // last frame's colour while its alpha fades.
    vec3 straight = vec3(0.0);
    if (c.a > 0.02) {
        straight = c.rgb / c.a;
    } else if (p.a > 1e-3) {
        // Rebuilt from 8-bit values the colour of a nearly transparent texel can come out
        // above 1; held there, the texel stays valid premultiplied colour.
        straight = min(p.rgb / p.a, vec3(1.0));
    }
    fragColor = vec4(straight * a, a);
}
