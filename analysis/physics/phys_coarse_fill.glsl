#version 410 core
// Joins the coarse flow over a disc of about six coarse texels (24 field texels): the flow
// that best fits every window's constraints nearby, each weighted by its structure. The
// flow is measured where the signal has structure (the body's outline); this carries it
// into the middle of a large flat body, and lets the side edges tell the horizontal motion
// while the top edge tells the vertical. Output: rg flow in uv per second, b confidence.
in vec2 uv;
out vec4 fragColor;

uniform sampler2D tensorTex;  // xx, xy, yy structure of each coarse window
uniform sampler2D momentTex;  // structure times flow (coarse texels per frame)
uniform vec2 coarseTexel;
uniform float dt;

void main() {
    vec3 h = vec3(0.0);
    vec2 m = vec2(0.0);
    float total = 0.0;
    for (int j = -3; j <= 3; ++j) {
        for (int i = -3; i <= 3; ++i) {
            // Taps two texels apart, each a filtered read, so no coarse texel is skipped.
            vec2 q = uv + vec2(float(i), float(j)) * coarseTexel * 2.0;
            float w = exp(-float(i * i + j * j) * 0.125);
            h += w * texture(tensorTex, q).rgb;
            m += w * texture(momentTex, q).rg;
            total += w;
        }
    }
    h /= total;
    m /= total;
    float tr = h.x + h.z;
    float lambda = 0.01 * tr + 1e-7;
    float a = h.x + lambda, b = h.y, c = h.z + lambda;
    vec2 d = vec2(c * m.x - b * m.y, a * m.y - b * m.x) / max(a * c - b * b, 1e-12);
    fragColor = vec4(d * coarseTexel / dt, smoothstep(2e-5, 2e-4, tr), 1.0);
}
