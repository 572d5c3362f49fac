
// ---- Wexa helpers -----------------------------------------------------------------
// A general kit shared by the Wexa effects; each effect uses only some of it.

// Opens every main: the picture coordinate, aspect space and the input at this pixel.
// Kept on one line because GLSL 4.10 has no line continuation.
#define SETUP vec2 uv = i_uv / maxUV; vec2 P = toP(uv); vec2 tx = 1.0 / resolution; vec4 s4 = srcPM(uv); float a = s4.a; vec3 s = a > 1e-4 ? s4.rgb / a : vec3(0.0); float L = luma(s);

vec3 S(vec2 uv) { return srcRGB(uv); }
float LU(vec2 uv) { return luma(srcRGB(uv)); }
float tick(float r) { return floor(time * r); }

float grain(float amt) {
    return (hash21(gl_FragCoord.xy + fract(time * 13.7) * 97.0) - 0.5) * amt;
}

vec3 rgb2hsv(vec3 c) {
    vec4 K = vec4(0.0, -1.0 / 3.0, 2.0 / 3.0, -1.0);
    vec4 p = mix(vec4(c.bg, K.wz), vec4(c.gb, K.xy), step(c.b, c.g));
    vec4 q = mix(vec4(p.xyw, c.r), vec4(c.r, p.yzx), step(p.x, c.r));
    float d = q.x - min(q.w, q.y);
    return vec3(abs(q.z + (q.w - q.y) / (6.0 * d + 1e-10)), d / (q.x + 1e-10), q.x);
}

vec3 hsv2rgb(vec3 c) {
    vec3 p = abs(fract(c.x + vec3(0.0, 2.0 / 3.0, 1.0 / 3.0)) * 6.0 - 3.0);
    return c.z * mix(vec3(1.0), clamp(p - 1.0, 0.0, 1.0), c.y);
}

vec3 hueRGB(float h, float sat) { return hsv2rgb(vec3(fract(h), sat, 1.0)); }

float contrastF(float v, float c) { return clamp((v - 0.5) * (1.0 + 2.0 * c) + 0.5, 0.0, 1.0); }

float edgeMag(vec2 uv, float r) {
    vec2 o = r / resolution;
    float tl = LU(uv + vec2(-o.x, o.y));
    float tc = LU(uv + vec2(0.0, o.y));
    float tr = LU(uv + vec2(o.x, o.y));
    float ml = LU(uv + vec2(-o.x, 0.0));
    float mr = LU(uv + vec2(o.x, 0.0));
    float bl = LU(uv + vec2(-o.x, -o.y));
    float bc = LU(uv + vec2(0.0, -o.y));
    float br = LU(uv + vec2(o.x, -o.y));
    float gx = (tr + 2.0 * mr + br) - (tl + 2.0 * ml + bl);
    float gy = (tl + 2.0 * tc + tr) - (bl + 2.0 * bc + br);
    return length(vec2(gx, gy));
}

vec3 blurR(vec2 uv, float r) {
    vec3 sum = 2.0 * S(uv);
    float w = 2.0;
    for (int i = 0; i < 8; ++i) {
        float ang = float(i) * 0.785398 + 0.39;
        vec2 d = vec2(cos(ang), sin(ang)) / resolution;
        sum += S(uv + d * r) + 1.5 * S(uv + d * r * 0.5);
        w += 2.5;
    }
    return sum / w;
}

vec2 vor(vec2 q) {
    vec2 base = floor(q);
    float d1 = 9.0;
    float d2 = 9.0;
    for (int y = -1; y <= 1; ++y) {
        for (int x = -1; x <= 1; ++x) {
            vec2 id = base + vec2(float(x), float(y));
            float d = length(q - (id + hash22(id)));
            if (d < d1) {
                d2 = d1;
                d1 = d;
            } else if (d < d2) {
                d2 = d;
            }
        }
    }
    return vec2(d1, d2);
}

