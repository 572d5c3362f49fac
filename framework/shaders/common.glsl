
// ---- QuorFX common ----------------------------------------------------------------
// Shared by every program assembled from an effect. Calls of the fragile built-ins
// below reach the guarded forms of the safe-math set, so every call here must use
// types those forms exist for (no vector atan, log or log2).

#define PI 3.14159265359
#define TAU 6.28318530718

uniform vec2 maxUV;
uniform sampler2D maskField;
uniform vec2 fieldTexel;
uniform float beatClock;
uniform sampler2D motionField;
uniform sampler2D physField;
uniform sampler2D stateTex;
uniform vec2 stateTexel;
uniform float stateDt;
uniform int stateIter;
uniform sampler2D echoTex0;
uniform sampler2D echoTex1;
uniform sampler2D echoTex2;
uniform sampler2D echoTex3;
uniform vec4 echoAge;
uniform int echoCount;
uniform sampler2D preTex;
uniform vec2 preTexel;

// ---- Field and memory access: every coordinate is clamped to the picture ----------

vec4 motionAt(vec2 uv) { return texture(motionField, clamp(uv, 0.0, 1.0)); }
vec2 bodyVel(vec2 uv) { return texture(physField, clamp(uv, 0.0, 1.0)).rg; }
vec2 inertiaD(vec2 uv) { return texture(physField, clamp(uv, 0.0, 1.0)).ba; }
vec4 field(vec2 uv) { return texture(maskField, clamp(uv, 0.0, 1.0)); }

// Sampler arrays cannot be indexed dynamically in 4.1, hence the branches.
vec4 echoAt(int i, vec2 uv) {
    vec2 c = clamp(uv, 0.0, 1.0);
    if (i == 0) return texture(echoTex0, c);
    if (i == 1) return texture(echoTex1, c);
    if (i == 2) return texture(echoTex2, c);
    return texture(echoTex3, c);
}

vec4 stateAt(vec2 uv) { return texture(stateTex, clamp(uv, 0.0, 1.0)); }
vec4 preAt(vec2 uv) { return texture(preTex, clamp(uv, 0.0, 1.0)); }

// The clamp happens in float, before the conversion, so huge or negative
// coordinates never reach an undefined float-to-int conversion.
ivec2 fxCellIndex(vec2 uv, ivec2 size) {
    vec2 hi = vec2(max(size - 1, ivec2(0)));
    return ivec2(clamp(uv * vec2(size), vec2(0.0), hi));
}
vec4 stateCell(vec2 uv) {
    return texelFetch(stateTex, fxCellIndex(uv, textureSize(stateTex, 0)), 0);
}
vec4 preCell(vec2 uv) {
    return texelFetch(preTex, fxCellIndex(uv, textureSize(preTex, 0)), 0);
}

// ---- Space ------------------------------------------------------------------------

float ASPECT() { return resolution.x / max(resolution.y, 1.0); }
float PX() { return 1.0 / max(resolution.y, 1.0); }
vec2 toP(vec2 uv) { return vec2(uv.x * ASPECT(), uv.y); }
vec2 toUV(vec2 P) { return vec2(P.x / ASPECT(), P.y); }
mat2 rot2(float a) {
    float c = cos(a);
    float s = sin(a);
    return mat2(c, s, -s, c);
}

// ---- Hashes (hash without sine) ---------------------------------------------------

float hash11(float p) {
    p = fract(p * 0.1031);
    p *= p + 33.33;
    p *= p + p;
    return fract(p);
}
float hash21(vec2 p) {
    vec3 q = fract(p.xyx * 0.1031);
    q += dot(q, q.yzx + 33.33);
    return fract((q.x + q.y) * q.z);
}
vec2 hash22(vec2 p) {
    vec3 q = fract(p.xyx * vec3(0.1031, 0.1030, 0.0973));
    q += dot(q, q.yzx + 33.33);
    return fract((q.xx + q.yz) * q.zy);
}
// The yxz swizzle differs from hash22 on purpose: it is the published hash32,
// and effects rely on its exact values.
vec3 hash32(vec2 p) {
    vec3 q = fract(p.xyx * vec3(0.1031, 0.1030, 0.0973));
    q += dot(q, q.yxz + 33.33);
    return fract((q.xxy + q.yzz) * q.zyx);
}

