#version 410 core
// Copies only the used part of the host's input texture into a history slot.
uniform sampler2D inputTexture;
uniform vec2 maxUV;
in vec2 uv;
out vec4 fragColor;
void main() {
    fragColor = texture(inputTexture, uv * maxUV);
}
