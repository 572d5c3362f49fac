#version 410 core
// Inertia low-pass: the spring displacement averaged over a small golden-angle disc, so
// the body moves as one piece. The main program's wrapper takes the same nine taps when
// this pass does not run.
in vec2 uv;
out vec4 fragColor;

uniform sampler2D physTex;  // ba: spring displacement
uniform float aspYX;        // output height / width: keeps the disc round on screen

vec2 displacementAt(vec2 q) { return texture(physTex, clamp(q, 0.0, 1.0)).ba; }

void main() {
    vec2 d = displacementAt(uv) * 2.0;
    for (int k = 1; k < 9; ++k) {
        float angle = 2.39996 * float(k);
        float r = 0.04 * sqrt(float(k) / 8.0);
        d += displacementAt(uv + vec2(cos(angle) * r * aspYX, sin(angle) * r));
    }
    fragColor = vec4(d / 10.0, 0.0, 1.0);
}
