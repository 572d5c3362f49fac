/*
 * Measures how far two RGBA byte pictures lie apart and turns that into a gtest verdict.
 * CompareImages gathers the maximum, the mean and the worst position in one pass; ImagesClose
 * applies both tolerances and reads the worst pixel from each picture for its message. A size
 * mismatch ends the comparison before a channel is read, so the other fields keep their defaults.
 */
#include "ImageCompare.h"

#include <cstdlib>

namespace quortest {

ImageDifference CompareImages(const quorhost::Image& actual, const quorhost::Image& expected) {
  ImageDifference d;
  if (actual.width != expected.width || actual.height != expected.height ||
      actual.rgba.size() != expected.rgba.size()) {
    d.sameSize = false;
    return d;
  }
  double sum = 0.0;
  for (size_t i = 0; i < actual.rgba.size(); ++i) {
    const int diff = std::abs(static_cast<int>(actual.rgba[i]) - static_cast<int>(expected.rgba[i]));
    sum += diff;
    // Strictly greater keeps the first of several equal maxima, and leaves worstX at -1 when the
    // pictures are identical.
    if (diff > d.maxChannel) {
      d.maxChannel = diff;
      // Four channels per pixel, width pixels per row: with width 10, index 93 is pixel 23, so x
      // is 3 and y is 2.
      const size_t pixel = i / 4;
      d.worstX = static_cast<int>(pixel % static_cast<size_t>(actual.width));
      d.worstY = static_cast<int>(pixel / static_cast<size_t>(actual.width));
    }
  }
  d.meanChannel = actual.rgba.empty() ? 0.0 : sum / static_cast<double>(actual.rgba.size());
  return d;
}

::testing::AssertionResult ImagesClose(const quorhost::Image& actual, const quorhost::Image& expected,
                                       int maxTolerance, double meanTolerance) {
  const ImageDifference d = CompareImages(actual, expected);
  if (!d.sameSize)
    return ::testing::AssertionFailure() << "sizes differ: " << actual.width << "x" << actual.height << " vs "
                                         << expected.width << "x" << expected.height;
  if (d.maxChannel <= maxTolerance && d.meanChannel <= meanTolerance) return ::testing::AssertionSuccess();
  ::testing::AssertionResult failure = ::testing::AssertionFailure();
  failure << "max channel difference " << d.maxChannel << " (tolerance " << maxTolerance << "), mean "
          << d.meanChannel << " (tolerance " << meanTolerance << ")";
  if (d.worstX >= 0) {
    const std::uint8_t* a = actual.pixel(d.worstX, d.worstY);
    const std::uint8_t* e = expected.pixel(d.worstX, d.worstY);
    failure << "; worst at (" << d.worstX << "," << d.worstY << " from bottom-left): got " << int(a[0]) << ","
            << int(a[1]) << "," << int(a[2]) << "," << int(a[3]) << " expected " << int(e[0]) << "," << int(e[1])
            << "," << int(e[2]) << "," << int(e[3]);
  }
  return failure;
}

}  // namespace quortest