// ---- Noise ------------------------------------------------------------------------

float vnoise(vec2 p) {
    vec2 i = floor(p);
    vec2 f = fract(p);
    vec2 u = f * f * (3.0 - 2.0 * f);
    float a = hash21(i);
    float b = hash21(i + vec2(1.0, 0.0));
    float c = hash21(i + vec2(0.0, 1.0));
    float d = hash21(i + vec2(1.0, 1.0));
    return mix(mix(a, b, u.x), mix(c, d, u.x), u.y);
}

// 3D simplex noise by Ian McEwan, Ashima Arts (MIT licence), kept as published.
vec3 _m289(vec3 x) { return x - floor(x * (1.0 / 289.0)) * 289.0; }
vec4 _m289(vec4 x) { return x - floor(x * (1.0 / 289.0)) * 289.0; }
vec4 _perm(vec4 x) { return _m289(((x * 34.0) + 1.0) * x); }
vec4 _tis(vec4 r) { return 1.79284291400159 - 0.85373472095314 * r; }

float snoise(vec3 v) {
    const vec2 C = vec2(1.0 / 6.0, 1.0 / 3.0);
    const vec4 D = vec4(0.0, 0.5, 1.0, 2.0);

    // First corner
    vec3 i = floor(v + dot(v, C.yyy));
    vec3 x0 = v - i + dot(i, C.xxx);

    // Other corners
    vec3 g = step(x0.yzx, x0.xyz);
    vec3 l = 1.0 - g;
    vec3 i1 = min(g.xyz, l.zxy);
    vec3 i2 = max(g.xyz, l.zxy);
    vec3 x1 = x0 - i1 + C.xxx;
    vec3 x2 = x0 - i2 + C.yyy;
    vec3 x3 = x0 - D.yyy;

    // Permutations
    i = _m289(i);
    vec4 p = _perm(_perm(_perm(
                 i.z + vec4(0.0, i1.z, i2.z, 1.0))
               + i.y + vec4(0.0, i1.y, i2.y, 1.0))
               + i.x + vec4(0.0, i1.x, i2.x, 1.0));

    // Gradients: 7x7 points over a square, mapped onto an octahedron.
    float n_ = 0.142857142857;
    vec3 ns = n_ * D.wyz - D.xzx;

    vec4 j = p - 49.0 * floor(p * ns.z * ns.z);
    vec4 x_ = floor(j * ns.z);
    vec4 y_ = floor(j - 7.0 * x_);

    vec4 x = x_ * ns.x + ns.yyyy;
    vec4 y = y_ * ns.x + ns.yyyy;
    vec4 h = 1.0 - abs(x) - abs(y);

    vec4 b0 = vec4(x.xy, y.xy);
    vec4 b1 = vec4(x.zw, y.zw);
    vec4 s0 = floor(b0) * 2.0 + 1.0;
    vec4 s1 = floor(b1) * 2.0 + 1.0;
    vec4 sh = -step(h, vec4(0.0));

    vec4 a0 = b0.xzyw + s0.xzyw * sh.xxyy;
    vec4 a1 = b1.xzyw + s1.xzyw * sh.zzww;

    vec3 p0 = vec3(a0.xy, h.x);
    vec3 p1 = vec3(a0.zw, h.y);
    vec3 p2 = vec3(a1.xy, h.z);
    vec3 p3 = vec3(a1.zw, h.w);

    // Normalise gradients
    vec4 norm = _tis(vec4(dot(p0, p0), dot(p1, p1), dot(p2, p2), dot(p3, p3)));
    p0 *= norm.x;
    p1 *= norm.y;
    p2 *= norm.z;
    p3 *= norm.w;

    // Mix final noise value
    vec4 m = max(0.6 - vec4(dot(x0, x0), dot(x1, x1), dot(x2, x2), dot(x3, x3)), 0.0);
    m = m * m;
    return 42.0 * dot(m * m, vec4(dot(p0, x0), dot(p1, x1), dot(p2, x2), dot(p3, x3)));
}

