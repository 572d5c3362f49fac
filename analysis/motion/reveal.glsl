#version 410 core
// Reveal field at the stabilised input's resolution: r soft fading trail, g raw motion.
// Drawn texel for texel over its own size, so every read is of whole texels: a filtered
// read at a texel's centre gives that texel, at several times the cost.
out vec4 fragColor;

uniform sampler2D rowsTex;  // changed pixels counted along the row, three at a time (/ 3)
uniform sampler2D histTex;  // last frame's reveal field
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
    // The trail spreads two texels a frame; the edge texels repeat.
    ivec2 hi = textureSize(histTex, 0) - 1;
    float hb = 0.5 * texelFetch(histTex, p, 0).r +
               0.125 * (texelFetch(histTex, clamp(p + ivec2(2, 0), ivec2(0), hi), 0).r +
                        texelFetch(histTex, clamp(p - ivec2(2, 0), ivec2(0), hi), 0).r +
                        texelFetch(histTex, clamp(p + ivec2(0, 2), ivec2(0), hi), 0).r +
                        texelFetch(histTex, clamp(p - ivec2(0, 2), ivec2(0), hi), 0).r);
    fragColor = vec4(max(raw, hb * decay), raw, 0.0, 1.0);
}
