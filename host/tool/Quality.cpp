// quor-host quality: how far a plug-in's picture is from the picture an ideal screen of the
// same size would show. The same frames are drawn at the size itself and at K times the size
// each way; the mean of each K x K block of the large frame is the area average of the
// picture over the pixel, which is what the frame at the size itself should hold.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "host/cli/CommandLine.h"
#include "host/cli/StartGL.h"
#include "host/lib/BuiltInFigure.h"
#include "host/lib/HostSession.h"
#include "host/lib/ImageIO.h"
#include "host/lib/LoadedPlugin.h"
#include "host/lib/ParameterSetting.h"
#include "host/tool/Commands.h"

namespace quorhost::tool {
namespace {

// A pixel whose worst channel is off by more than this many 1/255 steps is one a viewer
// can pick out against its neighbours.
constexpr double kOffStep = 8.0;
const std::string kRenderScale = "Render_Scale";

// The K x K block means of a frame drawn K times as large, premultiplied channels in
// 1/255 steps, rows bottom-up like Image.
std::vector<float> BlockMeans(const Image& large, int k, int width, int height) {
  std::vector<float> out(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4, 0.0f);
  const float scale = 1.0f / static_cast<float>(k * k);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      float sum[4] = {0, 0, 0, 0};
      for (int j = 0; j < k; ++j)
        for (int i = 0; i < k; ++i) {
          const std::uint8_t* p = large.pixel(x * k + i, y * k + j);
          for (int c = 0; c < 4; ++c) sum[c] += static_cast<float>(p[c]);
        }
      float* o = &out[(static_cast<std::size_t>(y) * width + x) * 4];
      for (int c = 0; c < 4; ++c) o[c] = sum[c] * scale;
    }
  }
  return out;
}

struct FrameQuality {
  double psnr = 0.0;      // dB against the block means, over the four premultiplied channels
  double offShare = 0.0;  // % of pixels with a channel off by more than kOffStep
  double rms = 0.0;       // root mean square error in 1/255 steps
};

// Fills `error` with the signed difference (frame minus reference) per channel.
FrameQuality Measure(const Image& frame, const std::vector<float>& reference, std::vector<float>* error) {
  const std::size_t n = static_cast<std::size_t>(frame.width) * static_cast<std::size_t>(frame.height);
  error->resize(n * 4);
  double squares = 0.0;
  std::size_t off = 0;
  for (std::size_t p = 0; p < n; ++p) {
    double worst = 0.0;
    for (int c = 0; c < 4; ++c) {
      const float e = static_cast<float>(frame.rgba[p * 4 + c]) - reference[p * 4 + c];
      (*error)[p * 4 + c] = e;
      squares += static_cast<double>(e) * e;
      worst = std::max(worst, std::fabs(static_cast<double>(e)));
    }
    off += worst > kOffStep ? 1 : 0;
  }
  FrameQuality q;
  const double mse = squares / static_cast<double>(n * 4);
  q.rms = std::sqrt(mse);
  q.psnr = mse > 0.0 ? 10.0 * std::log10(255.0 * 255.0 / mse) : 99.0;
  q.offShare = 100.0 * static_cast<double>(off) / static_cast<double>(n);
  return q;
}

// How much the error moves between two compared frames: the root mean square of its change,
// in 1/255 steps. A still error (a soft edge that stays soft) gives 0; moiré that crawls as
// the picture moves gives about the error's own size.
double Crawl(const std::vector<float>& error, const std::vector<float>& previous) {
  double squares = 0.0;
  for (std::size_t i = 0; i < error.size(); ++i) {
    const double d = static_cast<double>(error[i]) - previous[i];
    squares += d * d;
  }
  return std::sqrt(squares / static_cast<double>(error.size()));
}

Image Rounded(const std::vector<float>& reference, int width, int height) {
  Image img(width, height);
  for (std::size_t i = 0; i < img.rgba.size(); ++i)
    img.rgba[i] = static_cast<std::uint8_t>(std::lround(std::min(255.0f, std::max(0.0f, reference[i]))));
  return img;
}

void WriteOverBlack(Image img, const std::string& folder, const char* name, int frame) {
  CompositeOverBlack(&img);
  char file[64];
  std::snprintf(file, sizeof file, "%s_%05d.png", name, frame);
  const std::string path = (std::filesystem::path(folder) / file).string();
  WritePng(path, img);
  std::printf("  wrote %s\n", path.c_str());
}

}  // namespace

