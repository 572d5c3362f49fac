/*
 * Turns the violations reported by a GL state check into a gtest result: success when the list is
 * empty, otherwise one failure message with a line per violation.
 */
#include "GLStateAssert.h"

namespace quortest {

::testing::AssertionResult GLStateClean(const char*, const char*, const quorhost::GLStateCheck& check,
                                        const std::string& after) {
  const std::vector<std::string> violations = check.violations();
  if (violations.empty()) return ::testing::AssertionSuccess();
  ::testing::AssertionResult failure = ::testing::AssertionFailure();
  failure << "GL state not clean after " << after << ":";
  for (const std::string& v : violations) failure << "\n  - " << v;
  return failure;
}

}  // namespace quortest
