// The plug-in's output as the encoder's NV12 planes, drawn on the GPU for one read-back.
#include "host/clip/GpuColour.h"

#include <GL/glew.h>

#include <string>

#include "host/clip/GpuPass.h"
#include "host/lib/HostError.h"

namespace quorhost::clip {
namespace {

// One triangle over the whole viewport, from gl_VertexID alone.
const char kVertex[] =
    "#version 410 core\n"
    "void main() {\n"
    "  vec2 p = vec2(float((gl_VertexID & 1) << 2), float((gl_VertexID & 2) << 1)) - 1.0;\n"
    "  gl_Position = vec4(p, 0.0, 1.0);\n"
    "}\n";

// The encoder's NV12 picture, four bytes to a texel: texel (q, row) of the luma draw holds
// the Y of pixels 4q..4q+3 of a row; of the chroma draw, U and V of the samples at pixels
// 4q and 4q + 2. Rows run top-down in memory order, so one read-back gives the planes as
// the encoder lays them out. Chroma sits where H.264 players expect it: level with even
// columns, between two rows, so a sample is [1 2 1] / 4 across and the mean of two rows
// down: two bilinear fetches on texel corners, except where it reaches into the padding.
const char kPictureAt[] =
    "#version 410 core\n"
    "uniform sampler2D picture;\n"
    "uniform ivec2 pictureSize;\n"
    "uniform vec3 background;\n"
    "out vec4 bytes;\n"
    "vec3 overBackground(vec4 c) { return c.rgb + background * (1.0 - c.a); }\n"
    "vec3 rgbAt(int x, int y) {\n"
    "  if (x >= pictureSize.x || y >= pictureSize.y) return background;\n"
    "  return overBackground(texelFetch(picture, ivec2(x, pictureSize.y - 1 - y), 0));\n"
    "}\n";

const char kLumaBody[] =
    "uniform vec3 rowY;\n"
    "void main() {\n"
    "  ivec2 p = ivec2(gl_FragCoord.xy);\n"
    "  int x = p.x * 4;\n"
    "  bytes = vec4(dot(rowY, rgbAt(x, p.y)), dot(rowY, rgbAt(x + 1, p.y)), dot(rowY, rgbAt(x + 2, p.y)),\n"
    "               dot(rowY, rgbAt(x + 3, p.y))) + 16.0 / 255.0;\n"
    "}\n";

const char kChromaBody[] =
    "uniform vec3 rowU, rowV;\n"
    "uniform int chromaTop;\n"
    "vec3 sampleAt(int x, int y) {\n"
    "  if (x + 1 < pictureSize.x && y + 1 < pictureSize.y) {\n"
    "    vec2 corner = vec2(float(x), float(pictureSize.y - 1 - y)) / vec2(pictureSize);\n"
    "    vec2 step = vec2(1.0 / float(pictureSize.x), 0.0);\n"
    "    return overBackground(0.5 * (texture(picture, corner) + texture(picture, corner + step)));\n"
    "  }\n"
    "  int left = max(x - 1, 0);\n"
    "  return 0.125 * (rgbAt(left, y) + rgbAt(left, y + 1) + rgbAt(x + 1, y) + rgbAt(x + 1, y + 1)) +\n"
    "         0.25 * (rgbAt(x, y) + rgbAt(x, y + 1));\n"
    "}\n"
    "void main() {\n"
    "  ivec2 p = ivec2(gl_FragCoord.xy);\n"
    "  int y = (p.y - chromaTop) * 2;\n"
    "  vec3 a = sampleAt(p.x * 4, y), b = sampleAt(p.x * 4 + 2, y);\n"
    "  bytes = vec4(dot(rowU, a), dot(rowV, a), dot(rowU, b), dot(rowV, b)) + 128.0 / 255.0;\n"
    "}\n";

}  // namespace

RgbaToNv12::RgbaToNv12(int width, int height, const YuvMatrix& matrix, const std::uint8_t background[3])
    : width_(width), height_(height) {
  if (width <= 0 || height <= 0 || width % 2 != 0 || height % 2 != 0)
    throw HostError("RgbaToNv12: 4:2:0 needs even sides, got " + std::to_string(width) + "x" + std::to_string(height));
  const float kr = matrix.kr, kb = matrix.kb, kg = 1.0f - kr - kb;
  const float ys = 219.0f / 255.0f, cs = 224.0f / 255.0f;
  const float rowY[3] = {kr * ys, kg * ys, kb * ys};
  // U = (B - Y) / (2 (1 - kb)), V = (R - Y) / (2 (1 - kr)), scaled to 224 levels.
  const float u = cs / (2.0f * (1.0f - kb)), v = cs / (2.0f * (1.0f - kr));
  const float rowU[3] = {-kr * u, -kg * u, (1.0f - kb) * u};
  const float rowV[3] = {(1.0f - kr) * v, -kg * v, -kb * v};
  GLint previousProgram = 0;
  glGetIntegerv(GL_CURRENT_PROGRAM, &previousProgram);
  try {
    luma_ = PassProgram(kVertex, kPictureAt, "RGBA to Y", kLumaBody);
    chroma_ = PassProgram(kVertex, kPictureAt, "RGBA to UV", kChromaBody);
  } catch (...) {
    release();
    throw;
  }
  for (GLuint program : {luma_, chroma_}) {
    glUseProgram(program);
    glUniform1i(glGetUniformLocation(program, "picture"), 0);
    glUniform3f(glGetUniformLocation(program, "background"), background[0] / 255.0f, background[1] / 255.0f,
                background[2] / 255.0f);
  }
  lumaPicture_ = glGetUniformLocation(luma_, "pictureSize");
  chromaPicture_ = glGetUniformLocation(chroma_, "pictureSize");
  glUseProgram(luma_);
  glUniform3fv(glGetUniformLocation(luma_, "rowY"), 1, rowY);
  glUseProgram(chroma_);
  glUniform3fv(glGetUniformLocation(chroma_, "rowU"), 1, rowU);
  glUniform3fv(glGetUniformLocation(chroma_, "rowV"), 1, rowV);
  glUniform1i(glGetUniformLocation(chroma_, "chromaTop"), height);
  glUseProgram(static_cast<GLuint>(previousProgram));
  glGenVertexArrays(1, &vertexArray_);
  // Read back only, never sampled: the frame buffer's filtering does not matter.
  bool made = true;
  try {
    planes_ = HostFramebuffer(readWidth(), readHeight());
  } catch (const HostError&) {
    made = false;
  }
  if (!made || glGetError() != GL_NO_ERROR) {
    release();
    throw HostError("cannot make the " + std::to_string(width) + "x" + std::to_string(height) +
                    " YUV planes on the GPU");
  }
}

RgbaToNv12::~RgbaToNv12() { release(); }

void RgbaToNv12::release() {
  planes_.release();
  glDeleteVertexArrays(1, &vertexArray_);
  glDeleteProgram(chroma_);
  glDeleteProgram(luma_);
  vertexArray_ = luma_ = chroma_ = 0;
}

void RgbaToNv12::draw(const HostFramebuffer& source) {
  SavedState saved;
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, source.texture());
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, planes_.framebuffer());
  glBindVertexArray(vertexArray_);
  glUseProgram(luma_);
  glUniform2i(lumaPicture_, source.width(), source.height());
  glViewport(0, 0, readWidth(), height_);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  glUseProgram(chroma_);
  glUniform2i(chromaPicture_, source.width(), source.height());
  glViewport(0, height_, readWidth(), height_ / 2);
  glDrawArrays(GL_TRIANGLES, 0, 3);
}

}  // namespace quorhost::clip
