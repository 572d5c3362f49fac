// The built-in animated input: a keyed figure (head, torso, arms, legs, with
// stripes, checks and gradients so it still reads on a tiny screen) over a
// fully transparent background. It stands, walks right, stands, walks back,
// waving one arm while it walks, so motion, lag and overshoot all show.
// Deterministic: the same frame, width and height give the same bytes.
#pragma once

#include "host/lib/Image.h"

namespace quorhost {

class BuiltInFigure {
 public:
  // One cycle of the motion, in frames.
  static constexpr int kStillLeft = 30;
  static constexpr int kMoveRight = 60;
  static constexpr int kStillRight = 45;
  static constexpr int kMoveLeft = 60;
  static constexpr int kCycle = kStillLeft + kMoveRight + kStillRight + kMoveLeft;

  BuiltInFigure(int width, int height);

  // Premultiplied RGBA8, rows bottom-up; reuses out's storage.
  void render(int frame, Image* out) const;

  // Centre of the figure as a fraction of the width, and whether it walks.
  static float FigureX(int frame);
  static bool IsMoving(int frame);

  int width() const { return width_; }
  int height() const { return height_; }

 private:
  int width_, height_;
};

}  // namespace quorhost
