#include "host/clip/ClipWriter.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <system_error>

#include <unistd.h>

#include "host/HostError.h"
#include "host/ImageIO.h"
#include "host/clip/FFmpegText.h"

namespace quorhost::clip {
namespace fs = std::filesystem;

namespace {

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

// What each codec asks of the picture size (sides are padded up to a multiple).
int SizeStep(Codec c) {
  switch (c) {
    case Codec::H264:
    case Codec::Vp9:
      return 2;  // 4:2:0 chroma covers two by two pixels
    case Codec::Hap:
    case Codec::HapAlpha:
    case Codec::HapQ:
      return 4;  // DXT blocks are four by four
    default:
      return 1;
  }
}

AVPixelFormat EncoderFormat(Codec c) {
  switch (c) {
    case Codec::H264: return AV_PIX_FMT_NV12;  // x264 keeps its chroma interleaved too
    case Codec::Vp9: return AV_PIX_FMT_YUVA420P;
    case Codec::ProRes4444: return AV_PIX_FMT_YUVA444P10LE;
    case Codec::Qtrle: return AV_PIX_FMT_ARGB;
    default: return AV_PIX_FMT_RGBA;
  }
}

bool Opaque(const Image& picture) {
  const std::uint8_t* p = picture.rgba.data();
  const std::uint8_t* end = p + picture.rgba.size();
  unsigned all = 255;
  for (p += 3; p < end; p += 4) all &= *p;
  return all == 255;
}

std::string ContainerName(const std::string& extension) {
  std::string e = extension.empty() ? "" : extension.substr(1);
  std::transform(e.begin(), e.end(), e.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return e.empty() ? "files without an extension" : e + " files";
}

}  // namespace

const std::vector<CodecChoice>& Codecs() {
  static const std::vector<CodecChoice> table = {
      {Codec::H264, "h264", "libx264", "H.264", false},
      {Codec::Hap, "hap", "hap", "HAP", false},
      {Codec::HapAlpha, "hap-alpha", "hap", "HAP Alpha", true},
      {Codec::HapQ, "hap-q", "hap", "HAP Q", false},
      {Codec::ProRes4444, "prores4444", "prores_ks", "ProRes 4444", true},
      {Codec::Qtrle, "qtrle", "qtrle", "QuickTime Animation", true},
      {Codec::Vp9, "vp9", "libvpx-vp9", "VP9", true},
      {Codec::PngSequence, "png", "png", "PNG sequence", true},
  };
  return table;
}

const CodecChoice& ChooseCodec(const std::string& path, const std::string& codecName) {
  const std::string extension = Lower(fs::path(path).extension().string());
  auto byName = [](const std::string& name) -> const CodecChoice& {
    for (const CodecChoice& c : Codecs())
      if (name == c.name) return c;
    std::string names;
    for (const CodecChoice& c : Codecs()) names += (names.empty() ? "" : ", ") + std::string(c.name);
    throw HostError("unknown codec " + Quoted(name) + "; codecs: " + names);
  };
  if (extension == ".png") {
    if (!codecName.empty() && codecName != "png")
      throw HostError("--codec " + codecName + " does not fit " + Quoted(path) +
                      ": a .png output is a PNG sequence");
    return byName("png");
  }
  std::string name = codecName;
  if (name.empty()) {
    if (extension == ".mp4" || extension == ".m4v" || extension == ".mkv") name = "h264";
    else if (extension == ".mov") name = "hap-alpha";
    else if (extension == ".webm") name = "vp9";
    else
      throw HostError("cannot tell the output format from " + Quoted(path) +
                      "; use .mp4 (H.264), .mov (HAP, ProRes 4444), .webm (VP9) or .png (PNG sequence)");
  }
  const CodecChoice& choice = byName(name);
  if (choice.codec == Codec::PngSequence)
    throw HostError("--codec png writes a PNG sequence: name the output like frames_%05d.png, not " + Quoted(path));
  const AVOutputFormat* format = av_guess_format(nullptr, path.c_str(), nullptr);
  if (format == nullptr)
    throw HostError("this FFmpeg build cannot write " + ContainerName(extension) + " (" + Quoted(path) + ")");
  const AVCodec* encoder = avcodec_find_encoder_by_name(choice.encoder);
  if (encoder == nullptr)
    throw HostError(std::string("this FFmpeg build has no ") + choice.label + " encoder (" + choice.encoder + ")");
  if (avformat_query_codec(format, encoder->id, FF_COMPLIANCE_NORMAL) != 1)
    throw HostError(ContainerName(extension) + " cannot hold " + choice.label + " (" + Quoted(path) +
                    "); use .mov for HAP, ProRes 4444 and QuickTime Animation, .mp4 for H.264");
  return choice;
}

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

