#version 410 core
// Advances the 96 debris pieces by one frame. Piece i is texel (i, 0) of the four state
// textures. Every stage pass computes the whole update from the same previous state, so
// the four passes agree on every decision, and writes the quarter of the new state that
// `stage` names:
//   0: position.xy, velocity.xy          (uv, uv per second)
//   1: life, gravity, angle, spin
//   2: size, phase seed, spawned, lifespan factor
//   3: depth z, depth velocity, tilt, tilt speed
in vec2 uv;
out vec4 fragColor;

uniform sampler2D fxTex;      // this frame's effect output
uniform sampler2D s0Tex;
uniform sampler2D s1Tex;
uniform sampler2D s2Tex;
uniform sampler2D s3Tex;
uniform sampler2D physTex;    // rg: body velocity in uv per second
uniform sampler2D fieldTex;   // r mask, g soft, b wide
uniform sampler2D motionTex;  // r: motion
uniform float useMotion;
uniform float dt;
uniform float amount;
uniform float inertia;
uniform float seed;
uniform float stage;
uniform float aspect;

uniform float mG;
uniform float mTau;
uniform float mInherit;
uniform float mPop;
uniform float mSpin;
uniform float mLife;
uniform float mSizeMin;
uniform float mSizeMax;
uniform float mSpawn;
uniform float mDrip;
uniform float mTurb;
uniform float mSizeBy;
uniform float mRest;
uniform float mFric;
uniform float mCollide;
uniform float mFloor;

// The hash amplifies every rounding difference, so it is evaluated exactly as written:
// without `precise` a compiler may fold a caller's scale (0.7 * seed) into the first
// product or fuse the dot product, and the pieces would differ from driver to driver.
float h21(vec2 p) {
    precise vec2 q = fract(p * vec2(123.34, 456.21));
    q += dot(q, q + 45.32);
    precise float h = fract(q.x * q.y);
    return h;
}

// The fields have a single level: sampling at level 0 keeps the lookups defined inside
// the divergent branches and loops below.
vec4 at(sampler2D t, vec2 p) { return textureLod(t, p, 0.0); }

// Gradient of the wide mask (it points into the body), in uv units of 0.008.
vec2 wideGrad(vec2 p) {
    const vec2 ex = vec2(0.004, 0.0);
    const vec2 ey = vec2(0.0, 0.004);
    return vec2(at(fieldTex, p + ex).b - at(fieldTex, p - ex).b,
                at(fieldTex, p + ey).b - at(fieldTex, p - ey).b);
}