// Straight colour and coverage in, the effect's premultiplied output out.
vec4 finish(vec3 col, float alpha, vec2 uv) {
    vec4 o = srcPM(uv);
    vec3 orig = o.a > 1e-4 ? o.rgb / o.a : vec3(0.0);
    vec3 c = mix(orig, clamp(vol3D(clamp(col, 0.0, 1.0), uv, Volume_3D), 0.0, 1.0), Mix);
    float aa = mix(o.a, clamp(alpha, 0.0, 1.0), Mix);
    return safePM(vec4(c * aa, aa));
}

// ---- Television wall --------------------------------------------------------------
// Every outline and every line pattern is taken over the whole pixel, not at its centre:
// a wall of sixteen sets at HD shows screens 300 pixels wide, where 120 scan lines and a
// hard cabinet edge sampled at one point per pixel beat into moiré and staircases that
// crawl as the sets move. Away from outlines and where lines span many pixels, the
// picture is what the same formulas give at the pixel's centre.

// The share of a pixel on the inner side of an outline: d the signed distance at its centre
// (negative inside), reach how far the pixel extends across the outline, from its nearest
// corner to its farthest (one pixel across a side, up to 1.41 across a diagonal).
float coverage(float d, float reach) { return clamp(0.5 - d / reach, 0.0, 1.0); }

// The box filter of step(0.5, fract(t)) over a span w of t around t: the share of the span
// in the upper halves of the periods. Once a period spans under two pixels (w above 0.5)
// the lines can no longer be drawn, only beat with the pixel grid: the pattern fades to its
// mean, the darkening they give seen from afar.
float upperHalves(float t, float w) {
    w = max(w, 0.01);
    vec2 e = vec2(t - 0.5 * w, t + 0.5 * w);
    vec2 integral = floor(e) * 0.5 + max(fract(e) - 0.5, 0.0);
    return mix((integral.y - integral.x) / w, 0.5, smoothstep(0.5, 1.0, w));
}

// One of the input's levels, which the framework binds to an effect that declares it, as a
// texture of that level alone; inputMipsScale takes uv to the texture bound (where the frame
// reads no level beyond the input's own, or the level could not be made, that is the input
// itself), inputMipsTop is the input's level it holds.
uniform sampler2D inputMips;
uniform vec2 inputMipsScale;
uniform float inputMipsTop;

// The input over a pixel's footprint, premultiplied: alongX and alongY are how far uv moves
// over one pixel to the right and one up. One read at the centre of each quarter of the
// pixel, from the level whose texels are the size of a quarter (one read of the input
// itself would skip most of what the pixel covers, and sparkle as the picture moves).
// The level is the frame's, the one the middle of its smallest screen asks for
// (inputMipsTop): larger screens and the barrel's corners, within a level of it, read it
// too, a little softer than their own would be. Chosen at each pixel instead, the level
// cost the wall of sixteen about 5 % more on llvmpipe, which fetches per pixel then.
// A frame that made no levels (no screen shows more than about 2.8 input texels a pixel, as
// the single set at the input's size) reads once, bilinearly, at the pixel's centre: at
// that size the one read's 2 x 2 texels leave little out, and the four reads cost a tenth
// of the frame. The count is the frame's, not the pixel's: a rasteriser that runs both
// sides of a branch still runs a loop only as often as it is asked to.
vec4 srcPMOver(vec2 uv, vec2 alongX, vec2 alongY) {
    int taps = inputMipsTop > 0.5 ? 4 : 1;
    float spread = taps == 4 ? 0.25 : 0.0;
    vec2 lo = 0.5 / vec2(textureSize(inputMips, 0));
    vec2 hi = inputMipsScale - lo;
    vec4 sum = vec4(0.0);
    for (int k = 0; k < taps; ++k) {
        vec2 side = vec2(k == 1 || k == 3 ? 1.0 : -1.0, k >= 2 ? 1.0 : -1.0);
        vec2 at = clamp(uv + (side.x * alongX + side.y * alongY) * spread, 0.0, 1.0) * inputMipsScale;
        sum += textureLod(inputMips, clamp(at, lo, hi), 0.0);
    }
    return sum / float(taps);
}

