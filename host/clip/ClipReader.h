// A video file (or image sequence) read through FFmpeg's libraries, frame by
// frame, as RGBA8 pictures in the host's layout (rows bottom-up), with their
// display times. The first audio stream's packets come along untouched so a
// writer can copy them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/lib/Image.h"

struct AVFrame;
struct AVPacket;
struct AVStream;

namespace quorhost::clip {

enum class Alpha { Straight, Premultiplied };

struct ClipInfo {
  std::string path;
  std::string codec;       // the decoder's long name, for messages
  int width = 0, height = 0;
  bool hasAlpha = false;   // the decoded pixel format carries alpha
  double frameRate = 0.0;  // nominal (average) rate; 0 when the file does not say
  double duration = 0.0;   // seconds, 0 when unknown
  long estimatedFrames = 0;
  int timeBaseNum = 1, timeBaseDen = 1;  // of the video stream
};

// An audio packet that travels with the frames; owns its AVPacket.
struct AudioPacket {
  AVPacket* packet = nullptr;
  AudioPacket() = default;
  explicit AudioPacket(AVPacket* p) : packet(p) {}
  AudioPacket(AudioPacket&& other) noexcept : packet(other.packet) { other.packet = nullptr; }
  AudioPacket& operator=(AudioPacket&& other) noexcept;
  AudioPacket(const AudioPacket&) = delete;
  AudioPacket& operator=(const AudioPacket&) = delete;
  ~AudioPacket();
};

// A decoded frame as the decoder gave it (a reference to its buffers, no copy), for the
// GPU to convert.
class DecodedPlanes {
 public:
  DecodedPlanes() = default;
  ~DecodedPlanes();
  DecodedPlanes(DecodedPlanes&& other) noexcept : frame_(other.frame_) { other.frame_ = nullptr; }
  DecodedPlanes& operator=(DecodedPlanes&& other) noexcept;
  DecodedPlanes(const DecodedPlanes&) = delete;
  DecodedPlanes& operator=(const DecodedPlanes&) = delete;

  // The frame, or nullptr when there is none.
  const AVFrame* frame() const;
  // Takes over what `decoded` refers to and leaves it empty.
  void take(AVFrame* decoded);
  // Gives the decoder its buffers back.
  void reset();

 private:
  AVFrame* frame_ = nullptr;
};

struct ClipFrame {
  Image picture;          // unless the frame comes as planes
  DecodedPlanes planes;   // YUV planes the GPU converts (ClipReader::keepPlanes)
  long long pts = 0;      // in the video stream's time base, counted from the first frame
  double time = 0.0;      // seconds from the first frame
  double duration = 0.0;  // the container's or the nominal rate's; 0 when neither says
  long long ticks = 0;    // the same in the stream's time base
  int index = 0;          // decode order
  std::vector<AudioPacket> audio;  // sound read on the way to this frame (clip command)
};

class ClipReader {
 public:
  // Opens the file and its video decoder. Throws HostError with one line that names
  // the file: missing, not a video, no video stream, no decoder in this FFmpeg build.
  // With a size, every frame is scaled to it; otherwise frames keep the first one's size.
  ClipReader(const std::string& path, Alpha alpha, int width = 0, int height = 0);
  ~ClipReader();
  ClipReader(const ClipReader&) = delete;
  ClipReader& operator=(const ClipReader&) = delete;

  // The next frame in display order; false at the end of the clip. Audio packets read
  // on the way are appended to audio (when it is not null).
  bool next(ClipFrame* frame, std::vector<AudioPacket>* audio = nullptr);
  // From now on, frames the GPU converts (GpuDrawable, no scaling) come as planes and
  // leave ClipFrame::picture alone; the others come as pictures, as always.
  void keepPlanes(bool keep);

  const ClipInfo& info() const { return info_; }
  // The first audio stream, or nullptr.
  const AVStream* audioStream() const;
  const AVStream* videoStream() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
  ClipInfo info_;
};

// True when FFmpeg reports a file as an image sequence pattern such as frame_%04d.png.
bool IsSequencePattern(const std::string& path);

}  // namespace quorhost::clip
