#version 410 core
// Reveal field at the stabilised input's resolution: r soft fading trail, g raw motion.
in vec2 uv;
out vec4 fragColor;

uniform sampler2D curTex;   // this frame's stabilised input
uniform sampler2D prevTex;  // last frame's stabilised input
uniform sampler2D histTex;  // last frame's reveal field
uniform vec2 texel;
uniform float thr;
uniform float decay;
uniform float warm;

float lum(vec3 c) { return dot(c, vec3(0.299, 0.587, 0.114)); }

float rawAt(vec2 q) {
    vec4 c = texture(curTex, q);
    vec4 r = texture(prevTex, q);
    // A black silhouette over transparency changes alpha alone: count that too.
    float d = max(abs(lum(c.rgb) - lum(r.rgb)), 0.8 * abs(c.a - r.a));
    return d >= thr ? 1.0 : 0.0;
}

void main() {
    float n = 0.0;
    for (int j = -1; j <= 1; ++j) {
        for (int i = -1; i <= 1; ++i) {
            n += rawAt(uv + vec2(float(i), float(j)) * texel);
        }
    }
    // Isolated changed points are sensor noise: two or fewer of nine give nothing.
    float raw = smoothstep(2.5, 5.0, n) * warm;
    float hb = 0.5 * texture(histTex, uv).r +
               0.125 * (texture(histTex, uv + vec2(2.0 * texel.x, 0.0)).r +
                        texture(histTex, uv - vec2(2.0 * texel.x, 0.0)).r +
                        texture(histTex, uv + vec2(0.0, 2.0 * texel.y)).r +
                        texture(histTex, uv - vec2(0.0, 2.0 * texel.y)).r);
    fragColor = vec4(max(raw, hb * decay), raw, 0.0, 1.0);
}
