/*
 * Runs a plug-in through a whole host session while one chosen GL call is refused, and gathers
 * what went wrong as text. Drive makes the host's objects, takes a census, arms the injector, then
 * instantiates, sets parameters, draws the frames and deinstantiates. After the instantiation,
 * resize, draw and deinstantiation calls it audits GL state and pending errors. The census is
 * compared after a refused instantiation and at the end, so leaked objects show. A refusal by the
 * plug-in can be a valid outcome; broken state, leaks and false success are recorded as faults.
 */
#include "tests/faults/fault_rig.h"

#include <GL/glew.h>

#include <cstdint>
#include <cstring>
#include <sstream>

#include "host/lib/GLStateCheck.h"
#include "host/lib/HostFramebuffer.h"
#include "host/lib/InputTexture.h"
#include "host/lib/ParameterSetting.h"
#include "host/lib/PluginLibrary.h"
#include "tests/support/GLCensus.h"
#include "tests/support/GLTestContext.h"

namespace faulttest {
namespace {

using quorhost::Image;
using quorhost::PluginLibrary;

// Each host frame starts from this colour: its colour is above its alpha, so a pixel that
// still holds it after a successful frame was never drawn.
constexpr float kMarker[4] = {1.f, 0.f, 1.f, 0.5f};

// A figure that stands still (an opaque, striped oval over a transparent background): the
// analysis history settles within its warm-up, so a recovered instance and a fresh one
// draw the same picture.
Image StillFigure(int w, int h) {
  Image image(w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // Distances are scaled by the half axes, 18% of the width and 38% of the height, so a sum of
      // squares above 1 lies outside the oval; those pixels are skipped.
      const float dx = (static_cast<float>(x) + 0.5f - 0.5f * static_cast<float>(w)) / (0.18f * static_cast<float>(w));
      const float dy = (static_cast<float>(y) + 0.5f - 0.5f * static_cast<float>(h)) / (0.38f * static_cast<float>(h));
      if (dx * dx + dy * dy > 1.f) continue;
      const bool stripe = (x / 3) % 2 == 0;
      std::uint8_t* p = image.pixel(x, y);
      p[0] = stripe ? 220 : 60;
      p[1] = stripe ? 140 : 120;
      p[2] = stripe ? 60 : 220;
      p[3] = 255;
    }
  }
  return image;
}

const char* FormatName(unsigned format) {
  switch (format) {
    case GL_RGBA8: return "GL_RGBA8";
    case GL_RGBA16F: return "GL_RGBA16F";
    case GL_RGBA32F: return "GL_RGBA32F";
    default: return "";
  }
}

// Copies the bits without converting the value: 1.0f becomes 0x3F800000, which is how a float
// travels in the integer member of the parameter union.
FFUInt32 FloatBits(float value) {
  FFUInt32 bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

}  // namespace

std::string Describe(const QuorGLFaultCall& call) {
  std::ostringstream s;
  s << call.call;
  if (std::strcmp(call.call, "glBufferData") == 0) s << " " << call.width << " bytes";
  // A format of 0 means the call has no size and format to show.
  if (call.format != 0) s << " " << call.width << "x" << call.height << " " << FormatName(call.format);
  // The file as the compiler was given it: keep the part from the project's folders on.
  std::string file = call.file != nullptr ? call.file : "?";
  // The first folder in this list that occurs decides the cut, at its last occurrence:
  // "/x/ffgl/a/plugin/b.cpp" becomes "ffgl/a/plugin/b.cpp".
  for (const char* folder : {"/ffgl/", "/framework/", "/analysis/", "/debris/", "/diagnostics/", "/plugin/"}) {
    const std::size_t at = file.rfind(folder);
    if (at != std::string::npos) {
      file = file.substr(at + 1);
      break;
    }
  }
  s << " at " << file << ":" << call.line;
  return s.str();
}

// Counts pixels with a colour above their alpha, which premultiplied data cannot have. An
// untouched marker pixel counts, since its red and blue are full at half alpha.
int NotPremultiplied(const Image& picture) {
  int count = 0;
  for (std::size_t i = 0; i + 3 < picture.rgba.size(); i += 4) {
    const std::uint8_t a = picture.rgba[i + 3];
    if (picture.rgba[i] > a || picture.rgba[i + 1] > a || picture.rgba[i + 2] > a) ++count;
  }
  return count;
}

FaultHost& FaultHost::Get() {
  static FaultHost* host = new FaultHost();  // lives as long as the process, like the context
  return *host;
}

FaultHost::FaultHost() {
  // The order matters: the context comes before the plug-in, and the plug-in must be loaded before
  // FaultControl, which throws if the library is not in the process yet.
  quortest::GLTestContext::Get();
  plugin_ = std::make_unique<quorhost::LoadedPlugin>(quortest::GLTestContext::PluginPath());
  control_ = std::make_unique<FaultControl>(plugin_->library().path());
}

Outcome FaultHost::Drive(const Route& route, unsigned long failAt) {
  Outcome run;
  const PluginLibrary& library = plugin_->library();
  // Everything of the host's is made before the census, so that what it finds added at the
  // end is the plug-in's.
  quorhost::HostFramebuffer host(kWidth, kHeight);
  quorhost::HostFramebuffer resized(kResizedWidth, kHeight);
  quorhost::InputTexture input(kWidth, kHeight);
  input.upload(StillFigure(kWidth, kHeight));
  FFGLTextureStruct texture = input.ffgl();
  FFGLTextureStruct* inputs[1] = {&texture};
  const quortest::GLCensus before = quortest::GLCensus::Take();

  const quorhost::HostFramebuffer* target = &host;
  quorhost::GLStateCheck check = quorhost::GLStateCheck::For(host);
  // Captures by reference, so once a resize has replaced `check`, later audits compare against the
  // new target.
  auto audit = [&](const std::string& after) {
    for (const std::string& v : check.violations()) run.faults.push_back(after + ": " + v);
    if (control_->Pending()) run.faults.push_back(after + ": an injected GL_OUT_OF_MEMORY is left for the host");
  };

  // Arming restarts the count, so the numbers below include the first instantiation. With failAt 0
  // nothing is refused and the run only counts.
  control_->Arm(failAt);
  host.bind();
  FFGLViewportStruct viewport = host.viewport();
  FFMixed made = library.callPointer(ffgl::FF_INSTANTIATE_GL, &viewport);
  audit("INSTANTIATE_GL");
  run.instantiationCalls = control_->Count();
  if (PluginLibrary::FailedPointer(made)) {
    // Being refused is allowed here, but a refused instance must leave no GL objects, as the host
    // has no id with which to free them.
    run.instantiationRefused = true;
    const std::string left = quortest::GLCensus::Take().Added(before);
    if (!left.empty()) run.faults.push_back("a refused INSTANTIATE_GL left behind:\n" + left);
    // The host tries again; the driver has stopped refusing.
    host.bind();
    made = library.callPointer(ffgl::FF_INSTANTIATE_GL, &viewport);
    audit("INSTANTIATE_GL again");
    if (PluginLibrary::FailedPointer(made)) {
      run.faults.push_back("INSTANTIATE_GL is still refused once the driver takes every call again");
      return run;
    }
  }
  const FFInstanceID id = made.PointerValue;
  for (const char* text : route.settings) {
    const quorhost::ParameterSetting setting = quorhost::ResolveSetting(plugin_->description(), text);
    SetParameterStruct set{setting.index, {}};
    set.NewParameterValue.UIntValue = FloatBits(setting.value);
    if (PluginLibrary::Failed(library.callPointer(ffgl::FF_SET_PARAMETER, &set, id))) {
      // The run goes on after a refused setting, so later faults are still found.
      run.faults.push_back(std::string("SET_PARAMETER ") + text + " refused");
    }
  }

  for (int k = 0; k < kFrames; ++k) {
    // Read before this frame starts, so it covers instantiation, settings and the frames before
    // kWalkedFrames.
    if (k == kWalkedFrames) run.walkedCalls = control_->Count();
    const std::string frame = "frame " + std::to_string(k);
    if (route.resize && k == kResizeFrame) {
      // The second target was made before the census, so switching to it does not look like a
      // leak.
      target = &resized;
      check = quorhost::GLStateCheck::For(resized);
      viewport = resized.viewport();
      resized.bind();
      if (PluginLibrary::Failed(library.callPointer(ffgl::FF_RESIZE, &viewport, id))) {
        run.faults.push_back(frame + ": RESIZE refused");
      }
      audit("RESIZE");
    }
    double time = k / 60.0;
    library.callPointer(ffgl::FF_SET_TIME, &time, id);
    SetBeatinfoStruct beat{120.f, 0.f};
    library.callPointer(ffgl::FF_SET_BEATINFO, &beat, id);
    // Clearing before each frame keeps an earlier picture from passing for this one.
    target->clear(kMarker[0], kMarker[1], kMarker[2], kMarker[3]);
    ProcessOpenGLStruct process{1, inputs, target->framebuffer()};
    const FFUInt32 result = library.callPointer(ffgl::FF_PROCESS_OPENGL, &process, id).UIntValue;
    audit(frame);
    Drawn drawn;
    drawn.success = result == ffgl::FF_SUCCESS;
    // FF_FAIL is an accepted answer and just leaves the frame without a picture; anything other
    // than it or success is a fault.
    if (!drawn.success && result != ffgl::FF_FAIL) {
      run.faults.push_back(frame + ": PROCESS_OPENGL answered " + std::to_string(result));
    }
    if (drawn.success) {
      drawn.picture = target->readRGBA8();
      const int bad = NotPremultiplied(drawn.picture);
      if (bad > 0) {
        run.faults.push_back(frame + ": PROCESS_OPENGL answered success, but " + std::to_string(bad) + " of " +
                             std::to_string(drawn.picture.width * drawn.picture.height) +
                             " pixels hold no premultiplied picture (the marker stays where nothing was drawn)");
      }
    }
    // Failed frames are stored too, so the index in `frames` is the frame number.
    run.frames.push_back(std::move(drawn));
  }

  target->bind();
  if (PluginLibrary::Failed(library.callUInt(ffgl::FF_DEINSTANTIATE_GL, 0, id))) {
    run.faults.push_back("DEINSTANTIATE_GL refused");
  }
  audit("DEINSTANTIATE_GL");
  // The host's own objects are still alive here, as they were at the first census, so they cancel
  // out.
  const std::string left = quortest::GLCensus::Take().Added(before);
  if (!left.empty()) run.faults.push_back("left behind after DEINSTANTIATE_GL:\n" + left);
  return run;
}

}  // namespace faulttest
