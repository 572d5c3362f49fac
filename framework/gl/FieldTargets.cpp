/*
 * Remakes analysis targets by releasing the old ones before allocating at the new size.
 */
#include "framework/gl/FieldTargets.h"

namespace quor {

bool MakeClearedPair(TargetPair& pair, int width, int height, GLenum internalFormat) {
  for (RenderTarget& member : pair) {
    ReleaseTarget(member);
    if (!MakeTarget(member, width, height, internalFormat)) {
      // If the second member fails, the first is already made, so both go.
      ReleasePair(pair);
      return false;
    }
    ClearTarget(member);
  }
  return true;
}

bool RemakeFieldTarget(RenderTarget& target, int width, int height, GLenum internalFormat) {
  ReleaseTarget(target);
  return MakeTarget(target, width, height, internalFormat);
}

}  // namespace quor
