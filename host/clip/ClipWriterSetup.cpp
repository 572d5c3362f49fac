// The clip writer's setup: the codec table, the choice of codec and container, the encoder's settings.
#include "host/clip/ClipWriter.h"

extern "C" {
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include <unistd.h>

#include "host/clip/ClipWriterState.h"
#include "host/clip/FFmpegText.h"
#include "host/lib/HostError.h"
#include "host/lib/ImageIO.h"

namespace quorhost::clip {
namespace fs = std::filesystem;

namespace {

// tolower() is undefined for negative values, so the lambda takes each byte as unsigned char.
std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// What each codec asks of the picture size (sides are padded up to a multiple).
int SizeStep(Codec c) {
  // The constructor rounds both sides up to this step, so writeNv12() can halve an H.264 height
  // without a remainder.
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

// NV12 for H.264 is what makes takesNv12() true. The formats for VP9, ProRes 4444 and QuickTime
// Animation carry an alpha channel, as keepsAlpha promises in the table. The three HAP kinds take
// RGBA through the default; a PNG sequence opens no encoder and never gets here.
AVPixelFormat EncoderFormat(Codec c) {
  switch (c) {
    case Codec::H264: return AV_PIX_FMT_NV12;  // x264 keeps its chroma interleaved too
    case Codec::Vp9: return AV_PIX_FMT_YUVA420P;
    case Codec::ProRes4444: return AV_PIX_FMT_YUVA444P10LE;
    case Codec::Qtrle: return AV_PIX_FMT_ARGB;
    default: return AV_PIX_FMT_RGBA;
  }
}

// Wording for error messages and notes: ".mov" becomes "MOV files", while an empty extension or a
// lone dot becomes "files without an extension".
std::string ContainerName(const std::string& extension) {
  std::string e = extension.empty() ? "" : extension.substr(1);
  std::transform(e.begin(), e.end(), e.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return e.empty() ? "files without an extension" : e + " files";
}

}  // namespace

// Built once and kept for the whole run, so the references handed out, and the pointer a
// ClipWriter keeps in codec_, stay valid. The three HAP rows share one encoder name;
// SetEncoderOptions() tells them apart.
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

// Settles the codec in stages: .png is decided at once, then an empty name is filled in from the
// extension, and last the FFmpeg build is asked whether it has the container and the encoder and
// whether the two fit. The extension is lowered first, so CLIP.MOV gets the same default as
// clip.mov. An extension outside the list still works when a codec is named and FFmpeg knows the
// container.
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
  // The .png branch has returned already, so png here was asked for with another extension.
  if (choice.codec == Codec::PngSequence)
    throw HostError("--codec png writes a PNG sequence: name the output like frames_%05d.png, not " + Quoted(path));
  const AVOutputFormat* format = av_guess_format(nullptr, path.c_str(), nullptr);
  if (format == nullptr)
    throw HostError("this FFmpeg build cannot write " + ContainerName(extension) + " (" + Quoted(path) + ")");
  const AVCodec* encoder = avcodec_find_encoder_by_name(choice.encoder);
  if (encoder == nullptr)
    throw HostError(std::string("this FFmpeg build has no ") + choice.label + " encoder (" + choice.encoder + ")");
  // The query gives 1 for yes, 0 for no and a negative value when the container cannot tell; the
  // last is refused too.
  if (avformat_query_codec(format, encoder->id, FF_COMPLIANCE_NORMAL) != 1)
    throw HostError(ContainerName(extension) + " cannot hold " + choice.label + " (" + Quoted(path) +
                    "); use .mov for HAP, ProRes 4444 and QuickTime Animation, .mp4 for H.264");
  return choice;
}

// Also cleans up after a constructor that throws halfway: state_ is a complete member by then, so
// this runs with whatever had been set up. The free calls accept null pointers.
ClipWriter::State::~State() {
  sws_freeContext(scaler);
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&encoder);
  if (format != nullptr) {
    // avformat_free_context() does not close the file, so that is done first, and before the
    // temporary file is removed.
    if (format->pb != nullptr) avio_closep(&format->pb);
    avformat_free_context(format);
  }
  if (finished) return;
  // Failed removals are ignored through ec, as a destructor must not throw.
  std::error_code ec;
  if (!temporary.empty()) fs::remove(temporary, ec);
  for (const std::string& f : written) fs::remove(f, ec);
}

namespace {

// The folder the output goes into, made when it is missing.
fs::path OutputFolder(const std::string& path) {
  // A bare name like clip.mov has an empty parent, which stands for the current folder.
  fs::path folder = fs::path(path).parent_path();
  if (folder.empty()) folder = ".";
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec || !fs::is_directory(folder))
    throw HostError("cannot create the output folder " + Quoted(folder.string()) +
                    (ec ? " (" + ec.message() + ")" : " (a file of that name is in the way)"));
  return folder;
}

// The names of a PNG sequence: the path when it is a pattern already, NAME_%05d.png otherwise.
std::string SequencePattern(const std::string& path) {
  // out/shot.png becomes out/shot_%05d.png, and write() fills in the frame count from 0:
  // out/shot_00000.png.
  if (IsSequencePattern(path)) return path;
  const fs::path p(path);
  return (p.parent_path() / (p.stem().string() + "_%05d" + p.extension().string())).string();
}

// Finds an unwritable folder now rather than after the first frame's work.
void ProbeFolder(const fs::path& folder) {
  // The process id keeps two runs probing the same folder from using one name. Only PNG sequences
  // need this, since a video creates its temporary file during construction anyway.
  const std::string probe = (folder / (".quor-host-probe-" + std::to_string(::getpid()))).string();
  FILE* f = std::fopen(probe.c_str(), "wb");
  if (f == nullptr) throw HostError("cannot write into the output folder " + Quoted(folder.string()));
  std::fclose(f);
  std::error_code ec;
  fs::remove(probe, ec);
}

// Sets options private to each encoder, which must be in place before avcodec_open2() reads them.
// H.264 and QuickTime Animation keep their defaults.
void SetEncoderOptions(Codec codec, AVCodecContext* encoder) {
  switch (codec) {
    case Codec::Hap: av_opt_set(encoder->priv_data, "format", "hap", 0); break;
    case Codec::HapAlpha: av_opt_set(encoder->priv_data, "format", "hap_alpha", 0); break;
    case Codec::HapQ: av_opt_set(encoder->priv_data, "format", "hap_q", 0); break;
    case Codec::ProRes4444: av_opt_set(encoder->priv_data, "profile", "4444", 0); break;
    case Codec::Vp9:
      av_opt_set(encoder->priv_data, "deadline", "good", 0);
      av_opt_set_int(encoder->priv_data, "cpu-used", 4, 0);
      av_opt_set_int(encoder->priv_data, "row-mt", 1, 0);
      break;
    default: break;
  }
}

}  // namespace

// Decides whether a colour matrix applies: false for HAP and QuickTime Animation, which get no
// colour tags and no matrix in the scaler. It reads the encoder's pix_fmt, so openEncoder() must
// have set that first.
bool ClipWriter::State::yuv() const {
  return encoder->pix_fmt != AV_PIX_FMT_RGBA && encoder->pix_fmt != AV_PIX_FMT_ARGB;
}

// Creates the container, the encoder and the video stream, without touching the disk. The
// container is guessed from the final path, since the temporary name ends in .part.
void ClipWriter::State::openEncoder(const CodecChoice& codec) {
  int r = avformat_alloc_output_context2(&format, nullptr, nullptr, settings.path.c_str());
  if (r < 0 || format == nullptr)
    throw HostError("this FFmpeg build cannot write " + Quoted(settings.path) + " (" + ErrorText(r) + ")");
  const AVCodec* found = avcodec_find_encoder_by_name(codec.encoder);
  encoder = avcodec_alloc_context3(found);
  encoder->width = width;
  encoder->height = height;
  encoder->pix_fmt = EncoderFormat(codec.codec);
  // One tick of the pts given to write() lasts this long; the frame rate below is only nominal and
  // does not move any picture.
  encoder->time_base = AVRational{settings.timeBaseNum, settings.timeBaseDen};
  encoder->framerate = av_d2q(settings.frameRate > 0.0 ? settings.frameRate : 60.0, 100000);
  encoder->sample_aspect_ratio = AVRational{1, 1};
  encoder->thread_count = 0;
  // Not every container keeps the matrix tag, and players read an untagged file as
  // BT.709 from 720 lines up and BT.601 below: so the file follows that rule too.
  if (yuv()) {
    // The tags describe what makeConverter() and the lumaRed() and lumaBlue() weights produce;
    // changing one without the others shifts the colours on playback. AVCOL_RANGE_MPEG is the
    // limited range.
    encoder->colorspace = hd() ? AVCOL_SPC_BT709 : AVCOL_SPC_BT470BG;
    encoder->color_primaries = hd() ? AVCOL_PRI_BT709 : AVCOL_PRI_BT470BG;
    encoder->color_trc = hd() ? AVCOL_TRC_BT709 : AVCOL_TRC_GAMMA22;
    encoder->color_range = AVCOL_RANGE_MPEG;
  }
  // Such containers keep the codec's headers once for the whole file, so the encoder must be told
  // before it opens.
  if (format->oformat->flags & AVFMT_GLOBALHEADER) encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  SetEncoderOptions(codec.codec, encoder);
  r = avcodec_open2(encoder, found, nullptr);
  if (r < 0)
    throw HostError(std::string("the ") + codec.label + " encoder refused " + std::to_string(width) + "x" +
                    std::to_string(height) + " (" + ErrorText(r) + ")");
  // One nominal frame in time base ticks: 30 fps in 1/600 gives 20. A coarse time base can round
  // to 0, as 60 fps in 1/25 does, so the result is held to at least 1.
  nominalDuration = std::max<long long>(1, av_rescale_q(1, av_inv_q(encoder->framerate), encoder->time_base));
  stream = avformat_new_stream(format, nullptr);
  stream->time_base = encoder->time_base;
  stream->avg_frame_rate = encoder->framerate;
  // Copied only after opening, because the encoder fills in its headers (extradata) then.
  avcodec_parameters_from_context(stream->codecpar, encoder);
}

// Adds a sound stream that takes the source's packets unchanged. Returns an empty string on
// success, or the note to show when the container cannot hold the codec; no stream is made then
// and the video goes on without sound.
std::string ClipWriter::State::copyAudio(const AVStream& audio) {
  const AVCodecID id = audio.codecpar->codec_id;
  if (avformat_query_codec(format->oformat, id, FF_COMPLIANCE_NORMAL) != 1)
    return "the sound (" + std::string(avcodec_get_name(id)) + ") is not copied: " +
           ContainerName(Lower(fs::path(settings.path).extension().string())) + " cannot hold it";
  audioOut = avformat_new_stream(format, nullptr);
  avcodec_parameters_copy(audioOut->codecpar, audio.codecpar);
  // The source container's tag may mean nothing in this one; 0 lets the muxer choose its own.
  audioOut->codecpar->codec_tag = 0;
  audioOut->time_base = audio.time_base;
  // Kept apart because writing the header may change audioOut->time_base, while the packets still
  // arrive in the source's ticks.
  audioIn = audio.time_base;
  return "";
}

// Must follow openEncoder() and copyAudio(): the header lists the streams, so none can be added
// after it. The temporary file sits beside the final one, as clip.mov.part, which keeps the rename
// in finish() within one folder.
void ClipWriter::State::openFile(const fs::path& folder) {
  temporary = settings.path + ".part";
  int r = avio_open(&format->pb, temporary.c_str(), AVIO_FLAG_WRITE);
  if (r < 0)
    throw HostError("cannot write into the output folder " + Quoted(folder.string()) + " (" + ErrorText(r) + ")");
  r = avformat_write_header(format, nullptr);
  if (r < 0) throw HostError("cannot start " + Quoted(settings.path) + " (" + ErrorText(r) + ")");
  headerWritten = true;
  frame = av_frame_alloc();
  frame->format = encoder->pix_fmt;
  frame->width = width;
  frame->height = height;
  // The 0 lets FFmpeg pick the alignment, so rows may be longer than the picture is wide; copies
  // must step by linesize.
  if (av_frame_get_buffer(frame, 0) < 0) throw HostError("out of memory for a frame of " + Quoted(settings.path));
  packet = av_packet_alloc();
}

void ClipWriter::State::makeConverter(const CodecChoice& codec) {
  // Both sizes are equal, so nothing is scaled and only the pixel format changes.
  scaler = sws_getContext(width, height, AV_PIX_FMT_RGBA, width, height, encoder->pix_fmt,
                          SWS_BILINEAR | (yuv() ? 0 : SWS_ACCURATE_RND), nullptr, nullptr, nullptr);
  if (scaler == nullptr) throw HostError(std::string("cannot convert pictures for the ") + codec.label + " encoder");
  // Full-range RGB (1) goes in and limited-range YUV (0) comes out. Brightness stays at 0, and 1
  // << 16 is 1.0 in fixed point for contrast and saturation.
  if (yuv())
    sws_setColorspaceDetails(scaler, sws_getCoefficients(SWS_CS_DEFAULT), 1,
                             sws_getCoefficients(hd() ? SWS_CS_ITU709 : SWS_CS_ITU601), 0, 0, 1 << 16, 1 << 16);
}

ClipWriter::ClipWriter(const WriterSettings& settings, const AVStream* audio) : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.settings = settings;
  // This level holds for the whole process, decoding included.
  av_log_set_level(AV_LOG_ERROR);  // our own messages say what went wrong
  codec_ = &ChooseCodec(settings.path, settings.codec);
  const int step = SizeStep(codec_->codec);
  // Rounds up to the step: for HAP, 638 gives (638 + 3) / 4 * 4 = 640, and 640 stays 640. settings
  // keeps the unpadded size, which write() checks pictures against.
  s.width = (settings.width + step - 1) / step * step;
  s.height = (settings.height + step - 1) / step * step;
  if (s.width != settings.width || s.height != settings.height)
    notes_.push_back("padded " + std::to_string(settings.width) + "x" + std::to_string(settings.height) + " to " +
                     std::to_string(s.width) + "x" + std::to_string(s.height) + " at the right and bottom: " +
                     codec_->label + " needs sides that are multiples of " + std::to_string(step));
  // Holds one padded picture, top row first, that write() fills again for each picture it has to
  // convert.
  s.rgba.assign(static_cast<size_t>(s.width) * s.height * 4, 0);
  const fs::path folder = OutputFolder(settings.path);

  // A sequence has no container or encoder, so the encoder stays unset and takesNv12() answers
  // false.
  if (codec_->codec == Codec::PngSequence) {
    s.pattern = SequencePattern(settings.path);
    path_ = s.pattern;
    ProbeFolder(folder);
    if (audio != nullptr) notes_.push_back("the sound is not copied: a PNG sequence has no audio track");
    s.finished = false;
    return;
  }
  path_ = settings.path;
  // The order matters: the sound stream needs the container, the header needs both streams, and
  // the converter needs the encoder's pixel format.
  s.openEncoder(*codec_);
  if (audio != nullptr) {
    const std::string note = s.copyAudio(*audio);
    if (!note.empty()) notes_.push_back(note);
  }
  s.openFile(folder);
  s.makeConverter(*codec_);
}

// Defined here because unique_ptr needs the full State type to delete it, and the class header
// only declares it.
ClipWriter::~ClipWriter() = default;

}  // namespace quorhost::clip
