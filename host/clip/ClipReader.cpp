#include "host/clip/ClipReader.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <cmath>
#include <cstring>
#include <filesystem>

#include "host/clip/FFmpegText.h"
#include "host/clip/GpuColour.h"
#include "host/lib/HostError.h"
#include "host/lib/ImageIO.h"

namespace quorhost::clip {

AudioPacket& AudioPacket::operator=(AudioPacket&& other) noexcept {
  if (this != &other) {
    av_packet_free(&packet);
    packet = other.packet;
    other.packet = nullptr;
  }
  return *this;
}

AudioPacket::~AudioPacket() { av_packet_free(&packet); }

DecodedPlanes::~DecodedPlanes() { av_frame_free(&frame_); }

DecodedPlanes& DecodedPlanes::operator=(DecodedPlanes&& other) noexcept {
  if (this != &other) {
    av_frame_free(&frame_);
    frame_ = other.frame_;
    other.frame_ = nullptr;
  }
  return *this;
}

const AVFrame* DecodedPlanes::frame() const { return frame_ != nullptr && frame_->buf[0] != nullptr ? frame_ : nullptr; }

void DecodedPlanes::take(AVFrame* decoded) {
  if (frame_ == nullptr) frame_ = av_frame_alloc();
  if (frame_ == nullptr) throw HostError("out of memory for a decoded frame");
  av_frame_unref(frame_);
  av_frame_move_ref(frame_, decoded);
}

void DecodedPlanes::reset() {
  if (frame_ != nullptr) av_frame_unref(frame_);
}

namespace {

bool HasAlpha(const AVPixFmtDescriptor* desc) { return desc != nullptr && (desc->flags & AV_PIX_FMT_FLAG_ALPHA) != 0; }

}  // namespace

bool IsSequencePattern(const std::string& path) {
  const size_t percent = path.find('%');
  return percent != std::string::npos && path.find('d', percent) != std::string::npos;
}

struct ClipReader::State {
  AVFormatContext* format = nullptr;
  AVCodecContext* decoder = nullptr;
  SwsContext* scaler = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  int videoIndex = -1, audioIndex = -1;
  Alpha alpha = Alpha::Premultiplied;
  bool draining = false, finished = false;
  bool started = false;
  bool keepPlanes = false;
  long long firstPts = 0, lastPts = 0;
  long long nominalTicks = 0;  // one frame at the nominal rate, in stream ticks
  int decoded = 0;
  std::vector<uint8_t> topDown;  // one converted frame before it is flipped

  ~State() {
    sws_freeContext(scaler);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&decoder);
    avformat_close_input(&format);
  }

  // The decoded frame's times, counted from the first frame, and its index; false for a
  // frame that does not move time forward, which can never be on screen in a live host.
  bool stamp(ClipFrame* out);
  // The decoded frame (pixels as `desc` says) as RGBA8 at the clip's size, rows bottom-up,
  // premultiplied when asked.
  void convert(ClipFrame* out, const ClipInfo& info, const AVPixFmtDescriptor* desc, const std::string& quoted);
  // One packet: video to the decoder, the first audio stream's sound to *audio (when it is
  // not null); at the end of the file the decoder is told to drain.
  void readPacket(std::vector<AudioPacket>* audio, const std::string& quoted);
};

