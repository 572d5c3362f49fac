// GL initialisation of an in-process instance with every program it may need made at once:
// tests of a feature start from an instance that has finished its program preparation, as
// one does a few frames into a show.
#pragma once

#include "framework/FXBase.h"

namespace quortest {

inline FFResult InitPrepared(quor::FXBase& fx, const FFGLViewportStruct* viewport) {
  const FFResult result = fx.InitGL(viewport);
  if (result == ffgl::FF_SUCCESS) fx.FinishPreparation();
  return result;
}

}  // namespace quortest
