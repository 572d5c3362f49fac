// Command-line pieces both hosts share: usage errors, the walk over a command's arguments,
// number and size parsing, and the outer frame of main() (help, unknown commands, exit codes).
#pragma once

#include <functional>
#include <stdexcept>
#include <string>

namespace quorhost::cli {

// A mistake in the command line: reported with the usage text, exit code 2.
class UsageError : public std::runtime_error {
 public:
  explicit UsageError(const std::string& m) : std::runtime_error(m) {}
};

// The arguments after the command (argv[2] on), one at a time, each option taking its value
// from the argument after it:
//   for (Arguments args(argc, argv); args.next();)
//     if (args.arg() == "--out") out = args.value(); else ...
class Arguments {
 public:
  Arguments(int argc, char** argv) : argc_(argc), argv_(argv) {}
  // Moves on to the next argument; false when there is none left.
  bool next();
  const std::string& arg() const { return arg_; }
  // The argument after the current option, which next() then passes over; a UsageError
  // ("--out needs a value") when the command line ends first.
  std::string value();

 private:
  int argc_;
  char** argv_;
  int index_ = 1;  // argv[0] is the program, argv[1] the command
  std::string arg_;
};

// A whole number from `minimum` to 1000000, or a UsageError naming the option and the text.
int ParseCount(const std::string& option, const std::string& text, int minimum);
// "WxH", each side 1..16384.
void ParseSize(const std::string& text, int* width, int* height);

// Runs `command(name)` for argv[1] when it is one of `commands` (a list such as
// {"info", "render"}); answers help, usage mistakes (exit 2) and failures (exit 1).
int RunCommandLine(int argc, char** argv, const char* program, const char* usage,
                   std::initializer_list<const char*> commands, const std::function<int(const std::string&)>& command);

}  // namespace quorhost::cli
