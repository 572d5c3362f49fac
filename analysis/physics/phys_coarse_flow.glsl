#version 410 core
// Coarse flow: Lucas-Kanade on the coarse signal, iterated with warping so that it follows
// a body that moves several coarse texels per frame (1.5 uv/s at 30 fps is six). It places
// the fine flow's window. Each texel writes what the fill needs to join the windows of its
// neighbours: its structure tensor (first output: xx, xy, yy) and the tensor times its
// flow (second output, coarse texels per frame), so that an edge tells only the part of
// the motion it can see (a body sliding along its top edge leaves that edge unchanged).
in vec2 uv;
layout(location = 0) out vec4 tensorOut;
layout(location = 1) out vec4 momentOut;

uniform sampler2D coarseTex;      // r: this frame's coarse signal
uniform sampler2D coarsePrevTex;  // r: the previous frame's
uniform vec2 coarseTexel;
uniform float warm;

const int kIterations = 3;
const float kLargestStep = 8.0;  // coarse texels per frame: 32 field texels

void main() {
    vec2 e = coarseTexel;
    // The window's gradients (per coarse texel) and signal do not change between
    // iterations: only the warped previous signal does.
    vec2 grad[25];
    float now[25];
    float sxx = 0.0, sxy = 0.0, syy = 0.0;
    for (int j = -2; j <= 2; ++j) {
        for (int i = -2; i <= 2; ++i) {
            int k = (j + 2) * 5 + (i + 2);
            vec2 q = uv + vec2(float(i), float(j)) * e * 1.5;
            vec2 g = 0.5 * vec2(texture(coarseTex, q + vec2(e.x, 0.0)).r - texture(coarseTex, q - vec2(e.x, 0.0)).r,
                                texture(coarseTex, q + vec2(0.0, e.y)).r - texture(coarseTex, q - vec2(0.0, e.y)).r);
            float w = exp(-float(i * i + j * j) * 0.25);
            grad[k] = g * w;
            now[k] = texture(coarseTex, q).r;
            sxx += g.x * g.x * w;
            sxy += g.x * g.y * w;
            syy += g.y * g.y * w;
        }
    }
    float tr = sxx + syy;
    float lambda = 0.01 * tr + 1e-7;
    float a = sxx + lambda, b = sxy, c = syy + lambda;
    float det = max(a * c - b * b, 1e-12);

    vec2 d = vec2(0.0);  // displacement since the previous frame, coarse texels
    for (int it = 0; it < kIterations; ++it) {
        vec2 bt = vec2(0.0);
        for (int j = -2; j <= 2; ++j) {
            for (int i = -2; i <= 2; ++i) {
                int k = (j + 2) * 5 + (i + 2);
                vec2 q = uv + vec2(float(i), float(j)) * e * 1.5;
                float t = now[k] - texture(coarsePrevTex, q - d * e).r;
                bt += grad[k] * t;
            }
        }
        vec2 r = -vec2(c * bt.x - b * bt.y, a * bt.y - b * bt.x) / det;
        d = clamp(d + r, -kLargestStep, kLargestStep);
    }
    tensorOut = vec4(sxx, sxy, syy, 0.0) * warm;
    momentOut = vec4(sxx * d.x + sxy * d.y, sxy * d.x + syy * d.y, 0.0, 0.0) * warm;
}
