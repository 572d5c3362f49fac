// Every GL failure survived: each call of the plug-in that makes something (texture or buffer
// storage, a frame buffer's completeness, a compile, a link) is refused in turn, the way a
// driver out of memory or an updated driver refuses, while an instance is made and draws its
// first frames, in each output route. Whatever is refused, the host sees no crash, no GL
// error and its GL state back; every frame either fails or delivers a premultiplied picture;
// nothing is left once the instance is gone; and after the driver takes every call again
// the instance draws what a fresh instance draws.
//
// QUOR_FAULT_CALLS=FROM-TO limits the walks to those calls (to look at one again).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/faults/fault_rig.h"
#include "tests/support/GLTestContext.h"
#include "tests/support/ImageCompare.h"

namespace faulttest {
namespace {

// A recovered instance and a fresh one draw the same still picture once the analysis fields,
// restarted cold, have settled (within two frames; the last frame comes four frames after the
// last refusal). They agree exactly on this driver; the bound leaves one step of rounding.
constexpr int kRecoveryTolerance = 1;

const Route kDefaults{"defaults", {}};
const Route kMotion{"motion", {"Motion_Mode=Motion"}};
const Route kDebris{"debris", {"Material=Solid", "Debris=1"}};
const Route kScaled{"scaled", {"Render_Scale=75%"}};
const Route kStudio{"studio", {"Studio_3D=1"}};
const Route kResize{"resize", {}, true};
const Route kRoutes[] = {kDefaults, kMotion, kDebris, kScaled, kStudio, kResize};

std::string Join(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += "\n    " + line;
  return out;
}

bool IsProgramCall(const QuorGLFaultCall& call) {
  return std::strcmp(call.call, "glCompileShader") == 0 || std::strcmp(call.call, "glLinkProgram") == 0 ||
         std::strcmp(call.call, "glProgramBinary") == 0;
}

// A run with nothing refused, and the calls it counted.
struct CleanRun {
  Outcome outcome;
  std::vector<QuorGLFaultCall> calls;
};

CleanRun Clean(const Route& route) {
  FaultHost& host = FaultHost::Get();
  CleanRun clean;
  clean.outcome = host.Drive(route, 0);
  for (unsigned long n = 1; n <= clean.outcome.walkedCalls; ++n) {
    QuorGLFaultCall call{};
    if (host.Control().CallAt(n, &call)) clean.calls.push_back(call);
  }
  return clean;
}

// One refusal judged: the run's own findings, then the recovery against the clean run.
struct Verdict {
  std::vector<std::string> faults;
  bool instantiationRefused = false;
  bool featureOff = false;  // a program compiled on first need was refused
  int failedFrames = 0;
  int recoveredBy = -1;  // the first frame from which every frame matches the clean run's
  int lastDifference = 0;  // of the last frame from the clean run's, 0..255
};

// A refused program of a feature compiled on first need (reveal, blit, debris) is not tried
// again until the GL release, so a driver that cannot build it is not asked every frame: the
// instance draws on without the feature, which is back in the next instance.
bool FeatureProgram(unsigned long n, const CleanRun& clean) {
  return n > clean.outcome.instantiationCalls && IsProgramCall(clean.calls[n - 1]);
}

Verdict Judge(const Route& route, unsigned long failAt, const CleanRun& clean) {
  const Outcome run = FaultHost::Get().Drive(route, failAt);
  Verdict v;
  v.faults = run.faults;
  v.instantiationRefused = run.instantiationRefused;
  v.featureOff = FeatureProgram(failAt, clean);
  for (const Drawn& frame : run.frames) v.failedFrames += frame.success ? 0 : 1;
  if (run.frames.size() != static_cast<std::size_t>(kFrames)) return v;  // already a fault
  if (v.featureOff) {
    if (v.failedFrames > 0) v.faults.push_back("a frame failed, though only a feature's program was refused");
    const Outcome next = FaultHost::Get().Drive(route, 0);
    for (const std::string& fault : next.faults) v.faults.push_back("the next instance: " + fault);
    const quortest::ImageDifference d =
        quortest::CompareImages(next.frames.back().picture, clean.outcome.frames.back().picture);
    if (!next.frames.back().success || !d.sameSize || d.maxChannel > 0) {
      v.faults.push_back("the next instance does not draw what a fresh one draws: the refusal outlived the GL release");
    }
    return v;
  }
  for (int k = kFrames - 1; k >= 0; --k) {
    if (!run.frames[k].success) break;
    const quortest::ImageDifference d = quortest::CompareImages(run.frames[k].picture, clean.outcome.frames[k].picture);
    if (!d.sameSize || d.maxChannel > kRecoveryTolerance) {
      if (k == kFrames - 1) {
        v.faults.push_back("no recovery: the last frame differs from a fresh instance's by up to " +
                           std::to_string(d.maxChannel) + "/255 at (" + std::to_string(d.worstX) + ", " +
                           std::to_string(d.worstY) + ")");
      }
      break;
    }
    if (k == kFrames - 1) v.lastDifference = d.maxChannel;
    v.recoveredBy = k;
  }
  if (v.recoveredBy < 0 && v.faults.empty()) v.faults.push_back("no recovery: the last frame failed");
  return v;
}

std::pair<unsigned long, unsigned long> CallsToWalk(unsigned long last) {
  unsigned long from = 1, to = last;
  if (const char* only = std::getenv("QUOR_FAULT_CALLS")) {
    if (std::sscanf(only, "%lu-%lu", &from, &to) == 1) to = from;
  }
  return {from, std::min(to, last)};
}

// Tallies of one walk, for the log of the CI stage.
struct Tally {
  unsigned long walked = 0;
  std::set<std::string> sites;
  int refusedInstantiations = 0, withFailedFrames = 0, allDrawn = 0, featuresOff = 0;
  int worstRecovery = 0, worstDifference = 0, faulty = 0;

