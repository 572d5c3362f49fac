// What a ClipWriter holds between pictures: the FFmpeg muxer, encoder and converter, or the PNG names.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "host/clip/ClipWriter.h"

namespace quorhost::clip {

inline std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

struct ClipWriter::State {
  WriterSettings settings;
  int width = 0, height = 0;  // in the file, after padding
  // Video file
  AVFormatContext* format = nullptr;
  AVCodecContext* encoder = nullptr;
  AVStream* stream = nullptr;
  AVStream* audioOut = nullptr;
  AVRational audioIn{1, 1};
  SwsContext* scaler = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  std::string temporary;
  // How long each picture stays on screen, by pts: encoders that reorder lose it, and
  // MOV's edit list drops a last sample that has none.
  std::map<long long, long long> durations;
  long long nominalDuration = 1;
  bool headerWritten = false, finished = false;
  // Straight or composited RGBA at the file's size, rows top-down.
  std::vector<std::uint8_t> rgba;
  // PNG sequence
  std::string pattern;
  std::vector<std::string> written;

  ~State();
  // The muxer and the encoder at the padded size, with the codec's options and, for YUV,
  // the colour tags; then the video stream.
  void openEncoder(const CodecChoice& codec);
  // A stream for the source's sound, or why the container cannot take it ("" when it can).
  std::string copyAudio(const AVStream& audio);
  // The temporary file with its header, and the frame and packet the pictures go through.
  void openFile(const std::filesystem::path& folder);
  // RGBA into the encoder's pixel format.
  void makeConverter(const CodecChoice& codec);
  // Writes every packet the encoder has ready.
  void receivePackets();

  // Whether the encoder takes YUV rather than RGBA or ARGB.
  bool yuv() const;
  // Players read an untagged file as BT.709 from 720 lines up and BT.601 below.
  bool hd() const { return height >= 720; }
};

}  // namespace quorhost::clip
