#include "host/clip/GpuColour.h"

#include <GL/glew.h>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
}

#include <string>

#include "host/GLProgram.h"
#include "host/HostError.h"

namespace quorhost::clip {
namespace {

constexpr int kUnits = 3;  // texture units the passes use, from 0

// Everything a pass changes, taken on the way in and put back on the way out, so the
// host's and the plug-in's view of the context never sees the passes.
class SavedState {
 public:
  SavedState() {
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &drawFramebuffer_);
    glGetIntegerv(GL_VIEWPORT, viewport_);
    glGetIntegerv(GL_CURRENT_PROGRAM, &program_);
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vertexArray_);
    glGetIntegerv(GL_ACTIVE_TEXTURE, &activeTexture_);
    glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &unpackBuffer_);
    glGetIntegerv(GL_UNPACK_ROW_LENGTH, &unpackRowLength_);
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &unpackAlignment_);
    glGetIntegerv(GL_UNPACK_SKIP_ROWS, &unpackSkipRows_);
    glGetIntegerv(GL_UNPACK_SKIP_PIXELS, &unpackSkipPixels_);
    glGetBooleanv(GL_COLOR_WRITEMASK, colourMask_);
    glGetIntegerv(GL_POLYGON_MODE, polygonMode_);
    for (int i = 0; i < kUnits; ++i) {
      glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(i));
      glGetIntegerv(GL_TEXTURE_BINDING_2D, &textures_[i]);
      glGetIntegerv(GL_SAMPLER_BINDING, &samplers_[i]);
      glBindSampler(static_cast<GLuint>(i), 0);
    }
    for (int i = 0; i < kCaps; ++i) {
      enabled_[i] = glIsEnabled(kCapList[i]);
      glDisable(kCapList[i]);
    }
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
  }
  ~SavedState() {
    for (int i = 0; i < kCaps; ++i)
      if (enabled_[i]) glEnable(kCapList[i]);
    for (int i = kUnits - 1; i >= 0; --i) {
      glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(i));
      glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(textures_[i]));
      glBindSampler(static_cast<GLuint>(i), static_cast<GLuint>(samplers_[i]));
    }
    glActiveTexture(static_cast<GLenum>(activeTexture_));
    glColorMask(colourMask_[0], colourMask_[1], colourMask_[2], colourMask_[3]);
    glPolygonMode(GL_FRONT_AND_BACK, static_cast<GLenum>(polygonMode_[0]));
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, unpackSkipPixels_);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, unpackSkipRows_);
    glPixelStorei(GL_UNPACK_ALIGNMENT, unpackAlignment_);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, unpackRowLength_);
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, static_cast<GLuint>(unpackBuffer_));
    glBindVertexArray(static_cast<GLuint>(vertexArray_));
    glUseProgram(static_cast<GLuint>(program_));
    glViewport(viewport_[0], viewport_[1], viewport_[2], viewport_[3]);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(drawFramebuffer_));
  }
  SavedState(const SavedState&) = delete;
  SavedState& operator=(const SavedState&) = delete;

 private:
  static constexpr int kCaps = 7;
  static constexpr GLenum kCapList[kCaps] = {GL_BLEND,        GL_SCISSOR_TEST, GL_DEPTH_TEST,         GL_CULL_FACE,
                                             GL_STENCIL_TEST, GL_FRAMEBUFFER_SRGB, GL_RASTERIZER_DISCARD};
  GLint drawFramebuffer_ = 0, viewport_[4] = {0, 0, 0, 0}, program_ = 0, vertexArray_ = 0, activeTexture_ = 0;
  GLint unpackBuffer_ = 0, unpackRowLength_ = 0, unpackAlignment_ = 4, unpackSkipRows_ = 0, unpackSkipPixels_ = 0;
  GLboolean colourMask_[4] = {GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE};
  GLint polygonMode_[2] = {GL_FILL, GL_FILL};
  GLboolean enabled_[kCaps] = {};
  GLint textures_[kUnits] = {}, samplers_[kUnits] = {};
};

