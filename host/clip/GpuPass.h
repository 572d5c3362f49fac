// What the colour passes share: the GL state they save and put back, and how they link a program.
#pragma once

#include <GL/glew.h>

namespace quorhost::clip {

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

// A program of the colour passes; the fragment text is `fragmentText` followed by `fragmentBody`.
GLuint PassProgram(const char* vertexText, const char* fragmentText, const char* what, const char* fragmentBody = "");

}  // namespace quorhost::clip
