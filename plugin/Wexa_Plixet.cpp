#include "plugin/Wexa_Plixet.h"

#include "quorplugin_data.h"
#include "quorplugin_glsl.h"

namespace {

const char* const kPluginName = "Quor Plixet";

CFFGLPlugin* CreateWexaPlixet() { return new Wexa_Plixet(); }

}  // namespace

Wexa_Plixet::Wexa_Plixet() {
  SetPluginName(kPluginName);
  AddOption("Mode", {"Single", "Wall"}, 0);
  AddRange("Count", 9.f, 2.f, 16.f);
  AddRange("Bezel", 0.5f, 0.f, 1.f);
  AddRange("Scan", 0.5f, 0.f, 1.f);
  AddRange("Tint", 0.2f, 0.f, 1.f);
  AddRange("Background", 0.f, 0.f, 1.f);
  AddRange("Volume_3D", 0.f, 0.f, 1.f);
  AddRange("Mix", 1.f, 0.f, 1.f);
  for (unsigned i = 0; i < GetNumParams(); ++i) GetParamAt(i)->SetGroup("Television");
  SetReliefParam("Volume_3D");
  BuildEffect(quor::glsl::wexa_glsl, 1, 0, 0);
}

Wexa_Plixet::~Wexa_Plixet() = default;

namespace quor {

const ffgl::PluginRegistration& PlixetRegistration() {
  static const ffgl::PluginRegistration registration{
      &CreateWexaPlixet, {'K', 'X', '2', '7'}, kPluginName, ffgl::FF_EFFECT, 2, 1, 1, 0, "", "",
      quor::data::thumbnail_png, quor::data::thumbnail_png_size};
  return registration;
}

}  // namespace quor