  ~State() {
    sws_freeContext(scaler);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&encoder);
    if (format != nullptr) {
      if (format->pb != nullptr) avio_closep(&format->pb);
      avformat_free_context(format);
    }
    if (finished) return;
    std::error_code ec;
    if (!temporary.empty()) fs::remove(temporary, ec);
    for (const std::string& f : written) fs::remove(f, ec);
  }

  void receivePackets() {
    for (;;) {
      const int r = avcodec_receive_packet(encoder, packet);
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return;
      if (r < 0) throw HostError("encoding " + Quoted(settings.path) + " failed (" + ErrorText(r) + ")");
      const auto known = durations.find(packet->pts);
      if (known != durations.end()) {
        packet->duration = known->second;
        durations.erase(known);
      } else if (packet->duration <= 0) {
        packet->duration = nominalDuration;
      }
      av_packet_rescale_ts(packet, encoder->time_base, stream->time_base);
      packet->stream_index = stream->index;
      const int w = av_interleaved_write_frame(format, packet);
      if (w < 0) throw HostError("writing " + Quoted(settings.path) + " failed (" + ErrorText(w) + ")");
    }
  }
};

ClipWriter::ClipWriter(const WriterSettings& settings, const AVStream* audio) : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.settings = settings;
  av_log_set_level(AV_LOG_ERROR);  // our own messages say what went wrong
  codec_ = &ChooseCodec(settings.path, settings.codec);
  const int step = SizeStep(codec_->codec);
  s.width = (settings.width + step - 1) / step * step;
  s.height = (settings.height + step - 1) / step * step;
  if (s.width != settings.width || s.height != settings.height)
    notes_.push_back("padded " + std::to_string(settings.width) + "x" + std::to_string(settings.height) + " to " +
                     std::to_string(s.width) + "x" + std::to_string(s.height) + " at the right and bottom: " +
                     codec_->label + " needs sides that are multiples of " + std::to_string(step));
  s.rgba.assign(static_cast<size_t>(s.width) * s.height * 4, 0);

  fs::path folder = fs::path(settings.path).parent_path();
  if (folder.empty()) folder = ".";
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec || !fs::is_directory(folder))
    throw HostError("cannot create the output folder " + Quoted(folder.string()) +
                    (ec ? " (" + ec.message() + ")" : " (a file of that name is in the way)"));

  if (codec_->codec == Codec::PngSequence) {
    std::string pattern = settings.path;
    if (!IsSequencePattern(pattern)) {
      const fs::path p(settings.path);
      pattern = (p.parent_path() / (p.stem().string() + "_%05d" + p.extension().string())).string();
    }
    s.pattern = pattern;
    path_ = pattern;
    // Finds an unwritable folder now rather than after the first frame's work.
    const std::string probe = (folder / (".quor-host-probe-" + std::to_string(::getpid()))).string();
    FILE* f = std::fopen(probe.c_str(), "wb");
    if (f == nullptr) throw HostError("cannot write into the output folder " + Quoted(folder.string()));
    std::fclose(f);
    fs::remove(probe, ec);
    if (audio != nullptr) notes_.push_back("the sound is not copied: a PNG sequence has no audio track");
    s.finished = false;
    return;
  }

  path_ = settings.path;
  int r = avformat_alloc_output_context2(&s.format, nullptr, nullptr, settings.path.c_str());
  if (r < 0 || s.format == nullptr)
    throw HostError("this FFmpeg build cannot write " + Quoted(settings.path) + " (" + ErrorText(r) + ")");
  const AVCodec* encoder = avcodec_find_encoder_by_name(codec_->encoder);
  s.encoder = avcodec_alloc_context3(encoder);
  s.encoder->width = s.width;
  s.encoder->height = s.height;
  s.encoder->pix_fmt = EncoderFormat(codec_->codec);
  s.encoder->time_base = AVRational{settings.timeBaseNum, settings.timeBaseDen};
  s.encoder->framerate = av_d2q(settings.frameRate > 0.0 ? settings.frameRate : 60.0, 100000);
  s.encoder->sample_aspect_ratio = AVRational{1, 1};
  s.encoder->thread_count = 0;
  const bool yuv = s.encoder->pix_fmt != AV_PIX_FMT_RGBA && s.encoder->pix_fmt != AV_PIX_FMT_ARGB;
  // Not every container keeps the matrix tag, and players read an untagged file as
  // BT.709 from 720 lines up and BT.601 below: so the file follows that rule too.
  const bool hd = s.height >= 720;
  if (yuv) {
    s.encoder->colorspace = hd ? AVCOL_SPC_BT709 : AVCOL_SPC_BT470BG;
    s.encoder->color_primaries = hd ? AVCOL_PRI_BT709 : AVCOL_PRI_BT470BG;
    s.encoder->color_trc = hd ? AVCOL_TRC_BT709 : AVCOL_TRC_GAMMA22;
    s.encoder->color_range = AVCOL_RANGE_MPEG;
  }
  if (s.format->oformat->flags & AVFMT_GLOBALHEADER) s.encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  switch (codec_->codec) {
    case Codec::Hap: av_opt_set(s.encoder->priv_data, "format", "hap", 0); break;
    case Codec::HapAlpha: av_opt_set(s.encoder->priv_data, "format", "hap_alpha", 0); break;
    case Codec::HapQ: av_opt_set(s.encoder->priv_data, "format", "hap_q", 0); break;
    case Codec::ProRes4444: av_opt_set(s.encoder->priv_data, "profile", "4444", 0); break;
    case Codec::Vp9:
      av_opt_set(s.encoder->priv_data, "deadline", "good", 0);
      av_opt_set_int(s.encoder->priv_data, "cpu-used", 4, 0);
      av_opt_set_int(s.encoder->priv_data, "row-mt", 1, 0);
      break;
    default: break;
  }
  r = avcodec_open2(s.encoder, encoder, nullptr);
  if (r < 0)
    throw HostError(std::string("the ") + codec_->label + " encoder refused " + std::to_string(s.width) + "x" +
                    std::to_string(s.height) + " (" + ErrorText(r) + ")");
  s.nominalDuration = std::max<long long>(1, av_rescale_q(1, av_inv_q(s.encoder->framerate), s.encoder->time_base));
  s.stream = avformat_new_stream(s.format, nullptr);
  s.stream->time_base = s.encoder->time_base;
  s.stream->avg_frame_rate = s.encoder->framerate;
  avcodec_parameters_from_context(s.stream->codecpar, s.encoder);

  if (audio != nullptr) {
    const AVCodecID id = audio->codecpar->codec_id;
    if (avformat_query_codec(s.format->oformat, id, FF_COMPLIANCE_NORMAL) == 1) {
      s.audioOut = avformat_new_stream(s.format, nullptr);
      avcodec_parameters_copy(s.audioOut->codecpar, audio->codecpar);
      s.audioOut->codecpar->codec_tag = 0;
      s.audioOut->time_base = audio->time_base;
      s.audioIn = audio->time_base;
    } else {
      notes_.push_back("the sound (" + std::string(avcodec_get_name(id)) + ") is not copied: " +
                       ContainerName(Lower(fs::path(settings.path).extension().string())) + " cannot hold it");
    }
  }

  s.temporary = settings.path + ".part";
  r = avio_open(&s.format->pb, s.temporary.c_str(), AVIO_FLAG_WRITE);
  if (r < 0)
    throw HostError("cannot write into the output folder " + Quoted(folder.string()) + " (" + ErrorText(r) + ")");
  r = avformat_write_header(s.format, nullptr);
  if (r < 0) throw HostError("cannot start " + Quoted(settings.path) + " (" + ErrorText(r) + ")");
  s.headerWritten = true;
  s.frame = av_frame_alloc();
  s.frame->format = s.encoder->pix_fmt;
  s.frame->width = s.width;
  s.frame->height = s.height;
  if (av_frame_get_buffer(s.frame, 0) < 0) throw HostError("out of memory for a frame of " + Quoted(settings.path));
  s.packet = av_packet_alloc();
  s.scaler = sws_getContext(s.width, s.height, AV_PIX_FMT_RGBA, s.width, s.height, s.encoder->pix_fmt,
                            SWS_BILINEAR | (yuv ? 0 : SWS_ACCURATE_RND), nullptr, nullptr, nullptr);
  if (s.scaler == nullptr) throw HostError(std::string("cannot convert pictures for the ") + codec_->label + " encoder");
  if (yuv)
    sws_setColorspaceDetails(s.scaler, sws_getCoefficients(SWS_CS_DEFAULT), 1,
                             sws_getCoefficients(hd ? SWS_CS_ITU709 : SWS_CS_ITU601), 0, 0, 1 << 16, 1 << 16);
}

