// `quor-host clip` and sound: copied where the container takes it, said plainly where not.
#include "tests/clip/clip_tool_rig.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <cstdint>
#include <cstring>

namespace {

using namespace cliptest;

// A MOV with QuickTime Animation pictures and 16-bit PCM sound, muxed here.
void MakeClipWithSound(const std::string& file, int frames, double seconds) {
  AVFormatContext* format = nullptr;
  ASSERT_GE(avformat_alloc_output_context2(&format, nullptr, nullptr, file.c_str()), 0);
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_QTRLE);
  AVCodecContext* encoder = avcodec_alloc_context3(codec);
  encoder->width = kWidth;
  encoder->height = kHeight;
  encoder->pix_fmt = AV_PIX_FMT_ARGB;
  encoder->time_base = AVRational{1, 25};
  ASSERT_GE(avcodec_open2(encoder, codec, nullptr), 0);
  AVStream* video = avformat_new_stream(format, nullptr);
  video->time_base = encoder->time_base;
  avcodec_parameters_from_context(video->codecpar, encoder);
  AVStream* sound = avformat_new_stream(format, nullptr);
  constexpr int kRate = 8000;
  sound->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
  sound->codecpar->codec_id = AV_CODEC_ID_PCM_S16LE;
  sound->codecpar->sample_rate = kRate;
  av_channel_layout_default(&sound->codecpar->ch_layout, 1);
  sound->codecpar->bits_per_coded_sample = 16;
  sound->codecpar->block_align = 2;
  sound->time_base = AVRational{1, kRate};
  ASSERT_GE(avio_open(&format->pb, file.c_str(), AVIO_FLAG_WRITE), 0);
  ASSERT_GE(avformat_write_header(format, nullptr), 0);
  AVFrame* frame = av_frame_alloc();
  frame->format = AV_PIX_FMT_ARGB;
  frame->width = kWidth;
  frame->height = kHeight;
  av_frame_get_buffer(frame, 0);
  AVPacket* packet = av_packet_alloc();
  const int samplesPerFrame = static_cast<int>(kRate * seconds / frames);
  for (int i = 0; i <= frames; ++i) {
    if (i < frames) {
      av_frame_make_writable(frame);
      for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
          std::uint8_t* p = frame->data[0] + y * frame->linesize[0] + x * 4;
          p[0] = 255, p[1] = static_cast<std::uint8_t>(x * 4), p[2] = static_cast<std::uint8_t>(i * 60), p[3] = 90;
        }
      frame->pts = i;
    }
    avcodec_send_frame(encoder, i < frames ? frame : nullptr);
    while (avcodec_receive_packet(encoder, packet) == 0) {
      packet->duration = 1;  // MOV's edit list would drop a last sample without one
      av_packet_rescale_ts(packet, encoder->time_base, video->time_base);
      packet->stream_index = video->index;
      av_interleaved_write_frame(format, packet);
    }
    if (i == frames) break;
    // A rising tone's worth of samples for the frame's time.
    std::vector<std::int16_t> samples(static_cast<size_t>(samplesPerFrame));
    for (size_t n = 0; n < samples.size(); ++n) samples[n] = static_cast<std::int16_t>((n * 97 + i * 13) % 2000);
    av_new_packet(packet, static_cast<int>(samples.size() * 2));
    std::memcpy(packet->data, samples.data(), samples.size() * 2);
    packet->pts = packet->dts = static_cast<long long>(i) * samplesPerFrame;
    packet->duration = samplesPerFrame;
    packet->stream_index = sound->index;
    av_interleaved_write_frame(format, packet);
  }
  av_write_trailer(format);
  avio_closep(&format->pb);
  av_packet_free(&packet);
  av_frame_free(&frame);
  avcodec_free_context(&encoder);
  avformat_free_context(format);
}

// Sound samples in a file's first audio stream, or -1 when it has none.
long SoundSamples(const std::string& file) {
  AVFormatContext* format = nullptr;
  if (avformat_open_input(&format, file.c_str(), nullptr, nullptr) < 0) return -2;
  avformat_find_stream_info(format, nullptr);
  const int index = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  long samples = index < 0 ? -1 : 0;
  AVPacket* packet = av_packet_alloc();
  while (index >= 0 && av_read_frame(format, packet) >= 0) {
    if (packet->stream_index == index) samples += packet->size / 2;
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  avformat_close_input(&format);
  return samples;
}

// The sound goes along where the container takes it, and the tool says where not.
TEST_F(ClipToolTest, SoundIsCopiedWhereTheContainerTakesIt) {
  MakeClipWithSound(path("sound.mov"), 5, 0.2);
  ASSERT_EQ(SoundSamples(path("sound.mov")), 1600);
  Result r = Run({"clip", passthrough_, "--input", path("sound.mov"), "--out", path("out.mov"), "--codec",
                  "prores4444", "--quiet"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("sound copied"), std::string::npos) << r.out;
  EXPECT_EQ(SoundSamples(path("out.mov")), 1600);
  EXPECT_EQ(Decode(path("out.mov"), Alpha::Premultiplied).size(), 5u);

  // FFmpeg's MP4 writer takes no PCM: the picture is written, the sound left out, and said so.
  r = Run({"clip", passthrough_, "--input", path("sound.mov"), "--out", path("out.mp4"), "--quiet"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("not copied"), std::string::npos) << r.out;
  EXPECT_EQ(SoundSamples(path("out.mp4")), -1);
}

}  // namespace
