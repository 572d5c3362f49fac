#version 410 core
// The flow signal and its gradient once per field texel, for the fine window of the
// physics pass: r the signal, gb its central differences per uv. The window reads them
// between texel centres, and a linear read of differences taken at the centres is the
// difference of linear reads one texel either side: one read where it took five.
in vec2 uv;
out vec4 fragColor;

uniform sampler2D fieldTex;  // mask field: g soft mask, a luma
uniform vec2 fieldTexel;

// The soft mask with a little luma: structure inside the body helps the flow.
float sig(vec2 p) {
    vec4 f = texture(fieldTex, p);
    return 0.75 * f.g + 0.25 * f.a;
}

void main() {
    vec2 e = fieldTexel;
    vec2 g = vec2((sig(uv + vec2(e.x, 0.0)) - sig(uv - vec2(e.x, 0.0))) / (2.0 * e.x),
                  (sig(uv + vec2(0.0, e.y)) - sig(uv - vec2(0.0, e.y))) / (2.0 * e.y));
    fragColor = vec4(sig(uv), g, 1.0);
}