float fbm2(vec2 p) {
    float sum = 0.0;
    float amp = 0.5;
    for (int k = 0; k < 5; ++k) {
        sum += amp * vnoise(p);
        p = rot2(0.5) * p * 2.03 + 11.7;
        amp *= 0.5;
    }
    return sum / 0.96875;
}

float fbm3(vec3 p) {
    float sum = 0.0;
    float amp = 0.5;
    for (int k = 0; k < 4; ++k) {
        sum += amp * snoise(p);
        p = p * 2.02 + vec3(5.1, 1.7, 9.3);
        amp *= 0.5;
    }
    return 0.5 + 0.5 * sum / 0.9375;
}

// ---- Colour -----------------------------------------------------------------------

float luma(vec3 c) { return dot(c, vec3(0.299, 0.587, 0.114)); }

vec3 grad4(float t, vec3 a, vec3 b, vec3 c, vec3 d) {
    t = clamp(t, 0.0, 1.0) * 3.0;
    if (t < 1.0) return mix(a, b, t);
    if (t < 2.0) return mix(b, c, t - 1.0);
    return mix(c, d, t - 2.0);
}

vec3 hex(int h) {
    return vec3(float((h >> 16) & 255), float((h >> 8) & 255), float(h & 255)) / 255.0;
}

// ---- Input ------------------------------------------------------------------------

// Linear filtering at the picture's edge would blend in texels beyond it (hosts pad their
// textures with anything), so the sample stays half a texel inside the picture.
vec4 srcPM(vec2 uv) {
    vec2 halfTexel = 0.5 / vec2(textureSize(inputTexture, 0));
    return texture(inputTexture, clamp(clamp(uv, 0.0, 1.0) * maxUV, halfTexel, maxUV - halfTexel));
}

vec3 srcRGB(vec2 uv) {
    vec4 c = srcPM(uv);
    return c.a > 1e-4 ? c.rgb / c.a : vec3(0.0);
}

float maskAt(vec2 uv) {
    if (Scope < 0.5) return 1.0;
    int m = int(Mask_Source + 0.5);
    if (m == 2) return 1.0;
    vec4 c = srcPM(uv);
    if (m == 1) {
        vec3 s = c.a > 1e-4 ? c.rgb / c.a : vec3(0.0);
        return smoothstep(Luma_Key - 0.04, Luma_Key + 0.04, luma(s)) * step(1e-4, c.a);
    }
    return c.a;
}

// ---- Lighting and relief ----------------------------------------------------------

// The mask field at uv and its differences two texels either side, shared by both
// relighting functions: gB the body (wide and soft blurs), gA the picture's luma, gL the
// same inside the mask only, gM the crisp silhouette.
struct FxRelief {
    vec4 F;
    vec2 gB;
    vec2 gA;
    vec2 gL;
    vec2 gM;
};

FxRelief fxRelief(vec2 uv) {
    vec2 e = fieldTexel * 2.0;
    vec4 F = field(uv);
    vec4 Fx1 = field(uv + vec2(e.x, 0.0));
    vec4 Fx0 = field(uv - vec2(e.x, 0.0));
    vec4 Fy1 = field(uv + vec2(0.0, e.y));
    vec4 Fy0 = field(uv - vec2(0.0, e.y));
    // The wide blur dominates so the body reads as one rounded volume.
    const vec2 bodyW = vec2(0.65, 0.35);
    FxRelief r;
    r.F = F;
    r.gB = vec2(dot(Fx1.bg, bodyW) - dot(Fx0.bg, bodyW), dot(Fy1.bg, bodyW) - dot(Fy0.bg, bodyW));
    r.gA = vec2(Fx1.a - Fx0.a, Fy1.a - Fy0.a);
    r.gL = r.gA * step(0.2, F.r);
    r.gM = vec2(Fx1.r - Fx0.r, Fy1.r - Fy0.r);
    return r;
}

