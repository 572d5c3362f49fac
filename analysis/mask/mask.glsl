#version 410 core
// Mask pass: person coverage and luma of the input over one field texel.
in vec2 uv;
out vec4 fragColor;

uniform sampler2D inputTexture;  // premultiplied
uniform vec2 maxUV;
uniform vec2 fieldTexel;
uniform float maskMode;  // 0 alpha, 1 luma key, 2 everything
uniform float lumaKey;

float lum(vec3 c) { return dot(c, vec3(0.299, 0.587, 0.114)); }

// Hosts may hand a texture larger than the picture. A linear sample taken within half a
// texel of the picture's far edge would blend in the spare area beyond it; holding the
// sample at the last texel centre keeps it out and changes nothing inside the picture.
vec2 pictureUV(vec2 q) {
    vec2 halfTexel = 0.5 / vec2(textureSize(inputTexture, 0));
    return clamp(clamp(q, 0.0, 1.0) * maxUV, halfTexel, maxUV - halfTexel);
}

void tap(vec2 q, int mode, inout float coverage, inout float luma) {
    vec4 c = texture(inputTexture, pictureUV(q));
    vec3 straight = c.a > 1e-4 ? c.rgb / c.a : vec3(0.0);
    float y = lum(straight);
    float m = 1.0;
    if (mode == 0) {
        m = c.a;
    } else if (mode == 1) {
        // A transparent texel has no colour to key on.
        m = smoothstep(lumaKey - 0.04, lumaKey + 0.04, y) * step(1e-4, c.a);
    }
    coverage += m;
    luma += y * c.a;
}

void main() {
    // Four sub-samples on the diagonals: a field texel covers several input texels.
    vec2 o = fieldTexel * 0.25;
    int mode = int(maskMode + 0.5);
    float coverage = 0.0;
    float luma = 0.0;
    tap(uv + vec2(-o.x, -o.y), mode, coverage, luma);
    tap(uv + vec2(o.x, -o.y), mode, coverage, luma);
    tap(uv + vec2(-o.x, o.y), mode, coverage, luma);
    tap(uv + vec2(o.x, o.y), mode, coverage, luma);
    fragColor = vec4(coverage * 0.25, 0.0, 0.0, luma * 0.25);
}
