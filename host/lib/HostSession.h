// One plug-in instance driven frame by frame the way an FFGL 2 host does it:
// the host's frame buffer and input texture, host info, beat and time before
// every frame, and optionally the GL state check after every call. With host habits it
// hands every call a state other than GL's default and expects that state back.
#pragma once

#include <memory>

#include "host/lib/DriverLock.h"
#include "host/lib/FFGLInstance.h"
#include "host/lib/GLStateCheck.h"
#include "host/lib/HostFramebuffer.h"
#include "host/lib/HostHabits.h"
#include "host/lib/Image.h"
#include "host/lib/InputTexture.h"
#include "host/lib/LoadedPlugin.h"
#include "host/lib/ParameterSetting.h"

namespace quorhost {

class HostSession {
 public:
  static constexpr double kFrameSeconds = 1.0 / 60.0;
  static constexpr float kBpm = 120.0f;
  static constexpr float kBeatsPerBar = 4.0f;
  // The unit of the SET_TIME value. FFGL leaves it open; the main commercial host sends
  // milliseconds, others seconds.
  enum class TimeUnit { Seconds, Milliseconds };

  // Needs a current context (the instance lives on it). Binds the host frame
  // buffer, INSTANTIATE_GL, then SET_HOSTINFO, SET_BEATINFO and SET_TIME (0 s).
  // With checkState, every call is followed by GLStateCheck and a violation
  // throws HostError listing it. With habits (which must outlive the session), they are
  // put in place before every plug-in call and undone after it.
  HostSession(const LoadedPlugin& plugin, int width, int height, bool checkState = false,
              HostHabits* habits = nullptr);
  ~HostSession();  // deinstantiates; the same context must be current

  HostSession(const HostSession&) = delete;
  HostSession& operator=(const HostSession&) = delete;

  void apply(const ParameterSetting& setting);  // SET_PARAMETER
  // From the next frame on (the first frame's time, 0, reads the same in both).
  void setTimeUnit(TimeUnit unit) { timeUnit_ = unit; }

  // The host clock: frame N gets host time N x frameSeconds, and beat and bar
  // phase follow that time at bpm. Sends the clock of the next frame now.
  void setClock(double frameSeconds, float bpm);

  // Uploads the premultiplied input, sends the frame's time and beat, binds and
  // clears the host frame buffer. Then process() calls PROCESS_OPENGL only, so
  // a benchmark can time exactly the plug-in's share.
  void prepareFrame(const Image& premultipliedInput);
  // The same for a picture the caller has drawn into the input texture itself:
  // inputFor(width, height) gives the texture (remade when the size changes).
  const InputTexture& inputFor(int width, int height);
  void prepareFrame();
  void process();
  void renderFrame(const Image& premultipliedInput) {
    prepareFrame(premultipliedInput);
    process();
  }

  // The last frame, premultiplied, rows bottom-up.
  Image readOutput() const;
  // New host frame buffer at the new size, then RESIZE.
  void resize(int width, int height);
  // DEINSTANTIATE_GL now (checked), instead of in the destructor.
  void release();

  int frameIndex() const { return frame_; }  // the next frame to render
  double frameTime() const { return frame_ * frameSeconds_; }
  const HostFramebuffer& target() const { return target_; }
  const InputTexture& input() const { return input_; }
  FFGLInstance& instance() { return instance_; }
  const LoadedPlugin& plugin() const { return *plugin_; }

 private:
  void prepareFrameLocked();
  void remakeInputFor(int width, int height);  // under the driver lock, held alone
  void handOver();  // before every plug-in call
  void check(const char* after);
  void sendClock();

  // Held alone while the session is made and while it is destroyed: declared first, so that
  // it is taken before the members below are made and let go after they are destroyed.
  ExclusiveGLWork makingOrDestroying_;
  const LoadedPlugin* plugin_;
  bool checkState_;
  HostHabits* habits_;
  // What the last call was handed, when that was not the default state.
  GLStateCheck handedOver_{0, 0, 0, 0, 0, 0};
  bool habitsInPlace_ = false;
  HostFramebuffer target_;
  InputTexture input_;
  FFGLInstance instance_;
  std::vector<FFGLTextureStruct> inputs_;
  int frame_ = 0;
  TimeUnit timeUnit_ = TimeUnit::Seconds;
  double frameSeconds_ = kFrameSeconds;
  float bpm_ = kBpm;
};

}  // namespace quorhost
