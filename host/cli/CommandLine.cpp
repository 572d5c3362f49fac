#include "host/cli/CommandLine.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace quorhost::cli {

bool Arguments::next() {
  if (index_ + 1 >= argc_) return false;
  arg_ = argv_[++index_];
  return true;
}

std::string Arguments::value() {
  if (index_ + 1 >= argc_) throw UsageError(arg_ + " needs a value");
  return argv_[++index_];
}

int ParseCount(const std::string& option, const std::string& text, int minimum) {
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || errno != 0 || v < minimum || v > 1000000)
    throw UsageError(option + " expects a whole number from " + std::to_string(minimum) + ", got \"" + text + "\"");
  return static_cast<int>(v);
}

void ParseSize(const std::string& text, int* width, int* height) {
  const size_t x = text.find('x');
  int w = 0, h = 0;
  try {
    if (x == std::string::npos) throw UsageError("");
    w = ParseCount("--size", text.substr(0, x), 1);
    h = ParseCount("--size", text.substr(x + 1), 1);
  } catch (const UsageError&) {
    throw UsageError("--size expects WxH such as 640x360, got \"" + text + "\"");
  }
  if (w > 16384 || h > 16384) throw UsageError("--size " + text + " is larger than 16384 on a side");
  *width = w;
  *height = h;
}

int RunCommandLine(int argc, char** argv, const char* program, const char* usage,
                   std::initializer_list<const char*> commands, const std::function<int(const std::string&)>& command) {
  if (argc < 2) {
    std::fputs(usage, stderr);
    return 2;
  }
  const std::string name = argv[1];
  if (name == "help" || name == "--help" || name == "-h") {
    std::fputs(usage, stdout);
    return 0;
  }
  try {
    bool known = false;
    for (const char* c : commands) known = known || name == c;
    if (!known) throw UsageError("unknown command \"" + name + "\"");
    return command(name);
  } catch (const UsageError& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s\n\n%s", program, e.what(), usage);
    return 2;
  } catch (const std::exception& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s\n", program, e.what());
    return 1;
  }
}

}  // namespace quorhost::cli
