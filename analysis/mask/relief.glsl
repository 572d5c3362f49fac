#version 410 core
// The relief of the "Studio 3D" lighting once per field texel, for the main pass to read
// between texel centres: rg the slope of the body's volume (the wide blur with a little of
// the small one), ba the slope of the luma, each from differences two texels either side.
// A linear read of differences taken at texel centres is the difference of linear reads
// either side, so a pixel reads one texel where it read four. What is not linear in the
// field (the luma counts only inside the mask) stays with the pixel.
in vec2 uv;
out vec4 fragColor;

uniform sampler2D maskField;  // r mask, g small blur, b wide blur, a luma
uniform vec2 fieldTexel;

vec4 field(vec2 q) { return texture(maskField, clamp(q, 0.0, 1.0)); }

void main() {
    vec2 e = fieldTexel * 2.0;
    vec4 Fx1 = field(uv + vec2(e.x, 0.0));
    vec4 Fx0 = field(uv - vec2(e.x, 0.0));
    vec4 Fy1 = field(uv + vec2(0.0, e.y));
    vec4 Fy0 = field(uv - vec2(0.0, e.y));
    // The wide blur dominates so the body reads as one rounded volume.
    const vec2 bodyW = vec2(0.65, 0.35);
    vec2 gB = vec2(dot(Fx1.bg, bodyW) - dot(Fx0.bg, bodyW), dot(Fy1.bg, bodyW) - dot(Fy0.bg, bodyW));
    vec2 gL = vec2(Fx1.a - Fx0.a, Fy1.a - Fy0.a);
    fragColor = vec4(gB, gL);
}
