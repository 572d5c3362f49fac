#version 410 core
// Temporal smoothing of the mask field: small changes are eased in, large ones pass at once.
in vec2 uv;
out vec4 fragColor;

uniform sampler2D curTex;   // this frame's field
uniform sampler2D prevTex;  // last frame's smoothed field
uniform float amin;
uniform float warm;         // 0 while the previous field is not yet valid

void main() {
    vec4 c = texture(curTex, uv);
    vec4 p = texture(prevTex, uv);
    vec4 a = clamp(amin + smoothstep(0.06, 0.35, abs(c - p)), 0.0, 1.0);
    fragColor = warm > 0.5 ? mix(p, c, a) : c;
}
