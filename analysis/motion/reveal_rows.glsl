#version 410 core
// The reveal's changed pixels counted along each row, three at a time: how many of this pixel
// and its left and right neighbours changed since the last frame (stored as count / 3). The
// reveal adds three of these up the column, which counts the same 3 x 3 neighbourhood with a
// third of the reads and of the luma work.
in vec2 uv;
out vec4 fragColor;

uniform sampler2D curTex;   // this frame's stabilised input
uniform sampler2D prevTex;  // last frame's stabilised input
uniform vec2 texel;
uniform float thr;

float lum(vec3 c) { return dot(c, vec3(0.299, 0.587, 0.114)); }

float rawAt(vec2 q) {
    vec4 c = texture(curTex, q);
    vec4 r = texture(prevTex, q);
    float d = max(abs(lum(c.rgb) - lum(r.rgb)), 0.8 * abs(c.a - r.a));
    return d >= thr ? 1.0 : 0.0;
}

void main() {
    float n = rawAt(uv - vec2(texel.x, 0.0)) + rawAt(uv) + rawAt(uv + vec2(texel.x, 0.0));
    fragColor = vec4(n / 3.0, 0.0, 0.0, 1.0);
}
