// quor-host soak: hours of play in minutes. Two threads, each with its own GL context and two
// instances, random parameter changes every frame, resizes and instance churn; resident memory
// and the GL objects in each context are sampled every few seconds and must not grow after
// warm-up, and every picture must be valid premultiplied colour.
#pragma once

namespace quorhost::tool {

// argv as main() has it, argv[1] == "soak". Returns the exit code: 0 when the plug-in held,
// 1 when it grew or drew an invalid pixel. Throws UsageError for command-line mistakes.
int Soak(int argc, char** argv);

}  // namespace quorhost::tool
