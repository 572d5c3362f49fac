// Comparing read-back pictures under stated thresholds: the largest
// per-channel difference and the mean one, with where the worst pixel is.
#pragma once

#include <gtest/gtest.h>

#include "host/lib/Image.h"

namespace quortest {

struct ImageDifference {
  bool sameSize = true;
  int maxChannel = 0;         // 0..255
  double meanChannel = 0.0;   // over every channel of every pixel
  int worstX = -1, worstY = -1;  // y from the bottom row
};

ImageDifference CompareImages(const quorhost::Image& actual, const quorhost::Image& expected);

// Passes when the sizes match, the largest channel difference is at most
// maxTolerance and the mean at most meanTolerance. The message names the
// worst pixel with both values.
::testing::AssertionResult ImagesClose(const quorhost::Image& actual, const quorhost::Image& expected,
                                       int maxTolerance, double meanTolerance);

}  // namespace quortest
