// The options of quor-host info, render, bench, compare and quality, those five commands, and stage.
#pragma once

#include <string>
#include <vector>

#include "host/lib/HostSession.h"

namespace quorhost::tool {

struct Options {
  std::vector<std::string> plugins;
  std::string input;
  bool builtInFigure = true;
  int width = 640, height = 360;
  bool sizeGiven = false;
  int frames = -1;
  int every = 1;
  int warmup = 30;
  int round = 5;        // bench: frames per plug-in per turn
  int supersample = 4;  // quality: the reference is drawn this many times as large each way
  int from = 0;         // quality: frames before this one are drawn, not compared
  std::vector<std::string> sets;
  std::string out = "out";
  bool outGiven = false;
  std::string thumbnail;
  std::string prefix;
  bool overBlack = false;
  bool checkState = false;
  HostSession::TimeUnit timeUnit = HostSession::TimeUnit::Seconds;
};

// Reads argv[2...] of `command` (argv as main() has it). Throws UsageError.
Options ParseOptions(const std::string& command, int argc, char** argv);

// Each returns the exit code.
int Info(const Options& o);
int Render(const Options& o);
int Bench(const Options& o);
int Compare(const Options& o);
int Quality(const Options& o);
// quor-host stage reads its own command line (argv as main() has it).
int Stage(int argc, char** argv);

}  // namespace quorhost::tool
