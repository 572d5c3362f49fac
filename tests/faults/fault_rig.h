// A host for the fault walk: the plug-in loaded once and driven through plugMain with one GL
// call refused. One run makes an instance, sets the route's parameters, draws a few frames of
// a still picture into a host frame buffer cleared to a marker before each, and releases the
// instance. What a host would see go wrong is written down, not asserted at once, so that a
// walk over every call can list all of it.
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "host/lib/LoadedPlugin.h"
#include "host/lib/Image.h"
#include "tests/faults/fault_control.h"

namespace faulttest {

// A wide, low picture: the analysis fields are 480 texels across whatever the output, and
// their height follows its aspect (48 rows here), so they cost what the output does.
constexpr int kWidth = 160;
constexpr int kHeight = 16;
// Another aspect: the field height changes (to 64 rows), so every analysis target is made again.
constexpr int kResizedWidth = 120;
constexpr int kResizeFrame = 2;
// The frames whose GL calls are refused in turn, then frames without refusals to recover in.
constexpr int kWalkedFrames = 7;
constexpr int kFrames = 11;

struct Route {
  const char* name;
  std::vector<const char*> settings;  // as quor-host takes them, "Material=Solid"
  bool resize = false;                // the host's viewport changes before frame kResizeFrame
};
inline void PrintTo(const Route& route, std::ostream* out) { *out << route.name; }

struct Drawn {
  bool success = false;
  quorhost::Image picture;  // read back after a success
};

struct Outcome {
  unsigned long instantiationCalls = 0;  // counted calls while the instance was made
  unsigned long walkedCalls = 0;         // ... and until the walked frames were drawn
  bool instantiationRefused = false;
  std::vector<Drawn> frames;
  std::vector<std::string> faults;  // what the host saw go wrong, one line each
};

class FaultHost {
 public:
  // The plug-in under test ($QUOR_PLUGIN), loaded and discovered once per process; needs the
  // shared test context current.
  static FaultHost& Get();

  // One run with the `failAt`-th counted call refused (0: a clean run). Starts and ends with
  // no instance alive, so the program cache is empty and every compile really happens.
  Outcome Drive(const Route& route, unsigned long failAt);
  const FaultControl& Control() const { return *control_; }
  const quorhost::PluginLibrary& Library() const { return plugin_->library(); }

 private:
  FaultHost();
  std::unique_ptr<quorhost::LoadedPlugin> plugin_;
  std::unique_ptr<FaultControl> control_;
};

// "glTexImage2D 64x36 GL_RGBA8 at ffgl/FrameBuffer.cpp:30".
std::string Describe(const QuorGLFaultCall& call);

// Pixels whose colour exceeds their alpha: no premultiplied picture holds one, and the
// marker a frame starts from is one.
int NotPremultiplied(const quorhost::Image& picture);

}  // namespace faulttest