int Quality(const Options& o) {
  const int k = o.supersample;
  Image still;
  int width = o.width, height = o.height;
  if (!o.builtInFigure) {
    still = ReadPng(o.input);
    Premultiply(&still);
    if (!o.sizeGiven) width = still.width, height = still.height;
  }
  if (static_cast<long long>(width) * k > 16384 || static_cast<long long>(height) * k > 16384)
    throw cli::UsageError("--supersample " + std::to_string(k) + " at " + std::to_string(width) + "x" +
                          std::to_string(height) + " asks for a frame wider or taller than 16384 pixels");
  // Both frames must see the same time, whatever the clock on the wall did between them.
  setenv("FX_DEMO_CLOCK", "1", 0);
  auto context = cli::StartGL();
  LoadedPlugin plugin(o.plugins[0]);
  HostSession frameSession(plugin, width, height);
  HostSession referenceSession(plugin, width * k, height * k);
  std::vector<std::string> sets = o.sets;
  // A plug-in that picks its own render scale by the output's size would draw the large
  // frame smaller and stretch it: both are drawn at full scale unless told otherwise.
  const bool scaleGiven = std::any_of(sets.begin(), sets.end(), [](const std::string& s) {
    return s.rfind(kRenderScale, 0) == 0 && s.size() > kRenderScale.size() && s[kRenderScale.size()] == '=';
  });
  if (!scaleGiven && FindParameter(plugin.description(), kRenderScale) != nullptr) {
    sets.push_back(kRenderScale + "=Full");
    std::printf("%s=Full for both frames\n", kRenderScale.c_str());
  }
  for (const std::string& s : sets) {
    const ParameterSetting setting = ResolveSetting(plugin.description(), s);
    frameSession.apply(setting);
    referenceSession.apply(setting);
  }

  // Both draw from the same input picture, the size of the frame, as a host would hand it.
  BuiltInFigure source(width, height);
  Image figure;
  std::vector<float> error, previous;
  double psnrSum = 0.0, offSum = 0.0, crawlSum = 0.0, worstPsnr = 1e9, worstOff = 0.0;
  int compared = 0, crawls = 0;
  for (int f = 0; f < o.frames; ++f) {
    if (o.builtInFigure) source.render(f, &figure);
    const Image& input = o.builtInFigure ? figure : still;
    frameSession.renderFrame(input);
    referenceSession.renderFrame(input);
    if (f < o.from || (o.frames - 1 - f) % o.every != 0) continue;
    const Image frame = frameSession.readOutput();
    const std::vector<float> reference = BlockMeans(referenceSession.readOutput(), k, width, height);
    const FrameQuality q = Measure(frame, reference, &error);
    psnrSum += q.psnr;
    offSum += q.offShare;
    worstPsnr = std::min(worstPsnr, q.psnr);
    worstOff = std::max(worstOff, q.offShare);
    ++compared;
    if (!previous.empty()) {
      crawlSum += Crawl(error, previous);
      ++crawls;
    }
    previous.swap(error);
    if (o.frames > 1)
      std::fprintf(stderr, "frame %d: %.2f dB, %.3f%% off by more than %g/255\n", f, q.psnr, q.offShare, kOffStep);
    if (o.outGiven && f == o.frames - 1) {
      std::filesystem::create_directories(o.out);
      WriteOverBlack(frame, o.out, "frame", f);
      WriteOverBlack(Rounded(reference, width, height), o.out, "ideal", f);
    }
  }
  frameSession.release();
  referenceSession.release();
  if (compared == 0) throw cli::UsageError("--from " + std::to_string(o.from) + " leaves none of the " +
                                           std::to_string(o.frames) + " frames to compare");

  std::printf("quality %dx%d against the %dx%d block means of %dx%d, %d frame(s) compared: "
              "PSNR %.2f dB (worst %.2f dB), pixels off by more than %g/255 %.3f%% (worst %.3f%%)",
              width, height, k, k, width * k, height * k, compared, psnrSum / compared, worstPsnr, kOffStep,
              offSum / compared, worstOff);
  if (crawls > 0) std::printf(", crawl %.3f/255", crawlSum / crawls);
  std::printf("\n");
  return 0;
}

}  // namespace quorhost::tool
