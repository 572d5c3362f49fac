// The picture a host shows for the plug-in in its browser (GET_THUMBNAIL, code 42). The
// library carries it as PNG bytes rendered at build time; it is decoded on the CPU the
// first time a host asks, so answering needs no GL context and no instance.
#pragma once

#include <cstddef>
#include <vector>

#include "ffgl/FFGL.h"

namespace ffgl {

class Thumbnail {
 public:
  // png may be null (no thumbnail). Nothing is decoded yet.
  Thumbnail(const unsigned char* png, std::size_t size) : png_(png), size_(size) {}

  // Both calls of the protocol: with a null pixel pointer, width and height are filled
  // in; with a buffer, the host's width and height must be ours and width x height RGBA
  // pixels (straight alpha, top row first) are copied into it. Failure for a null struct,
  // a size that is not ours, or a library without a picture.
  FFResult Answer(GetThumbnailStruct* request);

 private:
  bool Decode();

  const unsigned char* png_;
  std::size_t size_;
  bool tried_ = false;
  unsigned width_ = 0, height_ = 0;
  std::vector<unsigned char> rgba_;
};

}  // namespace ffgl
