// The built-in test source and the PNG path: what the effect tests rely on
// when they feed the figure in and look at the files that come out.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "host/lib/BuiltInFigure.h"
#include "host/lib/HostError.h"
#include "host/lib/Image.h"
#include "host/lib/ImageIO.h"
#include "host/lib/StbImage.h"
#include "support/ImageCompare.h"

namespace {

using namespace quorhost;
using quortest::ImagesClose;

constexpr int kWidth = 160, kHeight = 90;

Image Render(int frame) {
  Image image;
  BuiltInFigure(kWidth, kHeight).render(frame, &image);
  return image;
}

// Horizontal centre of mass of alpha, as a fraction of the width.
double AlphaCentroidX(const Image& image) {
  double sum = 0.0, weighted = 0.0;
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) {
      const double a = image.pixel(x, y)[3];
      sum += a;
      weighted += a * (x + 0.5);
    }
  return sum > 0.0 ? weighted / sum / image.width : -1.0;
}

TEST(BuiltInFigureTest, EveryFrameIsAPremultipliedSoftEdgedFigureOnTransparency) {
  for (int frame : {0, 45, 100, 150, BuiltInFigure::kCycle + 45}) {
    SCOPED_TRACE("frame " + std::to_string(frame));
    const Image image = Render(frame);
    int opaque = 0, partial = 0, brokenPremultiplication = 0;
    for (size_t i = 0; i < image.rgba.size(); i += 4) {
      const std::uint8_t a = image.rgba[i + 3];
      opaque += a == 255;
      partial += a > 0 && a < 255;
      brokenPremultiplication += image.rgba[i] > a || image.rgba[i + 1] > a || image.rgba[i + 2] > a;
    }
    const double pixels = static_cast<double>(kWidth) * kHeight;
    EXPECT_EQ(brokenPremultiplication, 0);
    EXPECT_EQ(image.pixel(0, 0)[3], 0) << "the background must be keyed out";
    EXPECT_EQ(image.pixel(kWidth - 1, kHeight - 1)[3], 0);
    EXPECT_GT(opaque / pixels, 0.03) << "the figure should be clearly there";
    EXPECT_LT(opaque / pixels, 0.4) << "and leave most of the frame empty";
    EXPECT_GT(partial, 0) << "edges should be anti-aliased, not binary";
    EXPECT_TRUE(ImagesClose(Render(frame), image, 0, 0.0)) << "frames must be deterministic";
  }
}

// Still phases must be exactly still (zero motion), moves must follow FigureX.
TEST(BuiltInFigureTest, StandsWalksAndStandsAgain) {
  EXPECT_TRUE(ImagesClose(Render(0), Render(BuiltInFigure::kStillLeft - 1), 0, 0.0)) << "still on the left";
  const int rightStill = BuiltInFigure::kStillLeft + BuiltInFigure::kMoveRight;
  EXPECT_TRUE(ImagesClose(Render(rightStill), Render(rightStill + BuiltInFigure::kStillRight - 1), 0, 0.0))
      << "still on the right";
  EXPECT_FALSE(ImagesClose(Render(40), Render(41), 0, 0.0)) << "walking frames differ";
  EXPECT_TRUE(BuiltInFigure::IsMoving(40));
  EXPECT_FALSE(BuiltInFigure::IsMoving(10));

  for (int frame : {0, 45, 60, 89, 100, 150, 180, BuiltInFigure::kCycle}) {
    SCOPED_TRACE("frame " + std::to_string(frame));
    // The waving arm pulls the centre of mass a little off the body's centre.
    EXPECT_NEAR(AlphaCentroidX(Render(frame)), BuiltInFigure::FigureX(frame), 0.03);
  }
  EXPECT_LT(BuiltInFigure::FigureX(0), BuiltInFigure::FigureX(rightStill));
}

TEST(ImageIOTest, PngsAreTopDownStraightAlphaAndRoundTrip) {
  const Image picture = Render(50);
  Image straight = picture;
  Unpremultiply(&straight);
  const std::string path =
      (std::filesystem::temp_directory_path() / ("quor_host_png_" + std::to_string(::getpid()) + ".png")).string();
  WritePng(path, straight);

  // Independent of ReadPng's flip: the file's first row is the picture's top row.
  int w = 0, h = 0;
  std::string error;
  unsigned char* raw = StbLoadRGBA8(path, &w, &h, &error);
  ASSERT_NE(raw, nullptr) << error;
  ASSERT_EQ(w, kWidth);
  ASSERT_EQ(h, kHeight);
  bool topRowMatches = true;
  for (int x = 0; x < kWidth * 4; ++x) topRowMatches &= raw[x] == straight.pixel(0, kHeight - 1)[x];
  StbFree(raw);
  EXPECT_TRUE(topRowMatches);

  Image back = ReadPng(path);
  std::filesystem::remove(path);
  Premultiply(&back);
  // Premultiplied -> straight -> premultiplied loses at most half a step.
  EXPECT_TRUE(ImagesClose(back, picture, 1, 0.1));

  Image black = picture;
  CompositeOverBlack(&black);
  EXPECT_EQ(black.pixel(0, 0)[3], 255);
  EXPECT_EQ(black.pixel(0, 0)[0], 0);

  EXPECT_THROW(ReadPng(path), HostError);
}

}  // namespace