ClipWriter::~ClipWriter() = default;

bool ClipWriter::copiesAudio() const { return state_->audioOut != nullptr; }

void ClipWriter::write(const Image& picture, long long pts, long long duration) {
  State& s = *state_;
  if (picture.width != s.settings.width || picture.height != s.settings.height)
    throw HostError("ClipWriter: a " + std::to_string(picture.width) + "x" + std::to_string(picture.height) +
                    " picture for a " + std::to_string(s.settings.width) + "x" + std::to_string(s.settings.height) +
                    " file");
  // Straight colour where the file keeps alpha (as HAP Alpha, ProRes 4444 and PNG
  // expect), the picture over the background where it does not.
  const bool straight = codec_->keepsAlpha;
  // An opaque picture over the background is the picture itself: the converter reads the
  // host's bottom-up rows in place (a negative stride) and the copy is skipped.
  if (!straight && codec_->codec != Codec::PngSequence && picture.width == s.width && picture.height == s.height &&
      Opaque(picture)) {
    const int stride = s.width * 4;
    encode(picture.pixel(0, s.height - 1), -stride, pts, duration);
    return;
  }
  const auto& bg = s.settings.background;
  const std::uint8_t pad[4] = {straight ? std::uint8_t{0} : bg[0], straight ? std::uint8_t{0} : bg[1],
                               straight ? std::uint8_t{0} : bg[2], straight ? std::uint8_t{0} : std::uint8_t{255}};
  for (int y = 0; y < s.height; ++y) {
    std::uint8_t* row = s.rgba.data() + static_cast<size_t>(y) * s.width * 4;
    const int from = picture.height - 1 - y;  // file rows run top-down
    int x = 0;
    if (from >= 0) {
      const std::uint8_t* src = picture.pixel(0, from);
      for (; x < picture.width; ++x, src += 4, row += 4) {
        const unsigned a = src[3];
        if (straight) {
          for (int c = 0; c < 3; ++c)
            row[c] = a == 0 ? 0 : static_cast<std::uint8_t>(std::min(255u, (src[c] * 255u + a / 2) / a));
          row[3] = static_cast<std::uint8_t>(a);
        } else {
          for (int c = 0; c < 3; ++c)
            row[c] = static_cast<std::uint8_t>(std::min(255u, src[c] + (bg[c] * (255u - a) + 127u) / 255u));
          row[3] = 255;
        }
      }
    }
    for (; x < s.width; ++x, row += 4) std::copy(pad, pad + 4, row);
  }

  if (codec_->codec == Codec::PngSequence) {
    char name[4096];
    std::snprintf(name, sizeof name, s.pattern.c_str(), frames_);
    Image file(s.width, s.height);
    // WritePng takes bottom-up rows; s.rgba is top-down.
    const size_t row = static_cast<size_t>(s.width) * 4;
    for (int y = 0; y < s.height; ++y)
      std::copy(s.rgba.begin() + static_cast<long>(y * row), s.rgba.begin() + static_cast<long>((y + 1) * row),
                file.pixel(0, s.height - 1 - y));
    const std::string temporary = std::string(name) + ".part";
    WritePng(temporary, file);
    std::error_code ec;
    fs::rename(temporary, name, ec);
    if (ec) throw HostError("cannot write " + Quoted(name) + " (" + ec.message() + ")");
    s.written.push_back(name);
    ++frames_;
    return;
  }

  encode(s.rgba.data(), s.width * 4, pts, duration);
}