vec3 vol3D(vec3 col, vec2 uv, float amt) {
    if (amt <= 0.001) return col;
    FxRelief rel = fxRelief(uv);
    vec4 F = rel.F;
    vec3 N = normalize(vec3(-(rel.gB * 7.0 + rel.gM * 1.2 + rel.gL * 1.8), 1.0));
    vec3 Ld = normalize(vec3(-0.45, 0.55, 0.7));
    vec3 H = normalize(Ld + vec3(0.0, 0.0, 1.0));
    // Divide out what a flat surface would get, so flat regions keep their colour.
    float flatD = 0.3 + Ld.z;
    float flatS = pow(H.z, 40.0);
    float dif = (0.3 + clamp(dot(N, Ld), 0.0, 1.0)) / flatD;
    float rim = pow(1.0 - clamp(N.z, 0.0, 1.0), 1.6);
    float spc = max(pow(clamp(dot(N, H), 0.0, 1.0), 40.0) - flatS, 0.0);
    // Above 0.6 the smoothstep is already 1, so the occlusion is 1 on the body's core.
    float ao = 0.55 + 0.45 * smoothstep(0.0, 0.6, F.b);
    vec3 lit = col * dif * ao + (col * 0.6 + 0.4) * rim * 0.7 + spc * 0.55;
    return mix(col, lit, amt * smoothstep(0.02, 0.25, F.r + F.g * 0.5));
}

vec4 vol3DPM(vec4 pm, vec2 uv, float amt) {
    vec3 c = pm.a > 1e-4 ? pm.rgb / pm.a : vec3(0.0);
    return vec4(vol3D(c, uv, amt) * pm.a, pm.a);
}

vec2 fieldGrad(vec2 uv, int ch) {
    vec2 e = fieldTexel * 1.5;
    float fx1 = field(uv + vec2(e.x, 0.0))[ch];
    float fx0 = field(uv - vec2(e.x, 0.0))[ch];
    float fy1 = field(uv + vec2(0.0, e.y))[ch];
    float fy0 = field(uv - vec2(0.0, e.y))[ch];
    return vec2((fx1 - fx0) / (2.0 * e.x), (fy1 - fy0) / (2.0 * e.y));
}

// step(edge, x) over the pixel: the share of the pixel on the upper side of the edge, for
// an x that changes about evenly across it. Where x is flat over the pixel, the step.
float stepOver(float edge, float x) {
    return clamp((x - edge) / max(fwidth(x), 1e-6) + 0.5, 0.0, 1.0);
}

// How far a unit normal turns over the pixel: the squared change one pixel across plus one
// pixel up. For lobeOver; taken where the whole quad of pixels still runs.
float turnOver(vec3 N) { return dot(dFdx(N), dFdx(N)) + dot(dFdy(N), dFdy(N)); }

// pow(c, n), a highlight's lobe (c the cosine to its centre), averaged over a pixel whose
// normal turns by `turn` (turnOver): the lobe, about a Gaussian of variance 1/n in angle,
// widened by the turn's spread (a box's variance, d * d / 12 each way) and dimmed to keep
// its energy. A highlight whose lobe would fit inside a pixel then shows as the share of
// light the pixel catches, not as a speck that comes and goes as the body moves; where
// the normal barely turns over the pixel, it is pow(c, n).
float lobeOver(float c, float n, float turn) {
    float m = n / (1.0 + n * turn / 24.0);
    return m / n * pow(c, m);
}

