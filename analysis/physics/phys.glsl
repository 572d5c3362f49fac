#version 410 core
// Physics field: body velocity measured from the mask field by a regularised
// Lucas-Kanade flow whose window the coarse flow places (coarse to fine), and a damped
// spring that rides the body: its state is read where that piece of the body was a frame
// ago, and it is driven by the body's acceleration along its path. A body at a steady
// speed then leaves the spring at rest; a start lags and a stop overshoots. The drive is
// the change of the coarse, joined flow: smooth at the scale of the whole body, so a
// waving arm or the fine flow's detail at the outline does not bend the picture apart.
// Stage 0 writes the spring state (spring velocity, and the signal the next frame's
// temporal derivative compares against); stage 1 writes body velocity and displacement.
// Both stages read the same previous state and compute the same quantities, so the second
// output carries stage 1's result whatever the stage: drawn into two targets at once, one
// invocation gives both.
in vec2 uv;
layout(location = 0) out vec4 fragColor;
layout(location = 1) out vec4 physOut;

uniform sampler2D fieldTex;  // mask field: g soft mask, a luma
uniform sampler2D physTex;   // rg body velocity (uv/s), ba displacement (uv)
uniform sampler2D physVTex;  // rg spring velocity (uv/s), b soft mask, a luma of last frame
uniform sampler2D flowTex;   // coarse flow: rg uv/s, b confidence
uniform sampler2D flowPrevTex;  // the same, last frame
uniform sampler2D gradTex;      // r the signal below, gb its gradient per uv (a pre-pass)
uniform vec2 fieldTexel;
uniform float dt;
uniform float warm;
uniform float inertia;
uniform float stage;

const float kStiffness = 101.0;           // about 1.6 Hz
const float kDampingRatio = 0.35;         // visible overshoot
const float kTwoPi = 6.28318530718;

// The flow signal is the soft mask with a little luma (structure inside the body helps the
// flow); stage 0 keeps its parts for the next frame's temporal derivative.
// Keying and sensor noise is not motion.
vec2 gated(vec2 v) { return v * smoothstep(0.03, 0.09, length(v)); }
// The body-scale velocity: the coarse flow where it is sure of itself, averaged over a
// disc of 12 field texels so that it fades out smoothly around the body (the spring's
// displacement is four times what the picture may move: any step in it would show).
vec2 bodyScale(vec4 flow) { return gated(flow.rg) * flow.b; }
vec2 bodyAt(sampler2D flow, vec2 p) {
    vec2 v = 2.0 * bodyScale(texture(flow, p));
    for (int k = 0; k < 6; ++k) {
        float a = kTwoPi * float(k) / 6.0;
        v += bodyScale(texture(flow, p + vec2(cos(a), sin(a)) * fieldTexel * 12.0));
    }
    return v / 8.0;
}

void main() {
    vec2 e = fieldTexel;
    vec4 F = texture(fieldTex, uv);
    vec4 coarse = texture(flowTex, uv);

    // The fine window compares this frame with the previous one shifted by the coarse
    // flow, so it only has to measure what the coarse view could not resolve.
    vec2 shift = coarse.rg * dt;
    float sxx = 0.0, sxy = 0.0, syy = 0.0, sxt = 0.0, syt = 0.0;
    for (int j = -2; j <= 2; ++j) {
        for (int i = -2; i <= 2; ++i) {
            vec2 q = uv + vec2(float(i), float(j)) * e * 1.5;
            vec3 sg = texture(gradTex, q).rgb;  // signal, gradient per uv
            vec2 g = sg.gb;
            vec4 vq = texture(physVTex, q - shift);  // carries last frame's signal in b and a
            float t = (sg.r - (0.75 * vq.b + 0.25 * vq.a)) / dt;
            float w = exp(-float(i * i + j * j) * 0.25);
            sxx += g.x * g.x * w;
            sxy += g.x * g.y * w;
            syy += g.y * g.y * w;
            sxt += g.x * t * w;
            syt += g.y * t * w;
        }
    }

    // Tikhonov-regularised solve: flat regions give no correction instead of noise.
    float tr = sxx + syy;
    float lambda = 0.02 * tr + 1e-3;
    float det = (sxx + lambda) * (syy + lambda) - sxy * sxy;
    vec2 fine = -vec2((syy + lambda) * sxt - sxy * syt, (sxx + lambda) * syt - sxy * sxt) / max(det, 1e-6);
    // The correction counts only where there is structure to track (a nearly flat window
    // gives an ill-posed one), and within the window's reach (two texels per frame).
    float fineConfidence = smoothstep(20.0, 200.0, tr);
    vec2 reach = 2.0 * e / dt;
    vec2 vn = clamp(coarse.rg + clamp(fine, -reach, reach) * fineConfidence, -4.0, 4.0);
    vn = gated(vn);
    float confidence = max(fineConfidence, coarse.b) * warm;

    // Where this piece of the body was a frame ago: its spring and velocity come along. The
    // body as a whole carries them (a limb's own speed would tear the spring's state apart).
    vec2 body = bodyAt(flowTex, uv) * warm;
    vec2 from = uv - body * dt;
    vec4 P0 = texture(physTex, from);
    vec2 V0 = texture(physVTex, from).rg;

    // Velocities from inside the body count more.
    // The same neighbours' displacements couple the springs: the body moves as one piece.
    vec2 nbr = vec2(0.0), nbrD = vec2(0.0);
    float nbrWeight = 0.0;
    for (int k = 0; k < 8; ++k) {
        float a = kTwoPi * float(k) / 8.0;
        vec2 o = vec2(cos(a), sin(a)) * e * 2.5;
        float w = 0.3 + texture(fieldTex, uv + o).g;
        vec4 n = texture(physTex, from + o);
        nbr += w * n.rg;
        nbrWeight += w;
        nbrD += n.ba;
    }
    nbr /= nbrWeight;
    // Rings out to 36 texels (a body's width): the displacement may be four times what the
    // wrapper lets the picture move, so a step in it at the scale of a limb would fold the
    // picture over where the wrapper's disc crosses it.
    for (int k = 0; k < 4; ++k) {
        float a = kTwoPi * (float(k) + 0.5) / 4.0;
        nbrD += texture(physTex, from + vec2(cos(a), sin(a)) * e * 8.0).ba;
        nbrD += texture(physTex, from + vec2(-sin(a), cos(a)) * e * 20.0).ba;
        nbrD += texture(physTex, from + vec2(cos(a), sin(a)) * e * 36.0).ba;
    }
    vec2 D0 = mix(P0.ba, nbrD / 20.0, 0.8);

    // The body keeps its velocity longer than empty space.
    float inside = smoothstep(0.3, 0.7, F.g);
    float keep = exp(-dt * mix(4.0, 1.5, inside));
    vec2 vel = mix(mix(nbr, P0.rg, 0.35) * keep, vn, 0.6 * confidence) * warm;
    // The change of the body-scale velocity along the path: zero for a body at a steady speed.
    vec2 acc = clamp((body - bodyAt(flowPrevTex, from) * warm) / dt, -6.0, 6.0);

    // Semi-implicit spring pushed against the acceleration: lag, then overshoot.
    float damping = 2.0 * kDampingRatio * sqrt(kStiffness);
    vec2 sv = V0 + (-kStiffness * D0 - damping * V0 - 3.0 * inertia * acc) * dt;
    vec2 D = clamp(D0 + sv * dt, -0.08, 0.08);

    vec4 field = vec4(vel, D * warm);
    fragColor = stage < 0.5 ? vec4(sv * warm, F.g, F.a) : field;
    physOut = field;
}
