// What a plug-in does inside one PROCESS_OPENGL call, counted from outside:
// heap allocations (global operator new, replaced in this executable), shader
// compiles, program links, uniform-location lookups and GL calls.
//
// GL calls are counted two ways. Functions GLEW loads are reached through
// GLEW's function-pointer globals, which the host and the plug-in share (one
// libGLEW), so swapping a pointer counts the plug-in's calls. GL 1.1 functions
// are plain exported symbols of libGL; this executable defines the common ones
// itself and exports them, so the plug-in's references bind here first and are
// forwarded to the next definition (RTLD_NEXT).
#pragma once

#include <cstdint>

namespace quorhost {
namespace tool {

struct CallCounts {
  std::uint64_t allocations = 0;
  std::uint64_t compiles = 0;
  std::uint64_t links = 0;
  std::uint64_t uniformLookups = 0;
  std::uint64_t textures = 0;   // texture storage made: glTexImage2D and glTexStorage2D
  // Draws with a program never drawn with before in this process (a program deleted and its
  // name made again starts over): where drivers generate a program's machine code.
  std::uint64_t firstDraws = 0;
  std::uint64_t glewCalls = 0;  // through the wrapped GLEW pointers (compiles, links, lookups included)
  std::uint64_t gl11Calls = 0;  // through the exported GL 1.1 definitions
};

class CallCounters {
 public:
  // Wraps the GLEW pointers; it is harmless to repeat. A plug-in's own glewInit
  // (usually inside its first INSTANTIATE_GL) would reset them: glewInit is
  // interposed too and wraps them again before it returns, so the compiles of
  // that same call are counted.
  static void Install();
  static void Uninstall();
  // Whether the plug-in's GL 1.1 calls really reach this executable's
  // definitions (symbol lookup finds them before libGL's).
  static bool Gl11Interposed();

  // Counting happens only between Start and Stop, around the plug-in call.
  static void Start();
  static CallCounts Stop();
};

}  // namespace tool
}  // namespace quorhost
