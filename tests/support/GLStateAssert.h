// The GL state contract as a gtest assertion. After every plug-in call that
// may touch GL:
//
//   const auto check = quorhost::GLStateCheck::For(hostFramebuffer);
//   ... plugMain(...) ...
//   EXPECT_GL_CLEAN(check, "PROCESS_OPENGL");
//
// A failure lists every violation (bindings, enables, viewport, GL errors).
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "ffgl/ScopedBindings.h"
#include "host/lib/GLStateCheck.h"

namespace quortest {

// A direct call into an instance (InitGL, ProcessOpenGL, DeInitGL...), wrapped in the guard
// plugMain puts around every host call that may touch GL: what a host would see.
template <typename Call>
auto AsHostCall(Call&& call) -> decltype(call()) {
  ffgl::HostStateGuard guard;
  return call();
}

::testing::AssertionResult GLStateClean(const char* checkExpression, const char* afterExpression,
                                        const quorhost::GLStateCheck& check, const std::string& after);

}  // namespace quortest

#define EXPECT_GL_CLEAN(check, after) EXPECT_PRED_FORMAT2(::quortest::GLStateClean, check, after)
#define ASSERT_GL_CLEAN(check, after) ASSERT_PRED_FORMAT2(::quortest::GLStateClean, check, after)