// One triangle over the whole viewport, from gl_VertexID alone.
const char kVertex[] =
    "#version 410 core\n"
    "void main() {\n"
    "  vec2 p = vec2(float((gl_VertexID & 1) << 2), float((gl_VertexID & 2) << 1)) - 1.0;\n"
    "  gl_Position = vec4(p, 0.0, 1.0);\n"
    "}\n";

// Chroma is read with bilinear filtering at the position of each pixel's centre among
// the chroma samples, so 4:2:0's left siting (H.264, MPEG-2) and centre siting (JPEG)
// land where they were taken. Both positions are affine in the pixel, so the vertex
// stage works them out and the fragments only fetch.
const char kYuvVertex[] =
    "#version 410 core\n"
    "uniform vec2 lumaSize, chromaScale, chromaOrigin, chromaSize;\n"
    "out vec2 lumaAt, chromaAt;\n"
    "void main() {\n"
    "  vec2 p = vec2(float((gl_VertexID & 1) << 2), float((gl_VertexID & 2) << 1)) - 1.0;\n"
    "  gl_Position = vec4(p, 0.0, 1.0);\n"
    "  vec2 window = (p * 0.5 + 0.5) * lumaSize;\n"
    "  vec2 luma = vec2(window.x, lumaSize.y - window.y);\n"  // the picture's rows run top-down
    "  lumaAt = luma / lumaSize;\n"
    "  chromaAt = ((luma - chromaOrigin) * chromaScale + 0.5) / chromaSize;\n"
    "}\n";

const char kYuvToRgba[] =
    "#version 410 core\n"
    "uniform sampler2D planeY, planeU, planeV;\n"
    "uniform mat3 toRgb;\n"
    "uniform vec3 offset;\n"
    "in vec2 lumaAt, chromaAt;\n"
    "out vec4 colour;\n"
    "void main() {\n"
    "  vec3 yuv = vec3(texture(planeY, lumaAt).r, texture(planeU, chromaAt).r, texture(planeV, chromaAt).r);\n"
    "  colour = vec4(clamp(toRgb * (yuv - offset), 0.0, 1.0), 1.0);\n"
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

GLuint Program(const char* vertexText, const char* fragmentText, const char* what, const char* fragmentBody = "") {
  return LinkProgram(vertexText, (std::string(fragmentText) + fragmentBody).c_str(),
                     std::string("the GPU colour conversion (") + what + ")");
}

bool FullRange(const AVFrame& frame) {
  switch (frame.format) {
    case AV_PIX_FMT_YUVJ420P:
    case AV_PIX_FMT_YUVJ422P:
    case AV_PIX_FMT_YUVJ444P:
      return true;
    default:
      return frame.color_range == AVCOL_RANGE_JPEG;
  }
}

}  // namespace

bool SoftwareRenderer() {
  const GLubyte* name = glGetString(GL_RENDERER);
  if (name == nullptr) return false;
  const std::string renderer = reinterpret_cast<const char*>(name);
  for (const char* soft : {"llvmpipe", "softpipe", "SWR", "Software"})
    if (renderer.find(soft) != std::string::npos) return true;
  return false;
}

bool FrameMatrix(const AVFrame& frame, YuvMatrix* matrix) {
  switch (frame.colorspace) {
    case AVCOL_SPC_UNSPECIFIED:
      *matrix = frame.height >= 720 ? YuvMatrix{0.2126f, 0.0722f} : YuvMatrix{0.299f, 0.114f};
      return true;
    case AVCOL_SPC_BT709: *matrix = {0.2126f, 0.0722f}; return true;
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M: *matrix = {0.299f, 0.114f}; return true;
    case AVCOL_SPC_FCC: *matrix = {0.30f, 0.11f}; return true;
    case AVCOL_SPC_SMPTE240M: *matrix = {0.212f, 0.087f}; return true;
    case AVCOL_SPC_BT2020_NCL: *matrix = {0.2627f, 0.0593f}; return true;
    default: return false;
  }
}