bool ClipWriter::takesNv12() const {
  return state_->encoder != nullptr && state_->encoder->pix_fmt == AV_PIX_FMT_NV12;
}

int ClipWriter::fileWidth() const { return state_->width; }
int ClipWriter::fileHeight() const { return state_->height; }
float ClipWriter::lumaRed() const { return state_->height >= 720 ? 0.2126f : 0.299f; }
float ClipWriter::lumaBlue() const { return state_->height >= 720 ? 0.0722f : 0.114f; }

void ClipWriter::writeNv12(const std::uint8_t* planes, int stride, long long pts, long long duration) {
  State& s = *state_;
  if (!takesNv12()) throw HostError(std::string("ClipWriter: the ") + codec_->label + " encoder takes no NV12 planes");
  if (av_frame_make_writable(s.frame) < 0) throw HostError("out of memory for a frame of " + Quoted(path_));
  const int rows[2] = {s.height, s.height / 2};
  for (int p = 0; p < 2; ++p)
    for (int y = 0; y < rows[p]; ++y, planes += stride)
      std::memcpy(s.frame->data[p] + static_cast<std::ptrdiff_t>(y) * s.frame->linesize[p], planes,
                  static_cast<size_t>(s.width));
  send(pts, duration);
}

void ClipWriter::encode(const std::uint8_t* rgba, int stride, long long pts, long long duration) {
  State& s = *state_;
  if (av_frame_make_writable(s.frame) < 0) throw HostError("out of memory for a frame of " + Quoted(path_));
  const std::uint8_t* src[4] = {rgba, nullptr, nullptr, nullptr};
  const int srcStride[4] = {stride, 0, 0, 0};
  sws_scale(s.scaler, src, srcStride, 0, s.height, s.frame->data, s.frame->linesize);
  send(pts, duration);
}