vec4 rimTube3(vec2 uv, float width, vec3 c0, vec3 c1, vec3 hi, float gloss, float inset,
              float lumpy) {
    if (width <= 0.001) return vec4(0.0);
    float hw = 0.05 + 0.14 * width;
    float cb = 0.5 + inset * 0.2;
    float b = field(uv).b;
    vec2 e = fieldTexel * 1.5;
    float wx = abs(field(uv + vec2(e.x, 0.0)).b - cb) - abs(field(uv - vec2(e.x, 0.0)).b - cb);
    float wy = abs(field(uv + vec2(0.0, e.y)).b - cb) - abs(field(uv - vec2(0.0, e.y)).b - cb);
    // The tube's profile and normal without the lumps, for how much they change over the
    // pixel: its edge and its highlight are taken over the pixel, not at its centre (a thin
    // tube's rim and gloss would otherwise stair-step and sparkle as the body moves). The
    // derivatives are taken here, before any pixel of the quad leaves.
    float w0 = 1.0 - abs(b - cb) / hw;
    float edgeSpan = 0.5 * fwidth(w0);
    vec3 N0 = normalize(vec3(vec2(wx, wy) / hw * 5.0 / max(sqrt(clamp(w0, 0.0, 1.0)), 0.2), 1.0));
    float turn = turnOver(N0);
    // fbm2 lies in 0..1, so the lumps move the profile by at most 0.6 * lumpy:
    // pixels that stay outside the tube even then skip the noise.
    if (w0 + 0.6 * abs(lumpy) <= -edgeSpan) return vec4(0.0);
    vec2 pp = vec2(uv.x * resolution.x / resolution.y, uv.y);
    float nz = (fbm2(pp * 7.0 + vec2(0.0, time * 0.1)) - 0.5) * lumpy * 1.2;
    float w = w0 + nz;
    if (w <= -edgeSpan) return vec4(0.0);
    float prof = sqrt(clamp(w, 0.0, 1.0));
    vec3 N = normalize(vec3(vec2(wx, wy) / hw * 5.0 / max(prof, 0.2) + vec2(nz) * 0.6, 1.0));
    vec3 Ld = normalize(vec3(-0.4, 0.6, 0.7));
    float df = max(dot(N, Ld), 0.0);
    float sp = lobeOver(max(dot(reflect(-Ld, N), vec3(0.0, 0.0, 1.0)), 0.0), 20.0 + 60.0 * gloss, turn);
    float fr = pow(1.0 - N.z, 2.0);
    vec3 col = mix(c0, c1, df) * (0.45 + 0.7 * df) + hi * sp * (0.4 + gloss) + c1 * fr * 0.35;
    float al = smoothstep(-edgeSpan, 0.15 + edgeSpan, w);
    return vec4(col * al, al);
}

vec4 over(vec4 top, vec4 under) { return top + under * (1.0 - top.a); }

