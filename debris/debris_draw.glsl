#version 410 core
// Draws the 96 debris pieces and composites them with the effect output into the host's
// frame buffer: pieces behind the performer, the effect output, pieces in front. Every
// pixel tests the pieces that can reach its tile against a bounding circle and shapes only
// those within reach. The effect output is stretched to the host's viewport on the way.
//
// Compiled a second time with DEBRIS_TILES defined, the same text is the tile pass that
// runs just before: one texel per tile of pixels, holding the pieces that may touch it.
in vec2 uv;
out vec4 fragColor;

uniform sampler2D fxTex;     // effect output at the scaled size, premultiplied
uniform sampler2D atlasTex;  // FX_DEBRIS_ATLAS_COLUMNS x FX_DEBRIS_ATLAS_ROWS cells, one per piece
uniform sampler2D s0Tex;     // position, velocity
uniform sampler2D s1Tex;     // life, gravity, angle, spin
uniform sampler2D s2Tex;     // size, phase, spawned, lifespan
uniform sampler2D s3Tex;     // depth, depth velocity, tilt, tilt speed
uniform float lastDt;
uniform float aspect;
uniform float ptime;
uniform sampler2D tileTex;   // per tile: the pieces that may touch it, 24 bits per channel
uniform vec2 tileCount;      // tiles across and up

uniform float mLife;
uniform float mStretch;
uniform float mExpand;
uniform float mTwinkle;
uniform float mAdditive;
uniform float mQuant;
uniform float mFlutA;
uniform float mFlutW;
// A program made for one material's shape has it as a constant: the other shapes' code is
// gone, where a vector unit that runs every branch under a mask would still pay for it.
// Shapes are named by the FX_SHAPE_ lines made from the C++ table; a number with no branch
// of its own draws nothing.
#ifdef FX_DEBRIS_SHAPE
const int mShape = FX_DEBRIS_SHAPE;
#else
uniform int mShape;
#endif

const float DCAM = 2.0;  // the camera about two frame-heights from the performer
const vec3 Lk = vec3(-0.4472, 0.6202, 0.6202);  // key light: from the upper left towards the viewer

// The hash amplifies every rounding difference, so it is evaluated exactly as written:
// without `precise` a compiler may fold a caller's scale (0.7 * seed) into the first
// product or fuse the dot product, and the pieces would differ from driver to driver.
float h21(vec2 p) {
    precise vec2 q = fract(p * vec2(123.34, 456.21));
    q += dot(q, q + 45.32);
    precise float h = fract(q.x * q.y);
    return h;
}

// Straight colour, or d where there is too little coverage to tell.
vec3 unpm(vec4 c, vec3 d) { return c.a > 1e-3 ? c.rgb / c.a : d; }

// atan defined everywhere, with the same result on every platform.
float satan(float y, float x) { return abs(x) + abs(y) < 1e-20 ? 0.0 : atan(y, x); }

// Single-level textures: level 0 keeps the lookups defined inside the per-piece branches.
vec4 fxAt(vec2 p) { return textureLod(fxTex, p, 0.0); }
vec4 atlasAt(vec2 t) { return textureLod(atlasTex, t / vec2(float(FX_DEBRIS_ATLAS_COLUMNS), float(FX_DEBRIS_ATLAS_ROWS)), 0.0); }

// One piece as the camera sees it from this pixel: its state and the values both loops
// need. Nearer is bigger, and pushed away from the picture centre.
struct PieceView {
    vec4 S0, S1, S2, S3;
    float persp;
    vec2 cp;
    vec2 vP;
    float spd;
    float sz0;
    float ext;  // reach: beyond it the piece cannot cover the pixel
    vec2 dp0;
};

