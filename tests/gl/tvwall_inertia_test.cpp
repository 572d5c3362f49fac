// The television set riding the walking test figure at the defaults (Inertia 1), 640 x 360,
// through its first start and stop: the cabinet's outer edges bend with the body as one
// piece (never a jump of 3 pixels or more between neighbouring rows or columns), and the lag
// and overshoot still show (the drawing moves by 4 pixels or more after the start and after
// the stop).
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "host/lib/BuiltInFigure.h"
#include "tests/gl/pipeline_rig.h"
#include "tests/support/GLTestContext.h"

namespace {

using pipetest::FxRig;
using quorhost::Image;
using quorhost::BuiltInFigure;

constexpr int kW = 640, kH = 360;

// The set is opaque and the background transparent: coverage, not brightness, tells the
// cabinet (its grille's dark stripes are nearly black).
bool Cabinet(const Image& image, int x, int y) { return image.pixel(x, y)[3] > 127; }

// The outer edges of the cabinet: for every row its leftmost and rightmost drawn pixel, for
// every column its lowest and highest (-1 where the line meets nothing).
struct Edges {
  std::vector<int> left, right, bottom, top;
};

Edges Outline(const Image& image) {
  Edges e{std::vector<int>(kH, -1), std::vector<int>(kH, -1), std::vector<int>(kW, -1), std::vector<int>(kW, -1)};
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      if (!Cabinet(image, x, y)) continue;
      if (e.left[y] < 0) e.left[y] = x;
      e.right[y] = x;
      if (e.bottom[x] < 0) e.bottom[x] = y;
      e.top[x] = y;
    }
  }
  return e;
}

// Largest jump of the displacement between neighbouring lines first..last, and largest
// shift from rest.
void Compare(const std::vector<int>& now, const std::vector<int>& rest, int first, int last, int& jump, int& shift) {
  for (int i = first; i <= last; ++i) {
    if (now[i] < 0 || rest[i] < 0) continue;
    shift = std::max(shift, std::abs(now[i] - rest[i]));
    // Against the edge at rest: the cabinet's own shape is no tear.
    if (i > first && now[i - 1] >= 0 && rest[i - 1] >= 0)
      jump = std::max(jump, std::abs((now[i] - rest[i]) - (now[i - 1] - rest[i - 1])));
  }
}

class TvWallInertia : public quortest::GLTest {};

TEST_F(TvWallInertia, CabinetBendsAsOnePieceWithTheWalk) {
  FxRig rig(kW, kH);
  ASSERT_EQ(rig.initResult, ffgl::FF_SUCCESS);
  const BuiltInFigure source(kW, kH);
  Image input(kW, kH);
  Edges rest;
  int restTop = 0, restBottom = 0, restLeft = 0, restRight = 0;
  int worstJump = 0, lagAfterStart = 0, lagAfterStop = 0;
  for (int frame = 0; frame < 120; ++frame) {
    source.render(frame, &input);
    rig.SetInput(input);
    ASSERT_EQ(rig.Frame(), ffgl::FF_SUCCESS);
    if (frame < 25) continue;
    const Image out = rig.Output();
    const Edges e = Outline(out);
    if (frame == 25) {  // the figure has stood still since frame 0: the cabinet at rest
      rest = e;
      for (int y = 0; y < kH; ++y)
        if (rest.left[y] >= 0) restTop = y;
      for (int y = kH - 1; y >= 0; --y)
        if (rest.left[y] >= 0) restBottom = y;
      restLeft = rest.left[(restTop + restBottom) / 2];
      restRight = rest.right[(restTop + restBottom) / 2];
      ASSERT_GT(restRight - restLeft, kW / 3) << "the single set is drawn";
      continue;
    }
    // The straight parts of the edges: clear of the rounded corners.
    const int margin = 24;
    int jump = 0, shift = 0;
    Compare(e.left, rest.left, restBottom + margin, restTop - margin, jump, shift);
    Compare(e.right, rest.right, restBottom + margin, restTop - margin, jump, shift);
    Compare(e.bottom, rest.bottom, restLeft + margin, restRight - margin, jump, shift);
    Compare(e.top, rest.top, restLeft + margin, restRight - margin, jump, shift);
    EXPECT_LT(jump, 3) << "torn cabinet edge at frame " << frame;
    worstJump = std::max(worstJump, jump);
    if (frame >= BuiltInFigure::kStillLeft && frame < BuiltInFigure::kStillLeft + 30)
      lagAfterStart = std::max(lagAfterStart, shift);
    if (frame >= BuiltInFigure::kStillLeft + BuiltInFigure::kMoveRight) lagAfterStop = std::max(lagAfterStop, shift);
  }
  EXPECT_GE(lagAfterStart, 4) << "the set lags behind the figure that starts walking";
  EXPECT_GE(lagAfterStop, 4) << "and swings on when it stops";
  std::printf("  largest jump between neighbouring lines %d px; largest shift after the start %d px, after the stop %d px\n",
              worstJump, lagAfterStart, lagAfterStop);
}

}  // namespace