bool GpuDrawable(const AVFrame& frame) {
  switch (frame.format) {
    case AV_PIX_FMT_YUV420P:
    case AV_PIX_FMT_YUVJ420P:
    case AV_PIX_FMT_YUV422P:
    case AV_PIX_FMT_YUVJ422P:
    case AV_PIX_FMT_YUV444P:
    case AV_PIX_FMT_YUVJ444P:
      break;
    default:
      return false;
  }
  YuvMatrix m;
  return FrameMatrix(frame, &m) && frame.width > 0 && frame.height > 0 && frame.linesize[0] > 0 &&
         frame.linesize[1] > 0 && frame.linesize[2] > 0;
}

YuvToRgba::YuvToRgba() {
  program_ = Program(kYuvVertex, kYuvToRgba, "YUV to RGBA");
  locMatrix_ = glGetUniformLocation(program_, "toRgb");
  locOffset_ = glGetUniformLocation(program_, "offset");
  locSize_ = glGetUniformLocation(program_, "lumaSize");
  locChromaScale_ = glGetUniformLocation(program_, "chromaScale");
  locChromaOrigin_ = glGetUniformLocation(program_, "chromaOrigin");
  locChromaSize_ = glGetUniformLocation(program_, "chromaSize");
  GLint previous = 0;
  glGetIntegerv(GL_CURRENT_PROGRAM, &previous);
  glUseProgram(program_);
  glUniform1i(glGetUniformLocation(program_, "planeY"), 0);
  glUniform1i(glGetUniformLocation(program_, "planeU"), 1);
  glUniform1i(glGetUniformLocation(program_, "planeV"), 2);
  glUseProgram(static_cast<GLuint>(previous));
  glGenVertexArrays(1, &vertexArray_);
  glGenFramebuffers(1, &framebuffer_);
  glGenTextures(3, planes_);
}

YuvToRgba::~YuvToRgba() {
  glDeleteTextures(3, planes_);
  glDeleteFramebuffers(1, &framebuffer_);
  glDeleteVertexArrays(1, &vertexArray_);
  glDeleteProgram(program_);
}

void YuvToRgba::prepareTextures(const AVFrame& frame) {
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame.format));
  for (int i = 0; i < 3; ++i) {
    const int w = i == 0 ? frame.width : AV_CEIL_RSHIFT(frame.width, desc->log2_chroma_w);
    const int h = i == 0 ? frame.height : AV_CEIL_RSHIFT(frame.height, desc->log2_chroma_h);
    glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(i));
    glBindTexture(GL_TEXTURE_2D, planes_[i]);
    if (w != planeWidth_[i] || h != planeHeight_[i]) {
      glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, w, h, 0, GL_RED, GL_UNSIGNED_BYTE, nullptr);
      const GLint filter = i == 0 ? GL_NEAREST : GL_LINEAR;
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
      planeWidth_[i] = w;
      planeHeight_[i] = h;
    }
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, frame.linesize[i]);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RED, GL_UNSIGNED_BYTE, frame.data[i]);
  }
}

