#version 410 core
// Motion field: r fading motion history, g this frame's raw motion, b this frame's luma
// (what the next frame compares against), a 1.
in vec2 uv;
out vec4 fragColor;

uniform sampler2D inputTexture;  // premultiplied
uniform sampler2D prevTex;       // last frame's motion field
uniform vec2 maxUV;
uniform vec2 fieldTexel;
uniform float sens;
uniform float decay;  // per-frame factor, already adjusted to the frame interval
uniform float warm;   // 0 while the stored luma is not yet valid

float lum(vec3 c) { return dot(c, vec3(0.299, 0.587, 0.114)); }

// Held at the picture's last texel centre so that the spare area of a larger texture never
// blends into the field's border.
float lumaAt(vec2 q) {
    vec2 halfTexel = 0.5 / vec2(textureSize(inputTexture, 0));
    return lum(texture(inputTexture, clamp(clamp(q, 0.0, 1.0) * maxUV, halfTexel, maxUV - halfTexel)).rgb);
}

void main() {
    vec2 o = fieldTexel * 0.25;
    float lc = 0.25 * (lumaAt(uv + vec2(-o.x, -o.y)) + lumaAt(uv + vec2(o.x, -o.y)) +
                       lumaAt(uv + vec2(-o.x, o.y)) + lumaAt(uv + vec2(o.x, o.y)));
    vec4 p = texture(prevTex, uv);
    float thr = mix(0.14, 0.012, sens);
    float raw = smoothstep(thr, 2.5 * thr + 0.02, abs(lc - p.b)) * warm;
    float nb = 0.25 * (texture(prevTex, uv + vec2(fieldTexel.x, 0.0)).r +
                       texture(prevTex, uv - vec2(fieldTexel.x, 0.0)).r +
                       texture(prevTex, uv + vec2(0.0, fieldTexel.y)).r +
                       texture(prevTex, uv - vec2(0.0, fieldTexel.y)).r);
    // The trail spreads by a texel a frame and fades; it never sticks.
    float hist = max(raw, mix(p.r, nb, 0.5) * decay);
    fragColor = vec4(hist, raw, lc, 1.0);
}