ClipReader::ClipReader(const std::string& path, Alpha alpha, int width, int height) : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.alpha = alpha;
  info_.path = path;
  const std::string quoted = "\"" + path + "\"";
  if (!IsSequencePattern(path)) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) throw HostError("no such file: " + quoted);
    if (std::filesystem::is_directory(path, ec)) throw HostError(quoted + " is a folder, not a video file");
  }
  av_log_set_level(AV_LOG_ERROR);
  int r = avformat_open_input(&s.format, path.c_str(), nullptr, nullptr);
  if (r < 0) {
    if (IsSequencePattern(path) && r == AVERROR(ENOENT))
      throw HostError("no files match the image sequence " + quoted);
    throw HostError(quoted + " is not a video or picture file that FFmpeg can read (" + ErrorText(r) + ")");
  }
  r = avformat_find_stream_info(s.format, nullptr);
  if (r < 0) throw HostError(quoted + ": FFmpeg cannot read its streams (" + ErrorText(r) + ")");

  for (unsigned i = 0; i < s.format->nb_streams; ++i) {
    const AVCodecParameters* par = s.format->streams[i]->codecpar;
    const bool picture = (s.format->streams[i]->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0;
    if (par->codec_type == AVMEDIA_TYPE_VIDEO && !picture && s.videoIndex < 0) s.videoIndex = static_cast<int>(i);
    if (par->codec_type == AVMEDIA_TYPE_AUDIO && s.audioIndex < 0) s.audioIndex = static_cast<int>(i);
  }
  if (s.videoIndex < 0) throw HostError(quoted + " has no video stream");
  AVStream* stream = s.format->streams[s.videoIndex];
  const AVCodecParameters* par = stream->codecpar;
  const AVCodec* codec = avcodec_find_decoder(par->codec_id);
  // FFmpeg's own VP9 decoder drops the alpha that WebM carries beside the picture; libvpx keeps it.
  const AVDictionaryEntry* alphaMode = av_dict_get(stream->metadata, "alpha_mode", nullptr, 0);
  if (par->codec_id == AV_CODEC_ID_VP9 && alphaMode != nullptr && std::string(alphaMode->value) == "1")
    if (const AVCodec* libvpx = avcodec_find_decoder_by_name("libvpx-vp9")) codec = libvpx;
  if (codec == nullptr)
    throw HostError(quoted + ": this FFmpeg build has no decoder for its video (" +
                    std::string(avcodec_get_name(par->codec_id)) + ")");
  s.decoder = avcodec_alloc_context3(codec);
  if (s.decoder == nullptr) throw HostError(quoted + ": out of memory for the video decoder");
  avcodec_parameters_to_context(s.decoder, par);
  s.decoder->thread_count = 0;  // FFmpeg picks the thread count
  s.decoder->pkt_timebase = stream->time_base;
  r = avcodec_open2(s.decoder, codec, nullptr);
  if (r < 0) throw HostError(quoted + ": the " + codec->name + " decoder refused the video (" + ErrorText(r) + ")");
  s.packet = av_packet_alloc();
  s.frame = av_frame_alloc();

  info_.codec = codec->long_name != nullptr ? codec->long_name : codec->name;
  info_.width = width > 0 ? width : par->width;
  info_.height = height > 0 ? height : par->height;
  if (info_.width <= 0 || info_.height <= 0) throw HostError(quoted + ": the video stream has no picture size");
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(par->format));
  info_.hasAlpha = HasAlpha(desc);
  info_.timeBaseNum = stream->time_base.num;
  info_.timeBaseDen = stream->time_base.den;
  AVRational rate = stream->avg_frame_rate;
  if (rate.num <= 0 || rate.den <= 0) rate = stream->r_frame_rate;
  info_.frameRate = rate.num > 0 && rate.den > 0 ? av_q2d(rate) : 0.0;
  if (rate.num > 0 && rate.den > 0) s.nominalTicks = av_rescale_q(1, av_inv_q(rate), stream->time_base);
  if (stream->duration > 0 && stream->duration != AV_NOPTS_VALUE)
    info_.duration = static_cast<double>(stream->duration) * av_q2d(stream->time_base);
  else if (s.format->duration > 0)
    info_.duration = static_cast<double>(s.format->duration) / AV_TIME_BASE;
  if (stream->nb_frames > 0)
    info_.estimatedFrames = static_cast<long>(stream->nb_frames);
  else if (info_.frameRate > 0.0 && info_.duration > 0.0)
    info_.estimatedFrames = std::lround(info_.duration * info_.frameRate);
}

ClipReader::~ClipReader() = default;

const AVStream* ClipReader::audioStream() const {
  return state_->audioIndex >= 0 ? state_->format->streams[state_->audioIndex] : nullptr;
}

const AVStream* ClipReader::videoStream() const { return state_->format->streams[state_->videoIndex]; }

void ClipReader::keepPlanes(bool keep) { state_->keepPlanes = keep; }

bool ClipReader::State::stamp(ClipFrame* out) {
  long long pts = frame->best_effort_timestamp;
  if (pts == AV_NOPTS_VALUE) pts = started ? lastPts + std::max(1LL, nominalTicks) : 0;
  if (!started) firstPts = pts;
  if (started && pts <= lastPts) return false;
  started = true;
  lastPts = pts;
  const AVStream* stream = format->streams[videoIndex];
#if LIBAVUTIL_VERSION_MAJOR >= 58
  long long ticks = frame->duration;
#else
  long long ticks = frame->pkt_duration;
#endif
  if (ticks <= 0) ticks = nominalTicks;
  const double tb = av_q2d(stream->time_base);
  out->pts = pts - firstPts;
  out->time = static_cast<double>(out->pts) * tb;
  out->duration = static_cast<double>(ticks) * tb;
  out->ticks = ticks;
  out->index = decoded++;
  return true;
}