  void Add(const QuorGLFaultCall& call, const Verdict& v) {
    ++walked;
    sites.insert(std::string(call.file) + ":" + std::to_string(call.line));
    if (v.instantiationRefused) {
      ++refusedInstantiations;
    } else if (v.featureOff) {
      ++featuresOff;
    } else if (v.failedFrames > 0) {
      ++withFailedFrames;
    } else {
      ++allDrawn;
    }
    worstRecovery = std::max(worstRecovery, v.recoveredBy);
    worstDifference = std::max(worstDifference, v.lastDifference);
    if (!v.faults.empty()) ++faulty;
  }
  void Print(const char* name) const {
    std::printf("[ walk     ] %s: %lu calls refused in turn at %zu sites: instantiation refused %d, frames failed %d, "
                "every frame drawn %d, a feature off until the GL release %d; recovered by frame %d at the latest "
                "(last frame within %d/255); faults %d\n",
                name, walked, sites.size(), refusedInstantiations, withFailedFrames, allDrawn, featuresOff,
                worstRecovery, worstDifference, faulty);
  }
};

std::string Row(unsigned long n, const QuorGLFaultCall& call, const Verdict& v) {
  return "call " + std::to_string(n) + ", " + Describe(call) + ":" + Join(v.faults);
}

class GLFailures : public quortest::GLTest {};

// The calls of a GL initialisation from an empty program cache: every compile and link of
// the programs made up front, the context's marker, the screen quad. What follows a refused
// instantiation (the host's next try is a fresh instance) does not depend on the route, so
// these are walked here once; the route walks take the refusals that let the instance live.
TEST_F(GLFailures, EveryCallOfTheInstantiationRefusedInTurn) {
  const CleanRun clean = Clean(kDefaults);
  ASSERT_TRUE(clean.outcome.faults.empty()) << Join(clean.outcome.faults);
  Tally tally;
  std::vector<std::string> rows;
  const auto [from, to] = CallsToWalk(clean.outcome.instantiationCalls);
  for (unsigned long n = from; n <= to; ++n) {
    const QuorGLFaultCall& call = clean.calls[n - 1];
    Verdict v = Judge(kDefaults, n, clean);
    // The route walks leave these out on the strength of it.
    if (IsProgramCall(call) && !v.instantiationRefused) {
      v.faults.push_back("a program of the GL initialisation was refused, yet the instance was made");
    }
    tally.Add(call, v);
    if (!v.faults.empty()) rows.push_back(Row(n, call, v));
  }
  tally.Print("instantiation");
  EXPECT_TRUE(rows.empty()) << Join(rows);
}

class GLFailureWalk : public GLFailures, public ::testing::WithParamInterface<Route> {};

TEST_P(GLFailureWalk, EveryCallRefusedInTurn) {
  const Route& route = GetParam();
  const CleanRun clean = Clean(route);
  ASSERT_TRUE(clean.outcome.faults.empty()) << Join(clean.outcome.faults);
  for (const Drawn& frame : clean.outcome.frames) ASSERT_TRUE(frame.success) << "a clean run failed a frame";
  Tally tally;
  std::vector<std::string> rows;
  const auto [from, to] = CallsToWalk(clean.outcome.walkedCalls);
  for (unsigned long n = from; n <= to; ++n) {
    const QuorGLFaultCall& call = clean.calls[n - 1];
    if (n <= clean.outcome.instantiationCalls && IsProgramCall(call)) continue;  // walked once, above
    const Verdict v = Judge(route, n, clean);
    tally.Add(call, v);
    if (!v.faults.empty()) rows.push_back(Row(n, call, v));
  }
  tally.Print(route.name);
  EXPECT_TRUE(rows.empty()) << Join(rows);
}

INSTANTIATE_TEST_SUITE_P(Routes, GLFailureWalk, ::testing::ValuesIn(kRoutes),
                         [](const ::testing::TestParamInfo<Route>& info) { return std::string(info.param.name); });

// The faults the walks found, each pinned to its call (found by what it makes and where,
// not by its number, which moves as the code does) with what the host sees since its mend.
enum class Seen { InstanceRefused, EveryFrameDrawn };
struct Found {
  const char* name;  // what the host saw before the mend
  const Route* route;
  const char* call;
  const char* file;     // where the call stands, the end of its path
  int width, height;    // of the storage asked for; 0 for any
  unsigned long later;  // refuse the call this many counted calls after the one found
  Seen seen;
};

// The debris tiles cover the host's viewport, one per 16 x 16 pixels.
constexpr int kTilesX = (kWidth + 15) / 16;
constexpr int kTilesY = (kHeight + 15) / 16;

const Found kFound[] = {
    {"MarkerWithoutStorage: every GL object of the instance stayed in the host's context after DEINSTANTIATE_GL",
     &kDefaults, "glBufferData", "ffgl/ContextIdentity.cpp", 0, 0, 0, Seen::EveryFrameDrawn},
    {"RefusedInstanceKeptTheMarker: a refused INSTANTIATE_GL left the context's marker buffer", &kDefaults,
     "glLinkProgram", "ffgl/Shader.cpp", 0, 0, 0, Seen::InstanceRefused},
    {"QuadWithoutStorage: every frame answered success with nothing drawn", &kDefaults, "glBufferData",
     "ffgl/ScreenQuad.cpp", 0, 0, 0, Seen::InstanceRefused},
    {"DebrisTilesWithoutStorage: the frame answered success with nothing drawn", &kDebris, "glTexImage2D",
     "ffgl/FrameBuffer.cpp", kTilesX, kTilesY, 0, Seen::EveryFrameDrawn},
    {"DebrisTilesIncomplete: the frame answered success with nothing drawn", &kDebris, "glTexImage2D",
     "ffgl/FrameBuffer.cpp", kTilesX, kTilesY, 1, Seen::EveryFrameDrawn},
};

void PrintTo(const Found& found, std::ostream* out) { *out << found.name; }

bool EndsWith(const char* text, const char* end) {
  const std::size_t a = std::strlen(text), b = std::strlen(end);
  return a >= b && std::strcmp(text + a - b, end) == 0;
}

class GLFailureFound : public GLFailures, public ::testing::WithParamInterface<Found> {};

TEST_P(GLFailureFound, StaysMended) {
  const Found& found = GetParam();
  const CleanRun clean = Clean(*found.route);
  unsigned long n = 0;
  for (std::size_t i = 0; i < clean.calls.size() && n == 0; ++i) {
    const QuorGLFaultCall& c = clean.calls[i];
    if (std::strcmp(c.call, found.call) == 0 && EndsWith(c.file, found.file) &&
        (found.width == 0 || (c.width == found.width && c.height == found.height))) {
      n = i + 1 + found.later;
    }
  }
  ASSERT_NE(n, 0u) << "no " << found.call << " at " << found.file << " in a clean run any more";
  ASSERT_LE(n, clean.calls.size());
  const Verdict v = Judge(*found.route, n, clean);
  EXPECT_TRUE(v.faults.empty()) << Row(n, clean.calls[n - 1], v);
  if (found.seen == Seen::InstanceRefused) {
    EXPECT_TRUE(v.instantiationRefused) << Describe(clean.calls[n - 1]);
  } else {
    EXPECT_FALSE(v.instantiationRefused) << Describe(clean.calls[n - 1]);
    EXPECT_EQ(v.failedFrames, 0) << Describe(clean.calls[n - 1]);
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, GLFailureFound, ::testing::ValuesIn(kFound),
                         [](const ::testing::TestParamInfo<Found>& info) {
                           const std::string name = info.param.name;
                           return name.substr(0, name.find(':'));
                         });

}  // namespace
}  // namespace faulttest