// The share of a pixel px wide (in aspect space) that a cabinet covers: its box with
// corners rounded by 0.02, c its centre, hs its half size.
float tvCabinet(vec2 p, vec2 c, vec2 hs, float px) {
    vec2 q = abs(p - c) - hs + 0.02;
    vec2 outside = max(q, 0.0);
    float outLen = length(outside);
    float d = outLen + min(max(q.x, q.y), 0.0) - 0.02;
    // Across a side the pixel spans px; out of a corner, along the corner's direction.
    return coverage(d, px * max((outside.x + outside.y) / max(outLen, 1e-9), 1.0));
}

// Whether a cabinet covers any of the pixel (tvCabinet above 0), without its divisions:
// d below half the pixel's reach, both sides taken times the corner's distance.
bool tvTouches(vec2 p, vec2 c, vec2 hs, float px) {
    vec2 q = abs(p - c) - hs + 0.02;
    vec2 outside = max(q, 0.0);
    float outLen = max(length(outside), 1e-9);
    float d = outLen + min(max(q.x, q.y), 0.0) - 0.02;
    return d * outLen < 0.5 * px * max(outside.x + outside.y, outLen);
}

vec3 tvPlastic(vec2 lp) { return vec3(mix(0.07, 0.2, 0.5 + 0.5 * lp.y)) * (0.9 + 0.2 * Bezel); }

// One set's colour at p on its cabinet (the caller weighs it by the cabinet's coverage):
// p and c in aspect space, hs the cabinet's half size, px one pixel in aspect space.
vec3 tvAt(vec2 p, vec2 c, vec2 hs, float seed, float px) {
    vec2 lp = (p - c) / hs;
    vec2 lpx = px / hs;  // one pixel in cabinet coordinates, each way
    vec3 col = tvPlastic(lp);

    // The screen sits left of centre, leaving a side panel for knobs and grille.
    vec2 sd = (lp - vec2(-0.22, 0.0)) / vec2(0.68, 0.78);
    vec2 spx = lpx / vec2(0.68, 0.78);
    vec2 corner = max(abs(sd) - 0.85, 0.0);
    float cornerLen = length(corner);
    // Across the side nearest or out of the rounded corner, in screen units (deep inside,
    // where the distance is flat, any reach gives full cover).
    float onScreen = coverage(cornerLen - 0.15, max(dot(corner / max(cornerLen, 1e-9), spx), 1e-9));
    if (onScreen < 1.0) {
        // Knob distances are measured in screen units so the knobs stay round on
        // cabinets of any proportion.
        float squash = hs.y / hs.x;
        vec2 kp = lp - vec2(0.75, 0.35);
        col = mix(col, vec3(0.35), 1.0 - smoothstep(0.07, 0.09, length(vec2(kp.x, kp.y * squash))));
        kp = lp - vec2(0.75, -0.05);
        col = mix(col, vec3(0.3), 1.0 - smoothstep(0.07, 0.09, length(vec2(kp.x, kp.y * squash))));
        vec2 grille = clamp(vec2(lp.x - 0.55, -0.35 - lp.y) / lpx + 0.5, 0.0, 1.0);
        col *= mix(1.0, 0.7 + 0.3 * upperHalves(lp.y * 20.0, lpx.y * 20.0), grille.x * grille.y);
    }
    if (onScreen > 0.0) {
        float bend = 1.0 + 0.08 * dot(sd, sd);
        vec2 bs = sd * bend;
        vec2 suv = bs * 0.5 + 0.5;
        // How far suv moves over one pixel to the right and one up: the barrel's slope.
        vec2 alongX = 0.5 * spx.x * vec2(bend + 0.16 * sd.x * sd.x, 0.16 * sd.x * sd.y);
        vec2 alongY = 0.5 * spx.y * vec2(0.16 * sd.x * sd.y, bend + 0.16 * sd.y * sd.y);
        vec2 reach = abs(alongX) + abs(alongY);
        // The corners bent past the picture show the dark tube.
        vec2 within = clamp((0.5 - abs(suv - 0.5)) / reach + 0.5, 0.0, 1.0);
        // The picture as it shows on the dark tube: its colour over black, so an edge that
        // fades (a soft key, the edge smoothing) fades on the screen too.
        vec3 img = srcPMOver(suv, alongX, alongY).rgb * (within.x * within.y);
        img = mix(img, img * hueRGB(0.6 + seed, 0.4), Tint);
        img *= 1.0 - Scan * 0.35 * upperHalves(suv.y * 120.0, reach.y * 120.0);
        img += 0.12 * smoothstep(0.3, 1.0, 1.0 - length(bs - vec2(-0.4, 0.5)));
        img *= 1.0 - 0.5 * smoothstep(0.6, 1.1, length(bs));
        col = mix(col, img, onScreen);
    }
    return col;
}

