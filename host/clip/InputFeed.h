// Where the pictures of `clip` and `sheet` come from: a file FFmpeg reads (a clip,
// an image sequence or one picture) or the built-in figure at 60 frames a second.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/clip/ClipReader.h"
#include "host/lib/BuiltInFigure.h"

namespace quorhost::clip {

class InputFeed {
 public:
  static constexpr int kFigureRate = 60;

  // A file; a size scales its frames.
  InputFeed(const std::string& path, int width, int height);
  // The built-in figure for `seconds`.
  InputFeed(int width, int height, double seconds);

  // Premultiplied frames in display order; false at the end.
  bool next(ClipFrame* frame, std::vector<AudioPacket>* audio);

  // Lets YUV frames through as planes for the GPU (see ClipReader::keepPlanes).
  void keepPlanes(bool keep) {
    if (reader_) reader_->keepPlanes(keep);
  }
  const ClipInfo& info() const { return reader_ ? reader_->info() : figureInfo_; }
  const AVStream* audioStream() const { return reader_ ? reader_->audioStream() : nullptr; }
  // The input as a person names it in messages.
  std::string name() const { return reader_ ? "\"" + reader_->info().path + "\"" : "the test source"; }

 private:
  std::unique_ptr<ClipReader> reader_;
  std::unique_ptr<BuiltInFigure> figure_;
  ClipInfo figureInfo_;
  int figureFrame_ = 0;
};

}  // namespace quorhost::clip