PieceView viewPiece(int id, vec2 P, vec2 C) {
    PieceView v;
    v.S0 = texelFetch(s0Tex, ivec2(id, 0), 0);
    v.S1 = texelFetch(s1Tex, ivec2(id, 0), 0);
    v.S2 = texelFetch(s2Tex, ivec2(id, 0), 0);
    v.S3 = texelFetch(s3Tex, ivec2(id, 0), 0);
    float size = v.S2.x;
    float z = v.S3.x;
    v.persp = DCAM / max(DCAM + z, 0.35);
    v.cp = C + (vec2(v.S0.x * aspect, v.S0.y) - C) * v.persp;
    v.vP = vec2(v.S0.z * aspect, v.S0.w) * v.persp;
    v.spd = length(v.vP);
    v.sz0 = size * v.persp;
    v.ext = v.sz0 * (1.0 + 8.0 * mStretch * v.spd) * (1.0 + mExpand) * 1.7 + 0.2 * mFlutA + 1.5 * v.spd * lastDt;
    v.dp0 = P - v.cp;
    return v;
}

// A tile lists a piece when the piece's reach overlaps the tile's rectangle (with a margin
// for rounding), or when the tile reaches the floor strip and the piece casts a contact
// shadow there. A pixel then visits only its tile's pieces and finds exactly what a test of
// all 96 would. Comparisons are written so that a NaN state lists the piece, as the
// drawing's own tests would keep it.
bool pieceTouchesTile(PieceView v, vec2 lo, vec2 hi) {
    vec2 near = clamp(v.cp, lo, hi);
    vec2 d = v.cp - near;
    float reach = v.ext * (1.0 + 1e-3) + 1e-3;
    bool inReach = !(dot(d, d) > reach * reach) && !(v.S1.x <= 0.0);
    bool shadow = lo.y < 0.08 + 1e-3 && v.S0.y - 0.03 < 0.2 && v.S1.x >= 0.001;
    return inReach || shadow;
}

