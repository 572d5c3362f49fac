// FFmpeg's error codes as the words a person reads in a message.
#pragma once

#include <string>

extern "C" {
#include <libavutil/error.h>
}

namespace quorhost::clip {

inline std::string ErrorText(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {0};
  av_strerror(code, text, sizeof text);
  return text;
}

}  // namespace quorhost::clip
