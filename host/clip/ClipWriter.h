// Writes premultiplied host pictures into a video file or a PNG sequence, chosen
// by the file name's extension and an optional codec name. Everything goes to
// temporary names first: finish() puts the finished file in place, and a writer
// destroyed without finish() removes what it wrote.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/clip/ClipReader.h"
#include "host/lib/Image.h"

struct AVStream;

namespace quorhost::clip {

enum class Codec { H264, Hap, HapAlpha, HapQ, ProRes4444, Qtrle, Vp9, PngSequence };

struct CodecChoice {
  Codec codec;
  const char* name;     // as --codec takes it
  const char* encoder;  // FFmpeg's encoder name
  const char* label;    // as a person calls it
  bool keepsAlpha;
};

// The table of codecs the tool writes.
const std::vector<CodecChoice>& Codecs();
// The codec for a file name and an optional --codec value; throws HostError naming
// the value or the extension when they do not fit together.
const CodecChoice& ChooseCodec(const std::string& path, const std::string& codecName);

struct WriterSettings {
  std::string path;
  std::string codec;                  // --codec, or "" for the extension's default
  int width = 0, height = 0;          // the pictures handed to write()
  int timeBaseNum = 1, timeBaseDen = 60;
  double frameRate = 60.0;            // nominal, for the encoder's rate control
  std::array<std::uint8_t, 3> background{0, 0, 0};  // under formats without alpha
};

class ClipWriter {
 public:
  // Checks the codec, the size and the folder and opens the temporary file.
  // With audio, its packets are copied when the container can hold them.
  ClipWriter(const WriterSettings& settings, const AVStream* audio = nullptr);
  ~ClipWriter();
  ClipWriter(const ClipWriter&) = delete;
  ClipWriter& operator=(const ClipWriter&) = delete;

  // One picture (premultiplied, rows bottom-up, the settings' size) at pts in the
  // settings' time base, on screen for duration (0: one frame at the nominal rate);
  // pts must increase.
  void write(const Image& premultiplied, long long pts, long long duration = 0);
  // True when the encoder takes 8-bit NV12 (4:2:0 without alpha): writeNv12 then takes
  // planes made on the GPU (RgbaToNv12 at fileWidth() x fileHeight(), lumaRed/lumaBlue).
  bool takesNv12() const;
  int fileWidth() const;
  int fileHeight() const;
  // The matrix the file is written in: BT.709 from 720 lines up, BT.601 below.
  float lumaRed() const;
  float lumaBlue() const;
  // One picture as the Y plane and the interleaved UV plane at the file's size (padding
  // included), rows top-down and `stride` bytes apart, limited range, over the background.
  void writeNv12(const std::uint8_t* planes, int stride, long long pts, long long duration = 0);
  // An audio packet of the source's audio stream, with its timestamps counted from
  // the first video frame's (the caller shifts them); ignored when audio is not copied.
  void writeAudio(AudioPacket packet);
  // Flushes the encoder, writes the trailer and renames the file into place.
  void finish();

  const CodecChoice& codec() const { return *codec_; }
  // Things a person should know (padding, audio left out), one line each.
  const std::vector<std::string>& notes() const { return notes_; }
  bool copiesAudio() const;
  int frames() const { return frames_; }
  // The name of the finished file, or the folder and pattern of a PNG sequence.
  const std::string& path() const { return path_; }

 private:
  // Converts RGBA rows (top-down; a negative stride walks bottom-up rows) and encodes them.
  void encode(const std::uint8_t* rgba, int stride, long long pts, long long duration);
  void send(long long pts, long long duration);

  struct State;
  std::unique_ptr<State> state_;
  const CodecChoice* codec_ = nullptr;
  std::vector<std::string> notes_;
  std::string path_;
  int frames_ = 0;
};

}  // namespace quorhost::clip
