#version 410 core
// The reveal's changed pixels counted along each row, three at a time: how many of this pixel
// and its left and right neighbours changed since the last frame (stored as count / 3). The
// reveal adds three of these up the column, which counts the same 3 x 3 neighbourhood with a
// third of the reads and of the luma work.
// This pass covers the stabilised pair texel for texel, so it reads whole texels: a filtered
// read at a texel's centre gives that texel, at several times the cost.
out vec4 fragColor;

uniform sampler2D curTex;   // this frame's stabilised input
uniform sampler2D prevTex;  // last frame's stabilised input
uniform float thr;

float lum(vec3 c) { return dot(c, vec3(0.299, 0.587, 0.114)); }

// The frame's edge columns repeat, as the input's do.
float rawAt(ivec2 p) {
    ivec2 q = clamp(p, ivec2(0), textureSize(curTex, 0) - 1);
    vec4 c = texelFetch(curTex, q, 0);
    vec4 r = texelFetch(prevTex, q, 0);
    // A black silhouette over transparency changes alpha alone: count that too.
    float d = max(abs(lum(c.rgb) - lum(r.rgb)), 0.8 * abs(c.a - r.a));
    return d >= thr ? 1.0 : 0.0;
}

void main() {
    ivec2 p = ivec2(gl_FragCoord.xy);
    float n = rawAt(p - ivec2(1, 0)) + rawAt(p) + rawAt(p + ivec2(1, 0));
    fragColor = vec4(n / 3.0, 0.0, 0.0, 1.0);
}
