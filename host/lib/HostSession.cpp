/*
 * Drives one plug-in instance through its GL calls, bracketing them with handOver() and check():
 * the first puts the host habits in place and records the resulting state, the second compares the
 * state afterwards and undoes the habits. A frame is prepareFrame() and then process(), which
 * reads the inputs_ and the cleared target_ left by the former and advances frame_. That counter
 * sets the host time sendClock() sends. The public methods that touch GL take the driver lock,
 * shared or exclusive, and the private helpers rely on it being held.
 */
#include "host/lib/HostSession.h"

#include <algorithm>
#include <cmath>

#include "host/lib/HostError.h"

namespace quorhost {

HostSession::HostSession(const LoadedPlugin& plugin, int width, int height, bool checkState, HostHabits* habits)
    : plugin_(&plugin), checkState_(checkState), habits_(habits), target_(width, height) {
  target_.clear();
  // Checked before the first plug-in call, so a state that is already wrong is reported as the
  // host's own.
  check("creating the host frame buffer (host fault)");
  handOver();
  instance_ = FFGLInstance(plugin.library(), target_.viewport());
  check("INSTANTIATE_GL (18)");
  handOver();
  instance_.setHostInfo("quor-host", "1.0");
  check("SET_HOSTINFO (39)");
  sendClock();
  // Let go here because the methods called next take the driver lock themselves.
  makingOrDestroying_.unlock();
}

HostSession::~HostSession() { makingOrDestroying_.lock(); }

void HostSession::handOver() {
  if (habits_ == nullptr) return;
  habits_->apply();
  habitsInPlace_ = true;
  if (checkState_) handedOver_ = GLStateCheck::Capture();
}

void HostSession::check(const char* after) {
  std::vector<std::string> violations;
  // Without habits in place the expected state is derived from target_; with them it is the
  // capture made in handOver().
  if (checkState_) violations = (habitsInPlace_ ? handedOver_ : GLStateCheck::For(target_)).violations();
  // Undone before the throw below, so a violation does not leave the habits in place for whoever
  // catches it.
  if (habitsInPlace_) habits_->undo();
  habitsInPlace_ = false;
  if (!violations.empty())
    throw HostError("GL state check after " + std::string(after) + " (plug-in \"" + plugin_->library().path() +
                    "\", frame " + std::to_string(frame_) + (habits_ != nullptr ? ", host habits: " + habits_->describe() : "") +
                    "):\n" + GLStateCheck::Describe(violations));
}

void HostSession::sendClock() {
  const double t = frameTime();
  const double bars = t * bpm_ / 60.0 / kBeatsPerBar;
  handOver();
  // Only the fraction of the bar count is sent: frame 150 at 1/60 s and 120 bpm is 2.5 s, or 1.25
  // bars, so the phase is 0.25.
  instance_.setBeatInfo(bpm_, static_cast<float>(bars - std::floor(bars)));
  check("SET_BEATINFO (38)");
  // A host sends time only to a plug-in that asks for it (cap 5).
  if (plugin_->description().wantsTime) {
    handOver();
    instance_.setTime(timeUnit_ == TimeUnit::Milliseconds ? t * 1000.0 : t);
    check("SET_TIME (20)");
  }
}

void HostSession::setClock(double frameSeconds, float bpm) {
  const SharedGLWork work;
  frameSeconds_ = frameSeconds;
  bpm_ = bpm;
  sendClock();  // the first frame does not send it again
}

void HostSession::apply(const ParameterSetting& setting) {
  const SharedGLWork work;
  handOver();
  instance_.setParameter(setting);
  check("SET_PARAMETER (8)");
}

void HostSession::remakeInputFor(int width, int height) {
  // A default-made input_ has handle 0. If the new size is refused, the constructor throws before
  // the assignment and the old texture stays.
  if (input_.handle() == 0 || input_.width() != width || input_.height() != height)
    input_ = InputTexture(width, height);
}

const InputTexture& HostSession::inputFor(int width, int height) {
  const ExclusiveGLWork work;
  remakeInputFor(width, height);
  return input_;
}

void HostSession::prepareFrame(const Image& premultipliedInput) {
  const ExclusiveGLWork work;  // an upload
  remakeInputFor(premultipliedInput.width, premultipliedInput.height);
  input_.upload(premultipliedInput);
  prepareFrameLocked();
}

void HostSession::prepareFrame() {
  const SharedGLWork work;
  prepareFrameLocked();
}

void HostSession::prepareFrameLocked() {
  // Effects take one input and mixers two; sources none. Every slot gets the same picture.
  const PluginDescription& d = plugin_->description();
  // At least minInputs, and one for anything but a source as long as maxInputs allows it: an
  // effect reporting 0 to 1 gets 1, a mixer reporting 2 to 2 gets 2. A maximum below the minimum
  // is raised to it.
  const FFUInt32 count = std::min<FFUInt32>(std::max<FFUInt32>(d.minInputs, d.type == ffgl::FF_SOURCE ? 0u : 1u),
                                            std::max<FFUInt32>(d.maxInputs, d.minInputs));
  inputs_.assign(count, input_.ffgl());
  // Frame 0 already had its clock from the constructor or setClock().
  if (frame_ > 0) sendClock();
  target_.clear();
}

void HostSession::process() {
  const SharedGLWork work;
  handOver();
  instance_.process(inputs_, target_.framebuffer());
  check("PROCESS_OPENGL (17)");
  // Not reached when the check throws, so the message names the frame being rendered.
  ++frame_;
}

Image HostSession::readOutput() const {
  const ExclusiveGLWork work;  // a read-back
  return target_.readRGBA8();
}

void HostSession::resize(int width, int height) {
  const ExclusiveGLWork work;
  target_ = HostFramebuffer(width, height);
  target_.clear();
  handOver();
  instance_.resize(target_.viewport());
  check("RESIZE (23)");
}

void HostSession::release() {
  const ExclusiveGLWork work;
  // Other work may have bound another frame buffer since the last frame, and without habits the
  // check expects a state derived from target_.
  target_.bind();
  handOver();
  instance_.release();
  check("DEINSTANTIATE_GL (19)");
}

}  // namespace quorhost
