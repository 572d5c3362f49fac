// Decoded YUV planes into the plug-in's RGBA input texture in one draw, and which frames it can draw.
#include "host/clip/GpuColour.h"

#include <GL/glew.h>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
}

#include <string>

#include "host/clip/GpuPass.h"
#include "host/lib/HostError.h"

namespace quorhost::clip {
namespace {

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
  program_ = PassProgram(kYuvVertex, kYuvToRgba, "YUV to RGBA");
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

}  // namespace quorhost::clip
