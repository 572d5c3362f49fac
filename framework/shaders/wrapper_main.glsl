
// ---- Wrapper main: framework features around the effect ---------------------------
void main() {
    vec2 uv0 = i_uv / maxUV;
    fxUV = i_uv;
    fxUV0 = i_uv;

#if FX_GENERIC_INERTIA
    if (Inertia > 0.0) {
        vec2 Dm;
        if (fxInertiaPre > 0.5) {
            Dm = texture(inertiaField, clamp(uv0, 0.0, 1.0)).rg;
        } else {
            // Low-pass over a golden-angle disc so the body moves as one piece
            // instead of every pixel following its own spring.
            Dm = inertiaD(uv0) * 2.0;
            for (int k = 1; k < 9; ++k) {
                float a = 2.39996 * float(k);
                float r = 0.04 * sqrt(float(k) / 8.0);
                Dm += inertiaD(uv0 + vec2(cos(a) * r * resolution.y / resolution.x, sin(a) * r));
            }
            Dm /= 10.0;
        }
        float dl = length(Dm);
        if (dl > 0.02) Dm *= 0.02 / dl;
        // Fade by the uncapped length: a body at rest must not jitter.
        Dm *= smoothstep(0.0015, 0.005, dl);
        fxUV = i_uv - Dm * Inertia * maxUV;
    }
#endif

    fxMainQuor();

#if FX_MAKE_3D
    if (Studio_3D > 0.001) {
        vec4 rel = texture(reliefField, clamp(uv0, 0.0, 1.0));
        fragColor = make3DPMWith(fragColor, uv0, Studio_3D * 0.9, Studio_3D * 0.6, Studio_3D * 0.7, rel.rg, rel.ba);
    }
#endif

#if FX_MOTION_REVEAL
    if (Motion_Mode > 0.5 && Motion > 0.001) {
        // The reveal field is laid out like the input texture: read it in texture space.
        float mv = smoothstep(0.02, 0.5, texture(revealField, i_uv).r);
        fragColor = mix(srcPM(uv0), fragColor, mix(1.0, mv, Motion));
    }
#endif

    // Relighting can push rgb above alpha (the saturation push, the tube's bright
    // edge) and the reveal mix carries that on; hosts expect valid premultiplied
    // colour, and this leaves colour that already is one untouched.
    fragColor = safePM(fragColor);
}