void ClipWriter::send(long long pts, long long duration) {
  State& s = *state_;
  s.frame->pts = pts;
  if (duration > 0) s.durations[pts] = duration;
  const int r = avcodec_send_frame(s.encoder, s.frame);
  if (r < 0) throw HostError("encoding " + Quoted(path_) + " failed (" + ErrorText(r) + ")");
  s.receivePackets();
  ++frames_;
}

void ClipWriter::writeAudio(AudioPacket audio) {
  State& s = *state_;
  if (s.audioOut == nullptr || audio.packet == nullptr) return;
  AVPacket* p = audio.packet;
  if (p->pts != AV_NOPTS_VALUE && p->pts < 0) return;  // before the first picture
  av_packet_rescale_ts(p, s.audioIn, s.audioOut->time_base);
  p->stream_index = s.audioOut->index;
  const int r = av_interleaved_write_frame(s.format, p);
  if (r < 0) throw HostError("writing the sound of " + Quoted(path_) + " failed (" + ErrorText(r) + ")");
}

void ClipWriter::finish() {
  State& s = *state_;
  if (s.finished) return;
  if (codec_->codec != Codec::PngSequence) {
    int r = avcodec_send_frame(s.encoder, nullptr);
    if (r < 0 && r != AVERROR_EOF) throw HostError("finishing " + Quoted(path_) + " failed (" + ErrorText(r) + ")");
    s.receivePackets();
    r = av_write_trailer(s.format);
    if (r < 0) throw HostError("finishing " + Quoted(path_) + " failed (" + ErrorText(r) + ")");
    avio_closep(&s.format->pb);
    std::error_code ec;
    fs::rename(s.temporary, path_, ec);
    if (ec) throw HostError("cannot put " + Quoted(path_) + " in place (" + ec.message() + ")");
    s.temporary.clear();
  }
  s.finished = true;
}

}  // namespace quorhost::clip