void ClipReader::State::convert(ClipFrame* out, const ClipInfo& info, const AVPixFmtDescriptor* desc,
                                const std::string& quoted) {
  const AVPixelFormat pixels = static_cast<AVPixelFormat>(frame->format);
  // Exact rounding only where the source is RGB already (picture sequences): YUV is lossy
  // anyway, and exact rounding turns off swscale's vector YUV-to-RGB path.
  const bool rgbSource = desc != nullptr && (desc->flags & AV_PIX_FMT_FLAG_RGB) != 0;
  scaler = sws_getCachedContext(scaler, frame->width, frame->height, pixels, info.width, info.height, AV_PIX_FMT_RGBA,
                                SWS_BILINEAR | (rgbSource ? SWS_ACCURATE_RND : 0), nullptr, nullptr, nullptr);
  if (scaler == nullptr)
    throw HostError(quoted + ": cannot convert its " + std::string(desc != nullptr ? desc->name : "unknown") +
                    " pictures to RGBA");
  // The file's own matrix and range; untagged HD follows BT.709 as players do.
  int space = frame->colorspace;
  if (space == AVCOL_SPC_UNSPECIFIED) space = frame->height >= 720 ? AVCOL_SPC_BT709 : AVCOL_SPC_BT470BG;
  const int fullRange = frame->color_range == AVCOL_RANGE_JPEG ? 1 : 0;
  if (!rgbSource)
    sws_setColorspaceDetails(scaler, sws_getCoefficients(space), fullRange, sws_getCoefficients(SWS_CS_DEFAULT), 1, 0,
                             1 << 16, 1 << 16);
  if (out->picture.width != info.width || out->picture.height != info.height ||
      out->picture.rgba.size() != static_cast<size_t>(info.width) * info.height * 4)
    out->picture = Image(info.width, info.height);
  // Host pictures are bottom-up; swscale writes rows top-down. Its vector paths write whole
  // blocks of pixels and run past a row's end at some widths (312 pixels, say), which at the
  // end of an unpadded picture is past the end of the buffer: rows are converted into a
  // scratch buffer with padded rows and room to spare, then flipped into the picture.
  constexpr size_t kRowAlign = 64;
  constexpr size_t kSlack = 1024;
  const size_t rowBytes = static_cast<size_t>(info.width) * 4;
  const size_t stride = (rowBytes + kRowAlign - 1) / kRowAlign * kRowAlign;
  topDown.resize(stride * static_cast<size_t>(info.height) + kSlack);
  uint8_t* dst[4] = {topDown.data(), nullptr, nullptr, nullptr};
  int dstStride[4] = {static_cast<int>(stride), 0, 0, 0};
  sws_scale(scaler, frame->data, frame->linesize, 0, frame->height, dst, dstStride);
  for (int y = 0; y < info.height; ++y)
    std::memcpy(out->picture.pixel(0, info.height - 1 - y), topDown.data() + stride * static_cast<size_t>(y), rowBytes);
  av_frame_unref(frame);
  // Without alpha in the source swscale writes it opaque.
  if (HasAlpha(desc) && alpha == Alpha::Premultiplied) Premultiply(&out->picture);
}

void ClipReader::State::readPacket(std::vector<AudioPacket>* audio, const std::string& quoted) {
  int r = av_read_frame(format, packet);
  if (r < 0) {
    draining = true;
    avcodec_send_packet(decoder, nullptr);
    return;
  }
  if (packet->stream_index == videoIndex) {
    r = avcodec_send_packet(decoder, packet);
    av_packet_unref(packet);
    if (r < 0 && r != AVERROR(EAGAIN) && r != AVERROR_INVALIDDATA)
      throw HostError(quoted + ": the video cannot be decoded (" + ErrorText(r) + ")");
  } else if (packet->stream_index == audioIndex && audio != nullptr) {
    // Sound is counted from the first picture, as the frames are.
    AVPacket* copy = av_packet_clone(packet);
    const AVStream* video = format->streams[videoIndex];
    const AVStream* sound = format->streams[audioIndex];
    const long long start = video->start_time != AV_NOPTS_VALUE ? video->start_time : 0;
    const long long shift = av_rescale_q(start, video->time_base, sound->time_base);
    if (copy->pts != AV_NOPTS_VALUE) copy->pts -= shift;
    if (copy->dts != AV_NOPTS_VALUE) copy->dts -= shift;
    audio->emplace_back(copy);
    av_packet_unref(packet);
  } else {
    av_packet_unref(packet);
  }
}

bool ClipReader::next(ClipFrame* out, std::vector<AudioPacket>* audio) {
  State& s = *state_;
  const std::string quoted = "\"" + info_.path + "\"";
  while (!s.finished) {
    const int r = avcodec_receive_frame(s.decoder, s.frame);
    if (r == 0) {
      if (!s.stamp(out)) {
        av_frame_unref(s.frame);
        continue;
      }
      const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(s.frame->format));
      if (out->index == 0) info_.hasAlpha = HasAlpha(desc);
      if (s.keepPlanes && s.frame->width == info_.width && s.frame->height == info_.height && GpuDrawable(*s.frame)) {
        out->planes.take(s.frame);
        return true;
      }
      out->planes.reset();
      s.convert(out, info_, desc, quoted);
      return true;
    }
    if (r == AVERROR_EOF) {
      s.finished = true;
      break;
    }
    if (r != AVERROR(EAGAIN)) throw HostError(quoted + ": the video cannot be decoded (" + ErrorText(r) + ")");
    if (s.draining) {
      s.finished = true;
      break;
    }
    s.readPacket(audio, quoted);
  }
  return false;
}

}  // namespace quorhost::clip