void main() { SETUP
    float aspect = ASPECT();
    float px = PX();
    int mode = int(floor(Mode + 0.5));
    // Sets are opaque and later sets are painted over earlier ones, so a pixel shows the
    // highest-numbered set that covers any of it, over what lies beneath where it covers
    // only part. The cheap cover test runs for every set and the top set is drawn once:
    // sixteen sets cost little more than one, and pixels between the sets draw none.
    // Where sets overlap, the lower one shows only at the upper one's outline, near its
    // own cabinet edge: its plastic stands for it there.
    vec2 topC = vec2(aspect * 0.5, 0.5);
    vec2 topHs = vec2(0.42, 0.34);
    float topSeed = 0.0;
    float topCover = 0.0;
    vec2 underC = topC;
    vec2 underHs = topHs;
    float underCover = 0.0;
    if (mode == 0) {
        topCover = tvCabinet(P, topC, topHs, px);
    } else {
        int n = int(floor(Count + 0.5));
        // n x aspect is often a perfect square (9 sets on 16:9 is 16): a GPU whose sqrt lands
        // a hair above the root would give a whole extra column, so round those down.
        float cols = ceil(sqrt(float(n) * aspect) - 1e-3);
        float rows = ceil(float(n) / cols);
        // Integer cell arithmetic (a float mod can land on cols instead of 0), counted along
        // instead of divided: a vector unit without integer division does each lane apart.
        int icols = max(int(cols), 1);
        ivec2 cellIndex = ivec2(0);
        for (int i = 0; i < 16; ++i) {
            if (i >= n) break;
            vec3 h = hash32(vec2(float(i), 4.4));
            vec2 cell = vec2(cellIndex);
            cellIndex.x += 1;
            if (cellIndex.x == icols) cellIndex = ivec2(0, cellIndex.y + 1);
            vec2 c = (cell + 0.5) / vec2(cols, rows) * vec2(aspect, 1.0) + (h.xy - 0.5) * 0.03;
            vec2 hs = vec2(aspect / cols, 1.0 / rows) * 0.5 * (0.8 + 0.15 * h.z);
            if (tvTouches(P, c, hs, px)) {
                underC = topC;
                underHs = topHs;
                underCover = topCover;
                topC = c;
                topHs = hs;
                topSeed = h.z;
                topCover = 1.0;
            }
        }
        // The two sets that show, with the share of the pixel each covers.
        if (topCover > 0.0) topCover = tvCabinet(P, topC, topHs, px);
        if (underCover > 0.0) underCover = tvCabinet(P, underC, underHs, px);
    }
    // Premultiplied: opaque sets weighed by their cover over the background.
    vec4 res = vec4(0.0, 0.0, 0.0, Background);
    if (underCover > 0.0) res = mix(res, vec4(tvPlastic((P - underC) / underHs), 1.0), underCover);
    if (topCover > 0.0) res = mix(res, vec4(tvAt(P, topC, topHs, topSeed, px), 1.0), topCover);
    fragColor = finish(res.a > 1e-4 ? res.rgb / res.a : vec3(0.0), res.a, uv);
}
