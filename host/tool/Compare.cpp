// quor-host compare: where two plug-ins' pictures of the same frames part.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "host/cli/StartGL.h"
#include "host/lib/BuiltInFigure.h"
#include "host/lib/HostSession.h"
#include "host/lib/ImageIO.h"
#include "host/lib/LoadedPlugin.h"
#include "host/lib/ParameterSetting.h"
#include "host/tool/Commands.h"

namespace quorhost::tool {
namespace {

// Where two renderings of the same frames part: the largest channel difference over
// all frames, and how many pixels differ at all. A viewer sees neither a pixel that is off
// by a step or two nor a handful that are off by more: per frame, the share of pixels off by
// more than kVisibleStep in some channel and the mean difference of all channels are what
// the worst frame is judged by.
constexpr int kVisibleStep = 2;

struct FrameComparison {
  int largest = 0;
  int worstFrame = -1, worstX = 0, worstY = 0, worstChannel = 0;
  int worstA = 0, worstB = 0;
  std::uint64_t pixels = 0, differing = 0;
  int framesDiffering = 0, framesCompared = 0;
  double worstOverShare = 0.0, worstMean = 0.0;  // the largest of any frame, in % and 1/255 steps
  int worstOverFrame = -1, worstMeanFrame = -1;
};

// Returns whether this frame holds a new largest difference.
bool CompareFrame(const Image& a, const Image& b, int frame, FrameComparison* c) {
  bool newWorst = false, any = false;
  std::uint64_t over = 0, sum = 0;
  for (int y = 0; y < a.height; ++y) {
    for (int x = 0; x < a.width; ++x) {
      const std::uint8_t* pa = a.pixel(x, y);
      const std::uint8_t* pb = b.pixel(x, y);
      int most = 0;
      for (int k = 0; k < 4; ++k) {
        const int d = std::abs(static_cast<int>(pa[k]) - static_cast<int>(pb[k]));
        sum += static_cast<std::uint64_t>(d);
        most = std::max(most, d);
        if (d > c->largest) {
          c->largest = d;
          c->worstFrame = frame;
          c->worstX = x;
          c->worstY = y;
          c->worstChannel = k;
          c->worstA = pa[k];
          c->worstB = pb[k];
          newWorst = true;
        }
      }
      c->differing += most > 0 ? 1 : 0;
      over += most > kVisibleStep ? 1 : 0;
      any = any || most > 0;
    }
  }
  const std::uint64_t pixels = static_cast<std::uint64_t>(a.width) * static_cast<std::uint64_t>(a.height);
  c->pixels += pixels;
  c->framesDiffering += any ? 1 : 0;
  ++c->framesCompared;
  if (pixels > 0) {
    const double overShare = 100.0 * static_cast<double>(over) / static_cast<double>(pixels);
    const double mean = static_cast<double>(sum) / static_cast<double>(pixels * 4);
    if (c->worstOverFrame < 0 || overShare > c->worstOverShare) {
      c->worstOverShare = overShare;
      c->worstOverFrame = frame;
    }
    if (c->worstMeanFrame < 0 || mean > c->worstMean) {
      c->worstMean = mean;
      c->worstMeanFrame = frame;
    }
  }
  return newWorst;
}

}  // namespace

int Compare(const Options& o) {
  auto context = cli::StartGL();
  LoadedPlugin pluginA(o.plugins[0]);
  LoadedPlugin pluginB(o.plugins[1]);
  std::vector<std::unique_ptr<HostSession>> sessions;
  for (const LoadedPlugin* p : {&pluginA, &pluginB}) {
    sessions.push_back(std::make_unique<HostSession>(*p, o.width, o.height));
    for (const std::string& s : o.sets) sessions.back()->apply(ResolveSetting(p->description(), s));
  }
  BuiltInFigure source(o.width, o.height);
  Image input, worstA, worstB;
  FrameComparison c;
  for (int f = 0; f < o.frames; ++f) {
    source.render(f, &input);
    sessions[0]->renderFrame(input);
    sessions[1]->renderFrame(input);
    // Every K-th frame is compared, counted from the last, so the last frame always is.
    if ((o.frames - 1 - f) % o.every != 0) continue;
    Image a = sessions[0]->readOutput();
    Image b = sessions[1]->readOutput();
    if (CompareFrame(a, b, f, &c) && o.outGiven) {
      worstA = std::move(a);
      worstB = std::move(b);
    }
    if ((f + 1) % 30 == 0 && f + 1 < o.frames) std::fprintf(stderr, "compared %d/%d frames\n", f + 1, o.frames);
  }
  for (auto& s : sessions) s->release();

  const double share = c.pixels > 0 ? 100.0 * static_cast<double>(c.differing) / static_cast<double>(c.pixels) : 0.0;
  std::printf("compare %dx%d, %d frames: largest difference %d/255, differing pixels %.4f%% (%llu of %llu), "
              "frames differing %d/%d, worst frame over %d/255 %.4f%% (frame %d), worst frame mean %.4f/255 "
              "(frame %d)\n",
              o.width, o.height, o.frames, c.largest, share, static_cast<unsigned long long>(c.differing),
              static_cast<unsigned long long>(c.pixels), c.framesDiffering, c.framesCompared, kVisibleStep,
              c.worstOverShare, c.worstOverFrame, c.worstMean, c.worstMeanFrame);
  if (c.largest > 0) {
    static const char kChannels[] = "rgba";
    // Reported top-down, as image viewers count rows.
    std::printf("  largest at frame %d, pixel (%d, %d) from the top left, channel %c: %d against %d\n",
                c.worstFrame, c.worstX, o.height - 1 - c.worstY, kChannels[c.worstChannel], c.worstA, c.worstB);
    if (o.outGiven) {
      std::filesystem::create_directories(o.out);
      char name[64];
      for (int k = 0; k < 2; ++k) {
        Image& img = k == 0 ? worstA : worstB;
        CompositeOverBlack(&img);
        std::snprintf(name, sizeof name, "%c_%05d.png", k == 0 ? 'a' : 'b', c.worstFrame);
        const std::string path = (std::filesystem::path(o.out) / name).string();
        WritePng(path, img);
        std::printf("  wrote %s\n", path.c_str());
      }
    }
  }
  return 0;
}

}  // namespace quorhost::tool
