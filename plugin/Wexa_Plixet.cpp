#include "plugin/Wexa_Plixet.h"

#include <algorithm>
#include <iterator>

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
}

Wexa_Plixet::~Wexa_Plixet() = default;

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

const ffgl::PluginRegistration& PlixetRegistration() {
  static const ffgl::PluginRegistration registration = MakeRegistration();
  return registration;
}

}  // namespace quor
