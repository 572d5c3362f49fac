// `quor-host clip` (a clip through a plug-in into a video file or PNG sequence)
// and `quor-host sheet` (one moment once per value of a parameter, as a labelled
// grid), with the option parsing both share.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "host/lib/HostSession.h"
#include "host/lib/ParameterSetting.h"
#include "host/lib/PluginDescription.h"

namespace quorhost::clip {

extern const char kClipUsage[];
extern const char kSheetUsage[];

// argv as main() has it, argv[1] being the command.
int RunClip(int argc, char** argv);
int RunSheet(int argc, char** argv);

// "3s", "1500ms" or a bare number of seconds, from 0 to a day. Throws UsageError.
double ParseSeconds(const std::string& option, const std::string& text);
// A positive number up to `maximum`. Throws UsageError.
double ParsePositive(const std::string& option, const std::string& text, double maximum);

// What clip and sheet both take: the plug-in, the input, the output and the host clock.
struct CommonOptions {
  std::string plugin, input, out;
  bool builtInFigure = false;
  double duration = 0.0;  // of the built-in figure (--source test); 0: the command's default
  int width = 0, height = 0;
  double fps = 60.0, bpm = 120.0;
  HostSession::TimeUnit timeUnit = HostSession::TimeUnit::Seconds;
  std::vector<std::string> sets;
};
// Reads argv[2...] of `command`: the common options into *common, every other option
// to `other(arg, value)`, which answers whether it knew the option (value() takes the
// next argument). Throws UsageError for anything unknown or missing.
using OptionHandler = std::function<bool(const std::string& arg, const std::function<std::string()>& value)>;
void ParseCommandLine(const std::string& command, int argc, char** argv, CommonOptions* common,
                      const OptionHandler& other);

// A --set that may sweep: NAME=A..B goes linearly from A on the first host frame to
// B on the last one (range parameters only).
struct SettingPlan {
  ParameterSetting start;
  float end = 0.0f;
  bool sweeps = false;
  // The setting on host frame `frame` of `frames`.
  ParameterSetting at(long frame, long frames) const;
};
SettingPlan PlanSetting(const PluginDescription& plugin, const std::string& assignment);

// A HostError from the host library without the name of the function that raised it.
std::string UserMessage(const std::exception& error);

}  // namespace quorhost::clip
