/*
 * Turns host pictures into encoded video packets or numbered PNG files. write() settles alpha and
 * row order first, while writeNv12() takes finished planes; for video both fill one reused frame
 * and meet in send(), which feeds the encoder and drains its ready packets into the muxer. Sound
 * skips the encoder and joins at the same muxer. Until finish() succeeds the state counts as
 * unfinished, and its destructor deletes the output.
 */
#include "host/clip/ClipWriter.h"

extern "C" {
#include <libavutil/imgutils.h>
}

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "host/clip/ClipWriterState.h"
#include "host/clip/FFmpegText.h"
#include "host/lib/HostError.h"
#include "host/lib/ImageIO.h"

namespace quorhost::clip {
namespace fs = std::filesystem;

namespace {

// ANDs the alpha bytes together, so a single value below 255 spoils the result: 255 & 254 is 254.
bool Opaque(const Image& picture) {
  const std::uint8_t* p = picture.rgba.data();
  const std::uint8_t* end = p + picture.rgba.size();
  unsigned all = 255;
  for (p += 3; p < end; p += 4) all &= *p;
  return all == 255;
}

}  // namespace

void ClipWriter::State::receivePackets() {
  for (;;) {
    const int r = avcodec_receive_packet(encoder, packet);
    // EAGAIN means the encoder wants more pictures first, EOF that the flush begun by finish() is
    // complete.
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return;
    if (r < 0) throw HostError("encoding " + Quoted(settings.path) + " failed (" + ErrorText(r) + ")");
    // Packets can come back in another order than the pictures went in, so durations are found by
    // pts. The lookup must precede the rescale below, while pts is still in the encoder's time
    // base.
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
    // A 638x358 picture in a 640x360 HAP file has nothing for file row 358: from is -1, x stays 0
    // and the padding loop fills the whole row.
    if (from >= 0) {
      const std::uint8_t* src = picture.pixel(0, from);
      for (; x < picture.width; ++x, src += 4, row += 4) {
        const unsigned a = src[3];
        if (straight) {
          // Undoes the premultiplication with rounding: 64 at alpha 128 gives (16320 + 64) / 128 =
          // 128. Alpha 0 would divide by zero, and the clamp catches colour larger than its alpha.
          for (int c = 0; c < 3; ++c)
            row[c] = a == 0 ? 0 : static_cast<std::uint8_t>(std::min(255u, (src[c] * 255u + a / 2) / a));
          row[3] = static_cast<std::uint8_t>(a);
        } else {
          // The colour is already weighted by alpha, so only the background is scaled: 64 at alpha
          // 128 over 255 gives 64 + 32512 / 255 = 191.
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
    // The numbered name appears only once its picture is complete; listing it in written lets an
    // unfinished writer delete it.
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
// Goes by the padded height: 719 lines padded to 720 use BT.709. The weights must match the matrix
// openEncoder() tags.
float ClipWriter::lumaRed() const { return state_->height >= 720 ? 0.2126f : 0.299f; }
float ClipWriter::lumaBlue() const { return state_->height >= 720 ? 0.0722f : 0.114f; }

void ClipWriter::writeNv12(const std::uint8_t* planes, int stride, long long pts, long long duration) {
  State& s = *state_;
  if (!takesNv12()) throw HostError(std::string("ClipWriter: the ") + codec_->label + " encoder takes no NV12 planes");
  // The encoder may still hold the previous picture's buffer; the frame then gets a new one
  // instead of overwriting it.
  if (av_frame_make_writable(s.frame) < 0) throw HostError("out of memory for a frame of " + Quoted(path_));
  // planes runs on from Y into UV, so the UV rows must follow directly: 360 + 180 rows of 640
  // bytes at 640x360, each UV row holding 320 pairs.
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
  // Stored before sending, because receivePackets() may need it at once.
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
  // The muxer may have changed the output stream's time base, so the source's ticks are converted
  // from audioIn.
  av_packet_rescale_ts(p, s.audioIn, s.audioOut->time_base);
  p->stream_index = s.audioOut->index;
  const int r = av_interleaved_write_frame(s.format, p);
  if (r < 0) throw HostError("writing the sound of " + Quoted(path_) + " failed (" + ErrorText(r) + ")");
}

void ClipWriter::finish() {
  State& s = *state_;
  if (s.finished) return;
  if (codec_->codec != Codec::PngSequence) {
    // A null frame starts the flush; EOF here only means it had already started.
    int r = avcodec_send_frame(s.encoder, nullptr);
    if (r < 0 && r != AVERROR_EOF) throw HostError("finishing " + Quoted(path_) + " failed (" + ErrorText(r) + ")");
    s.receivePackets();
    r = av_write_trailer(s.format);
    if (r < 0) throw HostError("finishing " + Quoted(path_) + " failed (" + ErrorText(r) + ")");
    // Closing writes out buffered bytes, so it comes before the rename.
    avio_closep(&s.format->pb);
    std::error_code ec;
    fs::rename(s.temporary, path_, ec);
    if (ec) throw HostError("cannot put " + Quoted(path_) + " in place (" + ec.message() + ")");
    s.temporary.clear();
  }
  // Set last: a failure above leaves it false and the state's destructor removes the temporary
  // file.
  s.finished = true;
}

}  // namespace quorhost::clip
