// What a test reaches of the "held calls" plug-in besides plugMain: one exported function,
// QuorHeldCalls, answers this table. A test arms a point; the next call of the plug-in that
// reaches it waits there until the test lets it go (or ten seconds pass), so that a host's
// threads can be made to meet inside one call.
#pragma once

namespace quortest {

enum HeldCallPoint : int {
  kHoldNothing = 0,
  kHoldFrame = 1,         // inside PROCESS_OPENGL
  kHoldSetParameter = 2,  // inside SET_PARAMETER, after the value is stored
  kHoldConstruction = 3,  // inside the making of an instance (INSTANTIATE_GL, before its defaults)
};

struct HeldCallsControl {
  void (*arm)(int point);
  // True when a call waits at the armed point within `milliseconds`.
  bool (*waitUntilHeld)(int milliseconds);
  void (*release)();
  // Instances destroyed while one of their own calls was held inside them.
  int (*destroyedInTheirCall)();
  // Instances that never got GL (the library's info instance) destroyed while the making of
  // another one was held: the making reads the info instance's defaults next.
  int (*infoDestroyedWhileMaking)();
  // Frames that read a viewport whose width and height differ: a test that resizes only to
  // squares sees one only when a frame read half of a resize.
  int (*tornViewports)();
};

using HeldCallsEntry = const HeldCallsControl* (*)();
constexpr const char* kHeldCallsEntry = "QuorHeldCalls";

}  // namespace quortest
