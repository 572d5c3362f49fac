#include "host/clip/InputFeed.h"

#include <cmath>

namespace quorhost::clip {

InputFeed::InputFeed(const std::string& path, int width, int height)
    : reader_(std::make_unique<ClipReader>(path, Alpha::Premultiplied, width, height)) {}

InputFeed::InputFeed(int width, int height, double seconds) : figure_(std::make_unique<BuiltInFigure>(width, height)) {
  figureInfo_.path = "test source";
  figureInfo_.codec = "built-in test figure";
  figureInfo_.width = width;
  figureInfo_.height = height;
  figureInfo_.hasAlpha = true;
  figureInfo_.frameRate = kFigureRate;
  figureInfo_.estimatedFrames = std::max(1L, std::lround(seconds * kFigureRate));
  figureInfo_.duration = static_cast<double>(figureInfo_.estimatedFrames) / kFigureRate;
  figureInfo_.timeBaseNum = 1;
  figureInfo_.timeBaseDen = kFigureRate;
}

bool InputFeed::next(ClipFrame* frame, std::vector<AudioPacket>* audio) {
  if (reader_) return reader_->next(frame, audio);
  if (figureFrame_ >= figureInfo_.estimatedFrames) return false;
  frame->planes.reset();
  figure_->render(figureFrame_, &frame->picture);
  frame->pts = figureFrame_;
  frame->time = static_cast<double>(figureFrame_) / kFigureRate;
  frame->duration = 1.0 / kFigureRate;
  frame->ticks = 1;
  frame->index = figureFrame_++;
  return true;
}

}  // namespace quorhost::clip
