#version 410 core
// The debris atlas: 12 x 8 cells of 32 x 32 texels, piece i owning cell (i mod 12, i div 12).
// A piece born this frame copies the square of the effect output around its birth point
// into its cell, so it carries the picture it broke off from; every other cell keeps its
// picture.
in vec2 uv;
out vec4 fragColor;

uniform sampler2D fxTex;      // this frame's effect output, premultiplied
uniform sampler2D prevAtlas;  // the current atlas
uniform sampler2D s0Tex;      // new positions
uniform sampler2D s2Tex;      // new size, phase, spawned, lifespan
uniform float aspect;

void main() {
    const vec2 cells = vec2(float(FX_DEBRIS_ATLAS_COLUMNS), float(FX_DEBRIS_ATLAS_ROWS));
    vec2 t = floor(uv * cells);
    int i = int(float(FX_DEBRIS_ATLAS_COLUMNS) * t.y + t.x);
    vec4 S2 = texelFetch(s2Tex, ivec2(i, 0), 0);
    if (S2.z < 0.5) {
        fragColor = texelFetch(prevAtlas, ivec2(gl_FragCoord.xy), 0);
        return;
    }
    vec2 loc = fract(uv * cells) * 2.0 - 1.0;  // -1..1 across the cell
    vec2 birth = texelFetch(s0Tex, ivec2(i, 0), 0).xy;
    fragColor = textureLod(fxTex, birth + loc * S2.x * vec2(1.0 / aspect, 1.0), 0.0);
}