void main() {
    int id = int(gl_FragCoord.x);
    float i = float(id);
    vec4 S0 = texelFetch(s0Tex, ivec2(id, 0), 0);
    vec4 S1 = texelFetch(s1Tex, ivec2(id, 0), 0);
    vec4 S2 = texelFetch(s2Tex, ivec2(id, 0), 0);
    vec4 S3 = texelFetch(s3Tex, ivec2(id, 0), 0);

    vec2 pos = S0.xy;
    vec2 vel = S0.zw;
    float life = S1.x;
    float grav = S1.y;
    float angle = S1.z;
    float spin = S1.w;
    float size = S2.x;
    float phase = S2.y;
    float lifeS = S2.w;  // written back unchanged unless the piece is born
    float spawned = 0.0;
    float z = S3.x;
    float zVel = S3.y;
    float tilt = S3.z;
    float tiltVel = S3.w;

    if (life > 0.0) {
        // Bigger is heavier for its area and falls clearly faster.
        float sizeMid = (mSizeMin + mSizeMax) * 0.5;
        float tau = mTau * clamp(size / max(sizeMid, 1e-4), 0.35, 2.8);
        // Exact solution of linear drag towards the terminal velocity: the same path at
        // any frame rate.
        float k = exp(-dt / tau);
        vec2 gv = vec2(0.0, -grav * tau);
        vec2 u = vel;
        vel = gv + (u - gv) * k;
        vel += (vec2(h21(vec2(i, seed)), h21(vec2(seed, i + 5.0))) - 0.5) * mTurb * vec2(1.0 / aspect, 1.0) *
               sqrt(dt) * 4.0;
        pos += gv * dt + (u - gv) * tau * (1.0 - k);

        float age = (1.0 - life) * mLife;

        // The moving body, for pieces at its depth.
        if (mCollide > 0.0 && age > 0.08 && abs(z) < 0.28) {
            vec4 Fc = at(fieldTex, pos);
            if (Fc.r > 0.5) {
                vec2 gn = wideGrad(pos);
                vec2 gP = vec2(gn.x / aspect, gn.y);
                float gl = length(gP);
                if (gl > 1e-6) {
                    vec2 n = -gP / gl;
                    vec2 vP = vec2(vel.x * aspect, vel.y);
                    vec2 bP = at(physTex, pos).rg * 1.6;
                    bP.x *= aspect;
                    vec2 vr = vP - bP;
                    float vn = dot(vr, n);
                    if (vn < 0.0) {
                        vec2 vt = vr - vn * n;
                        float r = mRest * mCollide;
                        float f = mFric * mCollide;
                        vr = -r * vn * n + vt * (1.0 - f);
                        // Grazing hits make it tumble.
                        spin += (vt.x * n.y - vt.y * n.x) * 40.0 * f;
                        tiltVel += abs(vn) * 6.0 * f;
                        vP = bP + vr;
                        vel = vec2(vP.x / aspect, vP.y);
                    }
                    float pen = max((Fc.g - 0.5) * 0.03, 0.0) + 0.004;
                    pos += vec2(n.x / aspect, n.y) * pen * mCollide;
                }
            }
        }

        // The floor, for pieces that fall.
        if (mFloor > 0.5 && mCollide > 0.0 && grav > 0.05) {
            float fy = 0.03 + size * 0.5;
            if (pos.y < fy) {
                pos.y = fy;
                if (vel.y < 0.0) {
                    vel.y = -vel.y * mRest;
                    if (vel.y < 0.06) vel.y = 0.0;  // settled
                    vel.x *= 1.0 - 0.7 * mFric;
                    spin *= 0.4;
                    tiltVel *= 0.3;
                }
                vel.x *= exp(-dt * 6.0 * mFric);
                // It comes to lie flat.
                tilt = mix(tilt, floor(tilt / 3.14159 + 0.5) * 3.14159, 0.25);
            }
        }

        if (mCollide > 0.0) {
            if (pos.x < 0.0 && vel.x < 0.0) {
                pos.x = 0.0;
                vel.x = -vel.x * mRest;
            }
            if (pos.x > 1.0 && vel.x > 0.0) {
                pos.x = 1.0;
                vel.x = -vel.x * mRest;
            }
        }

        zVel *= k;
        z = clamp(z + zVel * dt, -1.1, 3.0);
        angle += spin * dt;
        spin *= exp(-dt / 1.5);
        tilt += tiltVel * dt;
        tiltVel *= exp(-dt / 2.0);

        // Every piece lives its own time.
        life -= dt / (mLife * (lifeS > 0.1 ? lifeS : 1.0));
        if (pos.x < -0.2 || pos.x > 1.2 || pos.y < -0.2 || pos.y > 1.35) life = 0.0;
    } else if (h21(vec2(i, seed)) < min(amount * 0.6 * mSpawn, 0.95)) {
        // Candidate points, spawn decisions and random values all come from the piece
        // index and the frame seed, so every stage pass finds the same birth.
        for (int kc = 0; kc < 24; ++kc) {
            float k = float(kc);
            vec2 c = vec2(h21(vec2(1.37 * i + k, 1.1 * seed)), h21(vec2(2.11 * k + i, 1.7 * seed + 3.0)));
            vec2 bv = at(physTex, c).rg * 1.6;
            float spd = length(bv * vec2(aspect, 1.0));
            float edge = 1.0 - abs(at(fieldTex, c).b - 0.5) * 2.0;
            float mot = useMotion > 0.5 ? at(motionTex, c).r : 1.0;
            // Only the soft outline of a moving body, where there is something solid to
            // break off.
            if (edge < 0.35 || mot < 0.3 || at(fxTex, c).a < 0.6) continue;
            vec2 gn = wideGrad(c);
            float gl = length(gn);
            vec2 nout = gl > 1e-5 ? -gn / gl : vec2(0.0);
            // A downward-facing edge of a body at rest lets drops form.
            bool drip = mDrip > 0.0 && nout.y < -0.55 && spd < 0.15;
            if (spd < 0.15 && !drip) continue;
            if (drip && h21(vec2(i + 3.0, 2.3 * seed)) > 0.25) continue;

            vec4 hh = vec4(h21(vec2(i, seed + 7.0)), h21(vec2(i + 9.0, seed)), h21(vec2(seed, 3.0 * i)),
                           h21(vec2(0.7 * seed, i + 11.0)));
            float strong = smoothstep(0.15, 1.2, spd);
            vec2 inherited = bv * mInherit * inertia;
            pos = c;
            if (drip) {
                vel = vec2(0.0, -0.05);
                zVel = 0.0;
            } else {
                vel = inherited + nout * mPop * (0.6 + 0.8 * hh.z) * (0.5 + strong) * vec2(1.0 / aspect, 1.0) * inertia +
                      (hh.xy - 0.5) * vec2(0.14 / aspect, 0.14) * (0.5 + strong);
                // Some fly at the camera, some away.
                zVel = (hh.w - 0.5) * 2.0 * (1.8 * mPop + 0.15) * (0.4 + strong) * inertia;
            }
            z = 0.0;
            life = 1.0;
            grav = (mG >= 0.0 && mG < 0.5) ? 0.02 + 0.12 * hh.x : mG * (0.8 + 0.4 * hh.x);
            angle = 0.0;
            spin = (hh.y - 0.5) * 2.0 * mSpin * (0.5 + strong);
            tilt = 0.0;
            tiltVel = (hh.z - 0.5) * 2.0 * (1.2 * mSpin + 0.4) * (0.4 + strong);

            // Violent moves shift the sizes; log-normal and wide: tiny bits and a few big chunks.
            float sMid = (mSizeMin + mSizeMax) * 0.5;
            float target = mSizeBy >= 0.0 ? mSizeMax : mSizeMin;
            size = mix(sMid, target, strong * abs(mSizeBy)) * (0.65 + 0.7 * hh.z);
            size *= exp((hh.w - 0.5) * 1.9);
            size = clamp(size, 0.4 * mSizeMin, 2.0 * mSizeMax);

            // Light pieces are flung harder, heavy ones lag.
            float massK = clamp(size / max(sMid, 1e-4), 0.4, 2.5);
            if (!drip) vel = (vel - inherited) / sqrt(massK) + inherited * (0.7 + 0.6 * fract(5.3 * hh.y));

            lifeS = 0.6 + 0.8 * fract(7.31 * hh.x + hh.w);
            phase = 97.0 * hh.x;
            spawned = 1.0;
            break;
        }
    }

    if (stage < 0.5) {
        fragColor = vec4(pos, vel);
    } else if (stage < 1.5) {
        fragColor = vec4(max(life, 0.0), grav, angle, spin);
    } else if (stage < 2.5) {
        fragColor = vec4(size, phase, spawned, lifeS);
    } else {
        fragColor = vec4(z, zVel, tilt, tiltVel);
    }
}
