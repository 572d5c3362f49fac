#include "plugin/Wexa_Plixet.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

#include "QuorVersion.h"
#include "quorplugin_data.h"
#include "quorplugin_glsl.h"

namespace {

const char* const kPluginName = "Quor Plixet";

CFFGLPlugin* CreateWexaPlixet() { return new Wexa_Plixet(); }

}  // namespace

Wexa_Plixet::Wexa_Plixet() {
  SetPluginName(kPluginName);
  SetReliefParam("Volume_3D");
  quor::EffectOptions options;
  options.UseParams(quor::kPlixetLayout);
  options.make3D = true;
  options.defaultMaterial = 0;
  options.maskPreset = quor::MaskPreset::PersonAlpha;
  BuildEffect(quor::glsl::wexa_glsl, options);
  mode_ = GetParam("Mode").get();
  count_ = GetParam("Count").get();
}

Wexa_Plixet::~Wexa_Plixet() = default;

float Wexa_Plixet::inputReach(const quor::FrameState& frame, int width, int height) const {
  return quor::PlixetInputReach(quor::ParamOr(mode_, 0.f), quor::ParamOr(count_, 9.f), width, height,
                                frame.inputWidth, frame.inputHeight);
}

namespace quor {

namespace {

ffgl::PluginRegistration MakeRegistration() {
  ffgl::PluginRegistration r{};
  r.factory = &CreateWexaPlixet;
  const char id[4] = {'K', 'X', '2', '7'};
  std::copy(std::begin(id), std::end(id), std::begin(r.uniqueId));
  r.name = kPluginName;
  r.type = ffgl::FF_EFFECT;
  r.apiMajor = 2;
  r.apiMinor = 1;
  // A host shows major.minor; the patch number reaches only the package and the DLL's resource.
  r.pluginMajor = version::kMajor;
  r.pluginMinor = version::kMinor;
  r.description = "";
  r.about = "";
  r.thumbnailPng = quor::data::thumbnail_png;
  r.thumbnailPngSize = quor::data::thumbnail_png_size;
  return r;
}

}  // namespace

// The wall's layout as wexa.glsl draws it: a screen takes 0.68 x 0.78 of its cabinet's half
// size, and the smallest cabinet on a wall is 0.8 of its cell. The barrel bends the
// picture's corners to up to 1.25 times the middle's footprint; there the program reads the
// level the middle asks for, four reads of it still spread over the whole pixel.
float PlixetInputReach(float mode, float count, int width, int height, int inputWidth, int inputHeight) {
  if (!std::isfinite(mode) || !std::isfinite(count)) return std::numeric_limits<float>::infinity();
  if (width <= 0 || height <= 0 || inputWidth <= 0 || inputHeight <= 0) return 0.f;
  const double aspect = static_cast<double>(width) / height;
  double halfX = 0.42, halfY = 0.34;
  if (std::floor(mode + 0.5) != 0.0) {
    const double n = std::floor(static_cast<double>(count) + 0.5);
    if (n < 1.0) return 0.f;
    const double cols = std::max(std::ceil(std::sqrt(n * aspect) - 1e-3), 1.0);
    const double rows = std::ceil(n / cols);
    halfX = aspect / cols * 0.5 * 0.8;
    halfY = 1.0 / rows * 0.5 * 0.8;
  }
  const double alongX = 0.5 * inputWidth / (halfX * 0.68 * height);
  const double alongY = 0.5 * inputHeight / (halfY * 0.78 * height);
  return static_cast<float>(std::sqrt(alongX * alongY));
}

const ffgl::PluginRegistration& PlixetRegistration() {
  static const ffgl::PluginRegistration registration = MakeRegistration();
  return registration;
}

}  // namespace quor