// "Studio 3D" relighting of fx at uv, given the slopes gB and gA of fxRelief there. The
// wrapper reads them from a texture made once per field texel; make3DPM works them out at
// the pixel.
vec4 make3DPMWith(vec4 fx, vec2 uv, float relief, float edge, float shadow, vec2 gB, vec2 gA) {
    vec4 F = field(uv);
    vec3 N = normalize(vec3(-(gB * 7.5 + gA * stepOver(0.2, F.r) * 2.2) * relief, 1.0));
    float turn = turnOver(N);

    vec3 c = fx.a > 1e-4 ? fx.rgb / fx.a : vec3(0.0);
    float cm = max(c.r, max(c.g, c.b));
    vec3 hueC = cm > 1e-3 ? c / cm : vec3(1.0);

    // The key light swings against the body's motion, so moving limbs catch it.
    vec2 bv = bodyVel(uv) * 1.6;
    const vec3 V = vec3(0.0, 0.0, 1.0);
    vec3 Lk = normalize(vec3(-0.45 - bv.x * 0.5, 0.62 - bv.y * 0.5, 0.62));
    vec3 Lr = normalize(vec3(0.75, 0.25, -0.35));
    vec3 Lf = normalize(vec3(0.5, -0.3, 0.8));
    float dk = max(dot(N, Lk), 0.0);
    float df = max(dot(N, Lf), 0.0);
    float wrapR = clamp((dot(N, Lr) + 0.55) / 1.55, 0.0, 1.0);
    float fres = pow(1.0 - max(N.z, 0.0), 2.5);
    vec3 Hk = normalize(Lk + V);
    float nh = max(dot(N, Hk), 0.0);
    float coat = lobeOver(nh, 110.0, turn);
    float broad = lobeOver(nh, 14.0, turn);
    float ao = mix(0.55, 1.0, smoothstep(0.45, 0.92, F.b));

    vec3 lit = c * (vec3(1.0, 0.96, 0.9) * dk + vec3(0.75, 0.85, 1.0) * df * 0.28 + 0.4) * ao
             + vec3(1.0, 0.97, 0.92) * (coat * 0.95 + broad * 0.18)
             + mix(vec3(0.65, 0.8, 1.0), hueC, 0.65) * fres * wrapR * 0.9;
    lit = 1.0 - exp(-lit * 1.7);
    // May leave 0..1 on saturated colours; the wrapper's final guard takes care of it.
    lit = mix(vec3(luma(lit)), lit, 1.18);
    vec4 r = vec4(mix(c, lit, clamp(relief * 1.1, 0.0, 1.0)) * fx.a, fx.a);

    vec2 g = fieldGrad(uv, 2);
    vec2 inw = length(g) > 1e-3 ? normalize(g) * 0.015 : vec2(0.0);
    vec4 s4 = srcPM(uv + inw);
    vec3 tint = mix(s4.a > 1e-3 ? s4.rgb / s4.a : vec3(0.6), c, stepOver(0.25, fx.a));
    vec4 rim = rimTube3(uv, edge, tint * 0.3, tint * 1.15 + 0.05, vec3(1.0), 0.9, 0.35, 0.55);
    vec4 res = over(rim, r);

    float sh = smoothstep(0.05, 0.55, field(uv + vec2(-0.02, 0.032)).b) * 0.55
             + smoothstep(0.3, 0.6, field(uv + vec2(-0.004, 0.006)).b) * 0.35;
    return over(res, vec4(0.0, 0.0, 0.0, clamp(sh * shadow, 0.0, 0.9) * (1.0 - res.a)));
}

vec4 make3DPM(vec4 fx, vec2 uv, float relief, float edge, float shadow) {
    FxRelief rel = fxRelief(uv);
    return make3DPMWith(fx, uv, relief, edge, shadow, rel.gB, rel.gA);
}

// ---- Compositing and output -------------------------------------------------------

vec4 outPM(vec3 c, float a) {
    a = clamp(a, 0.0, 1.0);
    return vec4(clamp(c, 0.0, 1.0) * a, a);
}

// An all-ones exponent marks NaN and infinity alike; testing the bits cannot be
// folded away by a compiler that assumes finite arithmetic, as isnan() can be.
vec4 safePM(vec4 c) {
    uvec4 ex = floatBitsToUint(c) & uvec4(0x7f800000u);
    if (any(equal(ex, uvec4(0x7f800000u)))) return vec4(0.0);
    c = clamp(c, 0.0, 1.0);
    return vec4(min(c.rgb, vec3(c.a)), c.a);
}

void hudOver(inout vec3 col, inout float alpha, vec4 hud) {
    float na = hud.a + alpha * (1.0 - hud.a);
    if (na > 1e-4) col = (hud.rgb + col * alpha * (1.0 - hud.a)) / na;
    alpha = na;
}

// ---- Physics in P space -----------------------------------------------------------

vec2 bodyVelP(vec2 uv) {
    vec2 v = bodyVel(uv) * 1.6;
    return vec2(v.x * ASPECT(), v.y);
}
vec2 inertiaP(vec2 uv) {
    vec2 d = inertiaD(uv);
    return vec2(d.x * ASPECT(), d.y) * Inertia;
}
