/*
 * Drives one plug-in instance by turning its methods into calls through a borrowed library, with
 * the instance id passed alongside. A non-null id_ marks a live instance: construction sets it,
 * release and moves clear it, and the calls in between check it first through require. An FF_FAIL
 * answer becomes a HostError that names the call, except in getParameter and tryProcess, which
 * hand back what the plug-in answered.
 */
#include "host/lib/FFGLInstance.h"

#include <cstdio>
#include <cstring>
#include <sstream>

#include "host/lib/HostError.h"

namespace quorhost {
namespace {

using namespace ffgl;

// Copies the bit pattern instead of converting the number, so 1.0f becomes 0x3F800000. memcpy does
// this without breaking the aliasing rules.
FFUInt32 Bits(float v) {
  FFUInt32 bits;
  std::memcpy(&bits, &v, sizeof bits);
  return bits;
}

// Gives for example "0,0 1920x1080" for the error messages.
std::string ViewportText(const FFGLViewportStruct& v) {
  std::ostringstream s;
  s << v.x << "," << v.y << " " << v.width << "x" << v.height;
  return s.str();
}

}  // namespace

FFGLInstance::FFGLInstance(const PluginLibrary& library, const FFGLViewportStruct& viewport) : library_(&library) {
  FFGLViewportStruct v = viewport;
  const FFMixed r = library.callPointer(FF_INSTANTIATE_GL, &v);
  // A throw from a constructor skips the destructor, so a refused instance is never
  // deinstantiated.
  if (PluginLibrary::FailedPointer(r))
    throw HostError("FFGLInstance: INSTANTIATE_GL (18) failed for viewport " + ViewportText(viewport) +
                    " (plug-in \"" + library.path() + "\")");
  id_ = r.PointerValue;
}

FFGLInstance::~FFGLInstance() {
  // Destructors are noexcept by default, so an escaping HostError would end the process; it is
  // printed instead.
  try {
    release();
  } catch (const HostError& e) {
    std::fprintf(stderr, "%s\n", e.what());
  }
}

FFGLInstance::FFGLInstance(FFGLInstance&& other) noexcept
    : library_(other.library_), id_(other.id_), inputs_(std::move(other.inputs_)),
      inputPointers_(std::move(other.inputPointers_)) {
  // With a null id_ the source's destructor does nothing, so the instance is deinstantiated only
  // once.
  other.id_ = nullptr;
}

FFGLInstance& FFGLInstance::operator=(FFGLInstance&& other) noexcept {
  if (this != &other) {
    try {
      // The instance held so far goes first, while library_ still points at the library that made
      // it. release() clears id_ even when it throws, so the takeover below is right either way.
      release();
    } catch (const HostError& e) {
      std::fprintf(stderr, "%s\n", e.what());
    }
    library_ = other.library_;
    id_ = other.id_;
    inputs_ = std::move(other.inputs_);
    inputPointers_ = std::move(other.inputPointers_);
    other.id_ = nullptr;
  }
  return *this;
}

void FFGLInstance::release() {
  if (id_ == nullptr) return;
  FFInstanceID id = id_;
  id_ = nullptr;  // a failed deinstantiate must not be retried on a dead instance
  if (PluginLibrary::Failed(library_->callUInt(FF_DEINSTANTIATE_GL, 0, id)))
    throw HostError("FFGLInstance::release: DEINSTANTIATE_GL (19) answered FF_FAIL");
}

void FFGLInstance::require(const char* function) const {
  if (id_ == nullptr) throw HostError(std::string("FFGLInstance::") + function + ": no live instance");
}

void FFGLInstance::setHostInfo(const std::string& name, const std::string& version) {
  require("setHostInfo");
  // info only borrows the characters of both strings, which stay alive until the call returns.
  SetHostinfoStruct info{name.c_str(), version.c_str()};
  if (PluginLibrary::Failed(library_->callPointer(FF_SET_HOSTINFO, &info, id_)))
    throw HostError("FFGLInstance::setHostInfo: SET_HOSTINFO (39) answered FF_FAIL for \"" + name + "\" " + version);
}

void FFGLInstance::setBeatInfo(float bpm, float barPhase) {
  require("setBeatInfo");
  SetBeatinfoStruct beat{bpm, barPhase};
  if (PluginLibrary::Failed(library_->callPointer(FF_SET_BEATINFO, &beat, id_)))
    throw HostError("FFGLInstance::setBeatInfo: SET_BEATINFO (38) answered FF_FAIL for bpm " + std::to_string(bpm) +
                    ", bar phase " + std::to_string(barPhase));
}

void FFGLInstance::setTime(double value) {
  require("setTime");
  double t = value;
  if (PluginLibrary::Failed(library_->callPointer(FF_SET_TIME, &t, id_)))
    throw HostError("FFGLInstance::setTime: SET_TIME (20) answered FF_FAIL for " + std::to_string(value));
}

void FFGLInstance::setParameter(FFUInt32 index, float value) {
  require("setParameter");
  SetParameterStruct set{};
  set.ParameterNumber = index;
  // FFMixed is a union, so the order matters: clearing the pointer after the next line would wipe
  // the value just written.
  set.NewParameterValue.PointerValue = nullptr;
  set.NewParameterValue.UIntValue = Bits(value);
  if (PluginLibrary::Failed(library_->callPointer(FF_SET_PARAMETER, &set, id_)))
    throw HostError("FFGLInstance::setParameter: SET_PARAMETER (8) answered FF_FAIL for index " +
                    std::to_string(index) + ", value " + std::to_string(value));
}

void FFGLInstance::setParameter(const ParameterSetting& setting) {
  // Numbers go through the float overload, whose message knows only the index, so the setting's
  // name is added on the way out.
  if (!setting.isText) {
    try {
      setParameter(setting.index, setting.value);
    } catch (const HostError& e) {
      throw HostError(std::string(e.what()) + " (" + setting.name + ")");
    }
    return;
  }
  require("setParameter");
  SetParameterStruct set{};
  set.ParameterNumber = setting.index;
  set.NewParameterValue.PointerValue = const_cast<char*>(setting.text.c_str());  // the plug-in copies it
  if (PluginLibrary::Failed(library_->callPointer(FF_SET_PARAMETER, &set, id_)))
    throw HostError("FFGLInstance::setParameter: SET_PARAMETER (8) answered FF_FAIL for " + setting.name +
                    " = \"" + setting.text + "\"");
}

float FFGLInstance::getParameter(FFUInt32 index) const {
  require("getParameter");
  const FFMixed r = library_->callUInt(FF_GET_PARAMETER, index, id_);
  float v;
  // Reverses Bits: the 32 bits of the answer are reread as a float, not converted.
  std::memcpy(&v, &r.UIntValue, sizeof v);
  return v;
}

void FFGLInstance::resize(const FFGLViewportStruct& viewport) {
  require("resize");
  FFGLViewportStruct v = viewport;
  if (PluginLibrary::Failed(library_->callPointer(FF_RESIZE, &v, id_)))
    throw HostError("FFGLInstance::resize: RESIZE (23) answered FF_FAIL for viewport " + ViewportText(viewport));
}

FFResult FFGLInstance::tryProcess(const std::vector<FFGLTextureStruct>& inputs, unsigned hostFbo) {
  require("process");
  // The plug-in takes non-const pointers, so it gets copies of the caller's structs. Their
  // addresses are taken only after assign is done, because growing inputs_ can move its elements
  // and leave earlier pointers dangling.
  inputs_.assign(inputs.begin(), inputs.end());
  inputPointers_.resize(inputs_.size());
  for (size_t i = 0; i < inputs_.size(); ++i) inputPointers_[i] = &inputs_[i];
  ProcessOpenGLStruct frame{};
  frame.numInputTextures = static_cast<FFUInt32>(inputs_.size());
  // Without inputs the plug-in sees a count of 0 and a null array.
  frame.inputTextures = inputPointers_.empty() ? nullptr : inputPointers_.data();
  frame.HostFBO = hostFbo;
  return library_->callPointer(FF_PROCESS_OPENGL, &frame, id_).UIntValue;
}

void FFGLInstance::process(const std::vector<FFGLTextureStruct>& inputs, unsigned hostFbo) {
  // Only FF_FAIL throws; a caller that needs any other result must use tryProcess.
  if (tryProcess(inputs, hostFbo) == FF_FAIL)
    throw HostError("FFGLInstance::process: PROCESS_OPENGL (17) answered FF_FAIL (" + std::to_string(inputs.size()) +
                    " input(s), host FBO " + std::to_string(hostFbo) + ")");
}

}  // namespace quorhost
