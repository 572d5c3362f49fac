// Targets of the analysis fields: half-float targets made again at a new size, and
// ping-pong pairs that start from transparent black.
#pragma once

#include <GL/glew.h>

#include "framework/gl/RenderTargets.h"

namespace quor {

// Makes both members at the given size, cleared: the first passes after a re-make read
// the previous member, and undefined texels would leak into the picture. On failure both
// members are released.
bool MakeClearedPair(TargetPair& pair, int width, int height, GLenum internalFormat);

// Releases the target and makes it again as an analysis target, half-float unless told.
bool RemakeFieldTarget(RenderTarget& target, int width, int height, GLenum internalFormat = GL_RGBA16F);

}  // namespace quor
