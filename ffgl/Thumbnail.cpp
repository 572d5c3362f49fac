#include "ffgl/Thumbnail.h"

#include <cstring>

#include "ffgl/PngDecode.h"

namespace ffgl {

bool Thumbnail::Decode() {
  if (!tried_) {
    tried_ = true;
    if (!DecodePngRGBA8(png_, size_, &width_, &height_, &rgba_)) rgba_.clear();
  }
  return !rgba_.empty();
}

FFResult Thumbnail::Answer(GetThumbnailStruct* request) {
  if (request == nullptr || !Decode()) return FF_FAIL;
  if (request->rgbaPixelBuffer == nullptr) {
    request->width = width_;
    request->height = height_;
    return FF_SUCCESS;
  }
  // The buffer's size is known only from the host's width and height.
  if (request->width != width_ || request->height != height_) return FF_FAIL;
  std::memcpy(request->rgbaPixelBuffer, rgba_.data(), rgba_.size());
  return FF_SUCCESS;
}

}  // namespace ffgl
