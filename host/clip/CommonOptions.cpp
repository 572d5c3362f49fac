// What clip and sheet share: their common options, times and numbers, sweeps, plain messages.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <string>

#include "host/cli/CommandLine.h"
#include "host/clip/ClipCommand.h"
#include "host/lib/HostError.h"

namespace quorhost::clip {

using cli::UsageError;

void ParseCommandLine(const std::string& command, int argc, char** argv, CommonOptions* o,
                      const OptionHandler& other) {
  for (cli::Arguments args(argc, argv); args.next();) {
    const std::string& arg = args.arg();
    const std::function<std::string()> value = [&args] { return args.value(); };
    if (arg == "--input") {
      o->input = value();
      o->builtInFigure = false;
    } else if (arg == "--source") {
      const std::string s = value();
      if (s != "test") throw UsageError("--source knows only \"test\", got \"" + s + "\"");
      o->builtInFigure = true;
    } else if (arg == "--duration") {
      o->duration = ParseSeconds(arg, value());
      if (o->duration <= 0.0) throw UsageError("--duration must be longer than 0 s");
    } else if (arg == "--out") {
      o->out = value();
    } else if (arg == "--size") {
      cli::ParseSize(value(), &o->width, &o->height);
    } else if (arg == "--fps") {
      o->fps = ParsePositive(arg, value(), 1000.0);
    } else if (arg == "--bpm") {
      o->bpm = ParsePositive(arg, value(), 999.0);
    } else if (arg == "--host-time") {
      const std::string unit = value();
      if (unit != "s" && unit != "ms") throw UsageError("--host-time is s or ms, got \"" + unit + "\"");
      o->timeUnit = unit == "ms" ? HostSession::TimeUnit::Milliseconds : HostSession::TimeUnit::Seconds;
    } else if (arg == "--set") {
      o->sets.push_back(value());
    } else if (other(arg, value)) {
      continue;
    } else if (!arg.empty() && arg[0] == '-') {
      throw UsageError("unknown option \"" + arg + "\" for " + command);
    } else if (o->plugin.empty()) {
      o->plugin = arg;
    } else {
      throw UsageError(command + " takes one plug-in, got \"" + arg + "\" as well");
    }
  }
  if (o->plugin.empty()) throw UsageError(command + " needs a plug-in path");
  if (o->input.empty() && !o->builtInFigure) throw UsageError(command + " needs --input FILE or --source test");
  if (o->out.empty()) throw UsageError(command + " needs --out FILE");
}

double ParseSeconds(const std::string& option, const std::string& text) {
  std::string number = text;
  double scale = 1.0;
  if (number.size() > 2 && number.compare(number.size() - 2, 2, "ms") == 0) {
    number.resize(number.size() - 2);
    scale = 0.001;
  } else if (number.size() > 1 && number.back() == 's') {
    number.pop_back();
  }
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(number.c_str(), &end);
  if (number.empty() || *end != '\0' || errno != 0 || !std::isfinite(v) || v < 0.0 || v * scale > 86400.0)
    throw UsageError(option + " expects a time such as 3s, 1.5 or 500ms, got \"" + text + "\"");
  return v * scale;
}

double ParsePositive(const std::string& option, const std::string& text, double maximum) {
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0' || errno != 0 || !std::isfinite(v) || v <= 0.0 || v > maximum) {
    char limit[32];
    std::snprintf(limit, sizeof limit, "%g", maximum);
    throw UsageError(option + " expects a number above 0 and up to " + limit + ", got \"" + text + "\"");
  }
  return v;
}

std::string UserMessage(const std::exception& error) {
  const std::string text = error.what();
  // The host library's messages start with the function's name ("ResolveSetting: ");
  // a person needs what follows.
  const size_t colon = text.find(": ");
  if (colon == std::string::npos || colon == 0 || !std::isupper(static_cast<unsigned char>(text[0]))) return text;
  for (size_t i = 0; i < colon; ++i)
    if (!std::isalnum(static_cast<unsigned char>(text[i])) && text[i] != ':' && text[i] != '_') return text;
  return text.substr(colon + 2);
}

ParameterSetting SettingPlan::at(long frame, long frames) const {
  if (!sweeps) return start;
  ParameterSetting s = start;
  const double f = frames > 1 ? std::min(1.0, static_cast<double>(frame) / static_cast<double>(frames - 1)) : 1.0;
  s.value = static_cast<float>(start.value + (end - start.value) * f);
  return s;
}

SettingPlan PlanSetting(const PluginDescription& plugin, const std::string& assignment) {
  SettingPlan plan;
  try {
    const size_t eq = assignment.find('=');
    const size_t dots = assignment.find("..", eq == std::string::npos ? 0 : eq);
    if (eq == std::string::npos || dots == std::string::npos) {
      plan.start = ResolveSetting(plugin, assignment);
      return plan;
    }
    const std::string name = assignment.substr(0, eq);
    plan.start = ResolveSetting(plugin, name + "=" + assignment.substr(eq + 1, dots - eq - 1));
    const ParameterInfo* p = FindParameter(plugin, name);
    if (p->isOption() || p->isText() || p->type == ffgl::FF_TYPE_BOOLEAN || p->type == ffgl::FF_TYPE_EVENT)
      throw HostError(p->name + " has no range to sweep (\"" + assignment + "\"); give it one value");
    plan.end = ResolveSetting(plugin, name + "=" + assignment.substr(dots + 2)).value;
    plan.sweeps = true;
    return plan;
  } catch (const HostError& e) {
    throw HostError(UserMessage(e));
  }
}

}  // namespace quorhost::clip
