#version 410 core
// Reveal field at the stabilised input's resolution: r soft fading trail, g raw motion.
in vec2 uv;
out vec4 fragColor;

uniform sampler2D rowsTex;  // changed pixels counted along the row, three at a time (/ 3)
uniform sampler2D histTex;  // last frame's reveal field
uniform vec2 texel;
uniform float decay;
uniform float warm;

// The rows' counts of the row above, this one and the one below (the frame's edge rows
// repeat, as the input's do): the changed pixels of the 3 x 3 neighbourhood.
float rowsAt(ivec2 p) {
    ivec2 size = textureSize(rowsTex, 0);
    return floor(3.0 * texelFetch(rowsTex, clamp(p, ivec2(0), size - 1), 0).r + 0.5);
}

void main() {
    ivec2 p = ivec2(gl_FragCoord.xy);
    float n = rowsAt(p + ivec2(0, -1)) + rowsAt(p) + rowsAt(p + ivec2(0, 1));
    // Isolated changed points are sensor noise: two or fewer of nine give nothing.
    float raw = smoothstep(2.5, 5.0, n) * warm;
    float hb = 0.5 * texture(histTex, uv).r +
               0.125 * (texture(histTex, uv + vec2(2.0 * texel.x, 0.0)).r +
                        texture(histTex, uv - vec2(2.0 * texel.x, 0.0)).r +
                        texture(histTex, uv + vec2(0.0, 2.0 * texel.y)).r +
                        texture(histTex, uv - vec2(0.0, 2.0 * texel.y)).r);
    fragColor = vec4(max(raw, hb * decay), raw, 0.0, 1.0);
}
