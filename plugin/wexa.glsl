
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

// One set: p and c in aspect space, hs the cabinet's half size. Opaque on the set,
// transparent elsewhere, so callers can paint sets over each other.
// Whether p lies on the cabinet: its box with corners rounded by 0.02.
bool tvCovers(vec2 p, vec2 c, vec2 hs) {
    vec2 q = abs(p - c) - hs;
    return length(max(q + 0.02, 0.0)) + min(max(q.x + 0.02, q.y + 0.02), 0.0) - 0.02 <= 0.0;
}

vec4 tvAt(vec2 p, vec2 c, vec2 hs, float seed) {
    if (!tvCovers(p, c, hs)) return vec4(0.0);

    vec2 d = p - c;
    vec2 lp = d / hs;
    vec3 col = vec3(mix(0.07, 0.2, 0.5 + 0.5 * lp.y)) * (0.9 + 0.2 * Bezel);

    // The screen sits left of centre, leaving a side panel for knobs and grille.
    vec2 sd = (lp - vec2(-0.22, 0.0)) / vec2(0.68, 0.78);
    float scr = length(max(abs(sd) - 0.85, 0.0)) - 0.15;
    if (scr < 0.0) {
        vec2 bs = sd * (1.0 + 0.08 * dot(sd, sd));
        vec2 suv = bs * 0.5 + 0.5;
        bool inside = all(greaterThanEqual(suv, vec2(0.0))) && all(lessThanEqual(suv, vec2(1.0)));
        // The picture as it shows on the dark tube: its colour over black, so an edge that
        // fades (a soft key, the edge smoothing) fades on the screen too.
        vec3 img = inside ? srcPM(suv).rgb : vec3(0.0);
        img = mix(img, img * hueRGB(0.6 + seed, 0.4), Tint);
        img *= 1.0 - Scan * 0.35 * step(0.5, fract(suv.y * 120.0));
        img += 0.12 * smoothstep(0.3, 1.0, 1.0 - length(bs - vec2(-0.4, 0.5)));
        img *= 1.0 - 0.5 * smoothstep(0.6, 1.1, length(bs));
        col = img;
    } else {
        // Knob distances are measured in screen units so the knobs stay round on
        // cabinets of any proportion.
        float squash = hs.y / hs.x;
        vec2 kp = lp - vec2(0.75, 0.35);
        col = mix(col, vec3(0.35), 1.0 - smoothstep(0.07, 0.09, length(vec2(kp.x, kp.y * squash))));
        kp = lp - vec2(0.75, -0.05);
        col = mix(col, vec3(0.3), 1.0 - smoothstep(0.07, 0.09, length(vec2(kp.x, kp.y * squash))));
        if (lp.x > 0.55 && lp.y < -0.35) col *= 0.7 + 0.3 * step(0.5, fract(lp.y * 20.0));
    }
    return vec4(col, 1.0);
}

void main() { SETUP
    float aspect = ASPECT();
    int mode = int(floor(Mode + 0.5));
    // A set is opaque wherever it covers the pixel and later sets are painted over earlier
    // ones, so the pixel shows the highest-numbered set that covers it, or the background.
    // The cheap cover test runs for every set and the set itself is drawn once: sixteen
    // sets cost little more than one, and pixels between the sets draw none.
    bool onSet = false;
    vec2 setC = vec2(aspect * 0.5, 0.5);
    vec2 setHs = vec2(0.42, 0.34);
    float setSeed = 0.0;
    if (mode == 0) {
        onSet = tvCovers(P, setC, setHs);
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
            if (tvCovers(P, c, hs)) {
                onSet = true;
                setC = c;
                setHs = hs;
                setSeed = h.z;
            }
        }
    }
    vec4 res = onSet ? tvAt(P, setC, setHs, setSeed) : vec4(0.0, 0.0, 0.0, Background);
    fragColor = finish(res.rgb, res.a, uv);
}
