#version 410 core
// Coarse view of the flow signal, a quarter of the field's size on each axis: the wide mask
// with a little luma, averaged over the 4 x 4 field texels under each coarse texel. Its
// blur is wide enough that a body moving many field texels per frame still overlaps its
// previous position, which is what lets the coarse flow place the fine window.
in vec2 uv;
out vec4 fragColor;

uniform sampler2D fieldTex;  // mask field: b wide mask, a luma
uniform vec2 fieldTexel;

float sig(vec2 p) {
    vec4 f = texture(fieldTex, p);
    return 0.75 * f.b + 0.25 * f.a;
}

void main() {
    // Each tap lies where four field texels meet, so four taps average sixteen texels.
    vec2 o = fieldTexel;
    float s = sig(uv + vec2(-o.x, -o.y)) + sig(uv + vec2(o.x, -o.y)) + sig(uv + vec2(-o.x, o.y)) +
              sig(uv + vec2(o.x, o.y));
    fragColor = vec4(s * 0.25, 0.0, 0.0, 1.0);
}