void YuvToRgba::draw(const AVFrame& frame, const InputTexture& input) {
  if (!GpuDrawable(frame) || frame.width != input.width() || frame.height != input.height())
    throw HostError("YuvToRgba: a " + std::to_string(frame.width) + "x" + std::to_string(frame.height) +
                    " frame it cannot draw into a " + std::to_string(input.width()) + "x" +
                    std::to_string(input.height()) + " input");
  SavedState saved;
  prepareTextures(frame);

  YuvMatrix m;
  FrameMatrix(frame, &m);
  const bool full = FullRange(frame);
  // Limited range: Y 16..235 and U, V 16..240 of 255; values beyond them stay (clamped
  // only at the end), as they do on a player.
  const float ys = full ? 1.0f : 255.0f / 219.0f, cs = full ? 1.0f : 255.0f / 224.0f;
  const float kg = 1.0f - m.kr - m.kb;
  const float crToR = 2.0f * (1.0f - m.kr), cbToB = 2.0f * (1.0f - m.kb);
  const float cbToG = -cbToB * m.kb / kg, crToG = -crToR * m.kr / kg;
  // Column-major: columns are Y, U, V.
  const float toRgb[9] = {ys, ys, ys, 0.0f, cbToG * cs, cbToB * cs, crToR * cs, crToG * cs, 0.0f};
  const float offset[3] = {full ? 0.0f : 16.0f / 255.0f, 128.0f / 255.0f, 128.0f / 255.0f};

  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame.format));
  const float sx = 1.0f / static_cast<float>(1 << desc->log2_chroma_w);
  const float sy = 1.0f / static_cast<float>(1 << desc->log2_chroma_h);
  // Where chroma sample 0 sits among the luma pixels (their centres are at n + 0.5).
  const bool subX = desc->log2_chroma_w > 0, subY = desc->log2_chroma_h > 0;
  const bool centred = frame.chroma_location == AVCHROMA_LOC_CENTER ||
                       (frame.chroma_location == AVCHROMA_LOC_UNSPECIFIED && FullRange(frame) && subY);
  const bool top = frame.chroma_location == AVCHROMA_LOC_TOPLEFT || frame.chroma_location == AVCHROMA_LOC_TOP;
  const float originX = subX && centred ? 1.0f : 0.5f;
  const float originY = subY && !top ? 1.0f : 0.5f;

  glUseProgram(program_);
  glUniformMatrix3fv(locMatrix_, 1, GL_FALSE, toRgb);
  glUniform3fv(locOffset_, 1, offset);
  glUniform2f(locSize_, static_cast<float>(frame.width), static_cast<float>(frame.height));
  glUniform2f(locChromaScale_, sx, sy);
  glUniform2f(locChromaOrigin_, originX, originY);
  glUniform2f(locChromaSize_, static_cast<float>(planeWidth_[1]), static_cast<float>(planeHeight_[1]));
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffer_);
  glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, input.handle(), 0);
  glViewport(0, 0, frame.width, frame.height);
  glBindVertexArray(vertexArray_);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  // The input texture may be remade at another size; the frame buffer must not keep it.
  glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
}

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
  GLint previousProgram = 0, previousTexture = 0, previousFramebuffer = 0;
  glGetIntegerv(GL_CURRENT_PROGRAM, &previousProgram);
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &previousTexture);
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &previousFramebuffer);
  try {
    luma_ = Program(kVertex, kPictureAt, "RGBA to Y", kLumaBody);
    chroma_ = Program(kVertex, kPictureAt, "RGBA to UV", kChromaBody);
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
  glGenTextures(1, &texture_);
  glBindTexture(GL_TEXTURE_2D, texture_);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, readWidth(), readHeight(), 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previousTexture));
  glGenFramebuffers(1, &framebuffer_);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffer_);
  glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture_, 0);
  const GLenum status = glCheckFramebufferStatus(GL_DRAW_FRAMEBUFFER);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(previousFramebuffer));
  if (status != GL_FRAMEBUFFER_COMPLETE || glGetError() != GL_NO_ERROR) {
    release();
    throw HostError("cannot make the " + std::to_string(width) + "x" + std::to_string(height) +
                    " YUV planes on the GPU");
  }
}

RgbaToNv12::~RgbaToNv12() { release(); }

void RgbaToNv12::release() {
  glDeleteFramebuffers(1, &framebuffer_);
  glDeleteTextures(1, &texture_);
  glDeleteVertexArrays(1, &vertexArray_);
  glDeleteProgram(chroma_);
  glDeleteProgram(luma_);
  framebuffer_ = texture_ = vertexArray_ = luma_ = chroma_ = 0;
}

void RgbaToNv12::draw(const HostFramebuffer& source) {
  SavedState saved;
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, source.texture());
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffer_);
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