#ifdef DEBRIS_TILES
void main() {
    vec2 tile = floor(gl_FragCoord.xy);
    vec2 lo = tile / tileCount;
    vec2 hi = (tile + 1.0) / tileCount;
    vec2 C = vec2(aspect * 0.5, 0.5);
    vec2 loP = vec2(lo.x * aspect, lo.y);
    vec2 hiP = vec2(hi.x * aspect, hi.y);
    vec4 bits = vec4(0.0);
    for (int id = 0; id < FX_DEBRIS_PIECES; ++id) {
        if (pieceTouchesTile(viewPiece(id, loP, C), loP, hiP)) bits[id / 24] += exp2(float(id % 24));
    }
    fragColor = bits;
}
#else
void main() {
    vec4 f = fxAt(uv);
    vec2 P = vec2(uv.x * aspect, uv.y);
    vec2 C = vec2(aspect * 0.5, 0.5);

    vec4 front = vec4(0.0);
    vec4 back = vec4(0.0);
    vec3 glowF = vec3(0.0);
    vec3 glowB = vec3(0.0);
    float floorShadow = 0.0;
    bool shiny = mShape == FX_SHAPE_POLYGON || mShape == FX_SHAPE_DROPLET || mShape == FX_SHAPE_PIXEL;


    // First the cheap part for the pieces of this pixel's tile: the floor's contact shadow
    // and the reach test. Only the pieces that reach this pixel get the expensive part, in
    // piece order; where pixels run in lock step (a GPU's warps, a software rasteriser's
    // vectors) both loops then cost the pieces near the pixels, not all 96 every time.
    ivec2 pixelTile = clamp(ivec2(uv * tileCount), ivec2(0), ivec2(tileCount) - 1);
    vec4 tileBits = texelFetch(tileTex, pixelTile, 0);
    uint reach[3] = uint[3](0u, 0u, 0u);
    for (int word = 0; word < 4; ++word) {
      uint listed = uint(tileBits[word]);
      while (listed != 0u) {
        int id = word * 24 + findLSB(listed);
        listed &= listed - 1u;
        PieceView v = viewPiece(id, P, C);
        // Contact shadow on the floor.
        float hgt = v.S0.y - 0.03;
        if (hgt < 0.2 && uv.y < 0.08) {
            vec2 sp = vec2(P.x - v.cp.x, (P.y - 0.03) * 5.0);
            float alive = v.S1.x >= 0.001 ? 1.0 : 0.0;
            floorShadow = max(floorShadow, exp(-dot(sp, sp) / max(2.0 * v.sz0 * v.sz0, 1e-6)) *
                                               exp(-12.0 * max(hgt, 0.0)) * alive * 0.5);
        }
        if (dot(v.dp0, v.dp0) > v.ext * v.ext || v.S1.x <= 0.0) continue;
        reach[id >> 5] |= 1u << uint(id & 31);
      }
    }

    // What every covering piece reads of the effect around this pixel is the same for all
    // of them, so it is read once here: the light bounced from the effect around the pixel
    // and from the floor below it.
    vec3 env = vec3(0.0);
    vec4 floorLight = vec4(0.0);
    if (reach[0] != 0u || reach[1] != 0u || reach[2] != 0u) {
        vec4 envS = fxAt(uv + vec2(0.05 / aspect, 0.0)) + fxAt(uv - vec2(0.05 / aspect, 0.0)) +
                    fxAt(uv + vec2(0.0, 0.05)) + fxAt(uv - vec2(0.0, 0.05));
        env = unpm(envS / 4.0, vec3(0.0)) * min(envS.a / 4.0 + 0.15, 1.0);
        floorLight = fxAt(vec2(uv.x, 0.04));
    }

    for (int word = 0; word < 3; ++word) {
      uint pending = reach[word];
      while (pending != 0u) {
        int id = word * 32 + findLSB(pending);
        pending &= pending - 1u;
        PieceView v = viewPiece(id, P, C);
        float fi = float(id);
        float life = v.S1.x;
        float z = v.S3.x;
        vec2 vP = v.vP;
        float spd = v.spd;

        float age = (1.0 - life) * mLife;
        float ph = v.S2.y;
        float endB = 1.0 - smoothstep(0.0, 0.5, life);  // the last part of its life
        float sz = v.sz0 * (1.0 + mExpand * (1.0 - life)) * (1.0 + 0.35 * endB);

        vec2 dp = v.dp0 - vec2(mFlutA / max(mFlutW, 1e-3) * sin(mFlutW * age + ph), 0.0) * v.persp;

        // One frame of shutter: the coordinate along the travel is squeezed, so the piece
        // is drawn out along its path.
        float blurLen = spd * lastDt * 0.5 / max(sz, 1e-4);
        if (spd > 1e-4 && mShape != FX_SHAPE_DROPLET && mShape != FX_SHAPE_STREAK) {
            vec2 e = vP / spd;
            dp -= e * dot(dp, e) * (1.0 - 1.0 / (1.0 + blurLen));
        }

        // The centre snaps to a grid of the piece's own size.
        if (mQuant > 0.5) {
            float q = max(sz, 0.004);
            dp = P - (floor(v.cp / q) + 0.5) * q;
        }

        float angle = v.S1.z + (mFlutW > 0.0 ? 0.7 * sin(mFlutW * age + 1.3 * ph) : 0.0);
        float tilt = v.S3.z + (mFlutW > 0.0 ? 0.9 * sin(0.7 * mFlutW * age + ph) : 0.0);
        float ct = cos(tilt);
        // Foreshortening when edge-on; leaves glide mostly face-on.
        float fore = max(abs(ct), mShape == FX_SHAPE_LEAF ? 0.38 : 0.2);

        float ca = cos(angle);
        float sa = sin(angle);
        vec2 l = vec2(ca * dp.x + sa * dp.y, -sa * dp.x + ca * dp.y) / sz;
        vec2 lf = vec2(l.x / fore, l.y);

        vec3 n = normalize(vec3(ca * sin(tilt), sa * sin(tilt), ct));
        float dif = abs(dot(n, Lk));
        float backside = ct < 0.0 ? 0.62 : 1.0;

        int row = int(floor(float(id) / float(FX_DEBRIS_ATLAS_COLUMNS)));  // exact for every piece; no vector integer division
        vec2 tile = vec2(float(id - FX_DEBRIS_ATLAS_COLUMNS * row), float(row));
        vec2 tuv = clamp(lf * 0.5 + 0.5, 0.02, 0.98);
        // One atlas read per piece, at the place its shape takes its colour from: every
        // shape reads one, and lanes that run all branches under a mask read only this.
        vec2 atlasPlace = tile + 0.5;  // the cell centre: droplet, glint, streak and grain
        if (mShape == FX_SHAPE_CHUNK || mShape == FX_SHAPE_POLYGON || mShape == FX_SHAPE_LEAF) {
            atlasPlace = tile + tuv;
        } else if (mShape == FX_SHAPE_CLOUD) {
            atlasPlace = tile + clamp(0.15 * l + 0.5, 0.02, 0.98);
        } else if (mShape == FX_SHAPE_PIXEL) {
            atlasPlace = tile + clamp(0.5 * (dp / sz) + 0.5, 0.02, 0.98);
        }
        vec4 atlasC = atlasAt(atlasPlace);
        float m = 0.0;
        vec4 c = vec4(0.0);
        float emissive = 0.0;
        float thick = 0.0;  // side face showing

        if (mShape == FX_SHAPE_CHUNK) {
            // Irregular chunk with a wobbly outline.
            float th = satan(lf.y, lf.x);
            float rr = 0.72 + 0.14 * sin(3.0 * th + ph) + 0.08 * sin(5.0 * th + 1.7 * ph);
            float r = length(lf);
            m = 1.0 - smoothstep(rr - 0.06, rr, r);
            thick = 0.35 * smoothstep(rr - 0.12 - 0.25 * (1.0 - fore), rr - 0.04, r);
            c = atlasC;
        } else if (mShape == FX_SHAPE_POLYGON) {
            // Flat polygon of 3, 4 or 5 sides; the cut edges catch light.
            float nn = 3.0 + floor(fract(0.37 * ph) * 3.0);
            float th = satan(lf.y, lf.x) + ph;
            float rp = cos(3.14159 / nn) / cos(mod(th, 6.28318 / nn) - 3.14159 / nn);
            float r = length(lf);
            m = 1.0 - smoothstep(0.82 * rp - 0.03, 0.82 * rp, r);
            thick = smoothstep(0.82 * rp - 0.1 - 0.35 * (1.0 - fore), 0.82 * rp - 0.02, r);
            c = atlasC;
            c.rgb += 0.3 * thick * c.a;
        } else if (mShape == FX_SHAPE_LEAF) {
            // Leaf with a midrib.
            float w = 0.42 * pow(max(1.0 - lf.y * lf.y, 0.0), 0.7);
            m = (1.0 - smoothstep(w - 0.05, w, abs(lf.x))) * (abs(lf.y) <= 1.0 ? 1.0 : 0.0);
            thick = 0.25 * smoothstep(w - 0.1, w - 0.02, abs(lf.x));
            c = atlasC;
            c.rgb *= 0.85 + 0.3 * smoothstep(-0.4, 0.4, lf.x);
            c.rgb += vec3(0.12, 0.14, 0.05) * exp(-90.0 * lf.x * lf.x) * c.a;
        } else if (mShape == FX_SHAPE_DROPLET) {
            // Clear droplet: a small lit sphere stretched along its travel.
            vec2 e = spd > 1e-4 ? vP / spd : vec2(0.0, -1.0);
            vec2 q = vec2(dot(dp, e), e.x * dp.y - e.y * dp.x) / sz;
            q.x /= 1.0 + 8.0 * mStretch * spd + blurLen;
            float r = length(q);
            m = 1.0 - smoothstep(0.85, 1.0, r);
            vec3 body = unpm(atlasC, vec3(0.6));
            vec3 nd = vec3(0.9 * q, sqrt(max(1.0 - 0.81 * dot(q, q), 0.0)));
            float fr0 = 1.0 - nd.z;
            float fr = fr0 * fr0 * fr0;
            // Clear body, bright rim where it reflects the room.
            vec3 col = mix(1.05 * body + 0.08, env + 0.6 * body + 0.25, fr);
            col += vec3(pow(max(dot(reflect(-Lk, nd), vec3(0.0, 0.0, 1.0)), 0.0), 50.0) * 1.6);
            c = vec4(col, 0.85 + 0.15 * fr);
            n = nd;
            dif = 1.0;
            backside = 1.0;
        } else if (mShape == FX_SHAPE_CLOUD) {
            // Soft cloud of three lobes that roll around each other.
            float rot = age * (0.6 + 0.4 * fract(ph));
            vec2 o1 = vec2(cos(ph + rot), sin(ph + rot)) * 0.45;
            vec2 o2 = vec2(cos(1.7 * ph - rot), sin(1.7 * ph - rot)) * 0.4;
            float r = length(l);
            vec2 d1 = l - o1;
            vec2 d2 = l - o2;
            m = (exp(-2.2 * r * r) + 0.7 * exp(-3.0 * dot(d1, d1)) + 0.6 * exp(-3.5 * dot(d2, d2))) * 0.32;
            c = vec4(unpm(atlasC, vec3(0.5)), 1.0);
            emissive = mAdditive;
        } else if (mShape == FX_SHAPE_GLINT) {
            // Point of light with a cross flare and a halo.
            float r = length(l);
            float tw = 0.55 + 0.45 * sin(ptime * (14.0 + 10.0 * fract(ph)) + 5.0 * ph);
            m = (exp(-14.0 * r * r) + 0.5 * (exp(-22.0 * abs(l.x)) * exp(-1.5 * l.y * l.y) +
                                             exp(-22.0 * abs(l.y)) * exp(-1.5 * l.x * l.x))) *
                mix(1.0, tw, mTwinkle);
            c = vec4(mix(unpm(atlasC, vec3(1.0)), vec3(1.0), 0.35) * 1.6, 1.0);
            emissive = 1.0;
        } else if (mShape == FX_SHAPE_STREAK) {
            // Streak that cools from white to orange to red.
            vec2 e = spd > 1e-4 ? vP / spd : vec2(0.0, 1.0);
            vec2 q = vec2(dot(dp, e), e.x * dp.y - e.y * dp.x) / sz;
            float len = 1.0 + 14.0 * mStretch * spd + blurLen;
            float along = clamp(q.x / len, -1.0, 0.3);
            m = exp(-6.0 * q.y * q.y) * smoothstep(-1.0, -0.2, along) * (1.0 - smoothstep(0.0, 0.3, q.x / len));
            m *= mix(1.0, 0.7 + 0.3 * sin(30.0 * ptime + 7.0 * ph), mTwinkle);
            float cool = smoothstep(0.0, 1.0, age / max(mLife, 1e-3));
            vec3 hot = 1.8 * mix(unpm(atlasC, vec3(1.0, 0.7, 0.3)), vec3(1.0, 0.95, 0.8), 0.4);
            c = vec4(mix(hot, vec3(1.0, 0.35, 0.08), 0.6 * cool), 1.0);
            emissive = 1.0;
        } else if (mShape == FX_SHAPE_GRAIN) {
            // Round grain.
            m = 1.0 - smoothstep(0.7, 1.0, length(l));
            c = vec4(unpm(atlasC, vec3(0.7)) * (0.8 + 0.4 * h21(vec2(fi, 3.0))), 1.0);
        } else if (mShape == FX_SHAPE_PIXEL) {
            // Square pixel that blinks out for 1/15 s now and then.
            if (h21(vec2(fi, floor(15.0 * ptime))) < 0.18) continue;
            vec2 lq = dp / sz;
            float s = max(abs(lq.x), abs(lq.y));
            m = s <= 0.7 ? 1.0 : 0.0;
            thick = s >= 0.55 ? 0.4 : 0.0;
            c = atlasC;
        } else {
            continue;  // a shape this text has no branch for
        }

        // A small object lit in the room.
        if (emissive < 0.5 && mShape != FX_SHAPE_DROPLET) {
            vec3 alb = unpm(c, vec3(0.5));
            float nearFloor = exp(-10.0 * max(v.S0.y - 0.03, 0.0));
            vec3 floorBounce = unpm(floorLight, env) * 0.25 * nearFloor;
            vec3 col = alb * (0.34 + 0.8 * dif) * backside + 0.45 * env * alb + floorBounce * alb;
            col = mix(col, 0.55 * col, thick);  // the side face is in shade
            if (shiny) col += vec3(pow(max(dot(reflect(-Lk, n), vec3(0.0, 0.0, 1.0)), 0.0), 40.0) * 0.8);
            c = vec4(min(col, vec3(1.0)) * c.a, c.a);
        }

        c.rgb *= 0.72 + 0.56 * fract(3.17 * ph);  // every piece a little brighter or darker

        if (mShape == FX_SHAPE_CLOUD) {
            float grow = 1.0 + mExpand * (1.0 - life);
            m /= grow * grow;  // the same mass over a bigger area
        } else if (mShape == FX_SHAPE_GLINT) {
            m += 0.18 / (1.0 + 10.0 * dot(l, l));  // halo
        }

        // The edges soften into a blur while it fades.
        float rb = length(lf);
        float blob = 0.85 * exp(-1.6 * rb * rb);
        m = mix(m, min(m, blob) + 0.35 * blob, endB) * (1.0 - 0.85 * endB);

        // Depth of field; far pieces are dimmer.
        float dz = z;
        float dof = clamp(0.35 * abs(dz), 0.0, 0.6);
        m *= 1.0 - 0.35 * dof;
        if (dz > 0.0) c.rgb *= 1.0 - clamp(0.18 * dz, 0.0, 0.45);

        m *= smoothstep(0.0, 0.3, life) / (1.0 + 0.3 * blurLen);
        if (m <= 0.001) continue;

        // Flying at the camera, a piece passes in front of the body.
        bool inFront = dz < -0.05;
        if (emissive > 0.0) {
            if (inFront) {
                glowF += c.rgb * m * emissive;
            } else {
                glowB += c.rgb * m * emissive;
            }
            c *= 1.0 - emissive;
        }
        c *= m;
        if (inFront) {
            front = c + front * (1.0 - c.a);
        } else {
            back = c + back * (1.0 - c.a);
        }
      }
    }

    vec4 gB = vec4(glowB, clamp(max(glowB.r, max(glowB.g, glowB.b)), 0.0, 1.0));
    vec4 gF = vec4(glowF, clamp(max(glowF.r, max(glowF.g, glowF.b)), 0.0, 1.0));
    vec4 behind = back + gB * (1.0 - back.a);
    behind += vec4(0.0, 0.0, 0.0, floorShadow) * (1.0 - behind.a);
    // The effect output lies over the pieces behind it and over the floor shadow.
    vec4 res = f + behind * (1.0 - f.a);
    vec4 infront = front + gF * (1.0 - front.a);
    vec4 o = infront + res * (1.0 - infront.a);
    float a = clamp(o.a, 0.0, 1.0);
    fragColor = vec4(clamp(o.rgb, vec3(0.0), vec3(a)), a);
}
#endif
