#version 410 core
// Separable Gaussian blur of the mask: a small kernel (sigma 2 texels) into g and a wide
// one (15 taps three texels apart) into b. The horizontal pass reads the mask from r; the
// vertical pass blurs what the horizontal one wrote. r and a pass through.
in vec2 uv;
out vec4 fragColor;

uniform sampler2D src;
uniform vec2 dir;          // one texel along the blur direction
uniform float passIndex;   // 0 horizontal, 1 vertical

void main() {
    vec4 c = texture(src, uv);
    bool horizontal = passIndex < 0.5;

    float sum = 0.0;
    float weights = 0.0;
    for (int i = -4; i <= 4; ++i) {
        float w = exp(-float(i * i) / 8.0);
        vec4 s = texture(src, uv + dir * float(i));
        sum += w * (horizontal ? s.r : s.g);
        weights += w;
    }
    float soft = sum / weights;

    sum = 0.0;
    weights = 0.0;
    for (int i = -7; i <= 7; ++i) {
        float w = exp(-float(i * i) / 32.0);
        vec4 s = texture(src, uv + dir * float(3 * i));
        sum += w * (horizontal ? s.r : s.b);
        weights += w;
    }
    float wide = sum / weights;

    fragColor = vec4(c.r, soft, wide, c.a);
}
