// The command line of quor-host info, render, bench, compare and quality.
#include <string>

#include "host/cli/CommandLine.h"
#include "host/tool/Commands.h"

namespace quorhost::tool {

using cli::Arguments;
using cli::ParseCount;
using cli::ParseSize;
using cli::UsageError;

// Reads the arguments in one pass. A repeated option overwrites its earlier value, while --set and
// plug-in paths accumulate in the order given. Checks on the number of plug-ins and the default
// frame count wait until the loop has seen everything.
Options ParseOptions(const std::string& command, int argc, char** argv) {
  Options o;
  for (Arguments args(argc, argv); args.next();) {
    const std::string& arg = args.arg();
    const bool render = command == "render", bench = command == "bench", compare = command == "compare";
    const bool quality = command == "quality";
    if (arg == "--size" && (render || bench || compare || quality)) {
      ParseSize(args.value(), &o.width, &o.height);
      // Lets Quality tell a typed size from the 640x360 default: without one it takes the size of
      // the input picture.
      o.sizeGiven = true;
    } else if (arg == "--frames" && (render || bench || compare || quality)) {
      o.frames = ParseCount(arg, args.value(), 1);
    } else if (arg == "--set" && (render || bench || compare || quality)) {
      o.sets.push_back(args.value());
    } else if (arg == "--host-time" && (render || bench)) {
      const std::string unit = args.value();
      if (unit != "s" && unit != "ms") throw UsageError("--host-time is s or ms, got \"" + unit + "\"");
      // Any other unit has thrown by now, so whatever is not "ms" is "s".
      o.timeUnit = unit == "ms" ? HostSession::TimeUnit::Milliseconds : HostSession::TimeUnit::Seconds;
    } else if (arg == "--warmup" && bench) {
      o.warmup = ParseCount(arg, args.value(), 0);
    } else if (arg == "--round" && bench) {
      o.round = ParseCount(arg, args.value(), 1);
    } else if (arg == "--every" && (render || compare || quality)) {
      // Compare and Quality use this as the divisor of a remainder, so it must not be zero.
      o.every = ParseCount(arg, args.value(), 1);
    } else if (arg == "--from" && quality) {
      o.from = ParseCount(arg, args.value(), 0);
    } else if (arg == "--supersample" && quality) {
      o.supersample = ParseCount(arg, args.value(), 2);
    } else if (arg == "--input" && (render || quality)) {
      o.input = args.value();
      // --input and --source undo each other, so whichever comes last on the command line decides
      // the picture.
      o.builtInFigure = false;
    } else if (arg == "--source" && (render || quality)) {
      const std::string s = args.value();
      if (s != "test") throw UsageError("--source knows only \"test\", got \"" + s + "\"");
      o.builtInFigure = true;
      o.input.clear();
    } else if (arg == "--thumbnail" && command == "info") {
      o.thumbnail = args.value();
    } else if (arg == "--out" && (render || compare || quality)) {
      o.out = args.value();
      // The folder name has a default, so it cannot show whether --out was typed. Compare and
      // Quality write pictures only when this flag is set.
      o.outGiven = true;
    } else if (arg == "--prefix" && render) {
      o.prefix = args.value();
    } else if (arg == "--over-black" && render) {
      o.overBlack = true;
    } else if (arg == "--check-state" && render) {
      o.checkState = true;
    } else if (!arg.empty() && arg[0] == '-') {
      // An option that belongs to another command also ends up here, because each branch above
      // tests the command too: --warmup with render is refused. A plug-in path starting with a
      // dash needs a prefix such as "./".
      throw UsageError("unknown option \"" + arg + "\" for " + command);
    } else {
      o.plugins.push_back(arg);
    }
  }
  if (o.plugins.empty()) throw UsageError(command + " needs a plug-in path");
  // Compare reads plugins[0] and plugins[1] without checking, so exactly two must be there.
  if (command == "compare" && o.plugins.size() != 2)
    throw UsageError("compare takes two plug-ins, got " + std::to_string(o.plugins.size()));
  // Only bench accepts any number of plug-ins from one up.
  if (command != "bench" && command != "compare" && o.plugins.size() > 1)
    throw UsageError(command + " takes one plug-in, got \"" + o.plugins[1] + "\" as well");
  // The initial -1 means --frames was not given; bench then gets 300 frames, compare 120 and the
  // other commands 1.
  if (o.frames < 0) o.frames = command == "bench" ? 300 : command == "compare" ? 120 : 1;
  return o;
}

}  // namespace quorhost::tool
