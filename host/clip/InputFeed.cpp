#include "host/clip/InputFeed.h"

#include <cmath>

namespace quorhost::clip {

InputFeed::InputFeed(const std::string& path, int width, int height)
    : reader_(std::make_unique<ClipReader>(path, Alpha::Premultiplied, width, height)) {}

InputFeed::InputFeed(int width, int height, double seconds) : test_(std::make_unique<TestSource>(width, height)) {
  testInfo_.path = "test source";
  testInfo_.codec = "built-in test figure";
  testInfo_.width = width;
  testInfo_.height = height;
  testInfo_.hasAlpha = true;
  testInfo_.frameRate = kTestSourceRate;
  testInfo_.estimatedFrames = std::max(1L, std::lround(seconds * kTestSourceRate));
  testInfo_.duration = static_cast<double>(testInfo_.estimatedFrames) / kTestSourceRate;
  testInfo_.timeBaseNum = 1;
  testInfo_.timeBaseDen = kTestSourceRate;
}

bool InputFeed::next(ClipFrame* frame, std::vector<AudioPacket>* audio) {
  if (reader_) return reader_->next(frame, audio);
  if (testFrame_ >= testInfo_.estimatedFrames) return false;
  frame->planes.reset();
  test_->render(testFrame_, &frame->picture);
  frame->pts = testFrame_;
  frame->time = static_cast<double>(testFrame_) / kTestSourceRate;
  frame->duration = 1.0 / kTestSourceRate;
  frame->ticks = 1;
  frame->index = testFrame_++;
  return true;
}

}  // namespace quorhost::clip
