// quor-host soak: hours of play in minutes. Two threads, each with its own GL context and two
// instances, play one random script over and over (parameter changes every frame, a resize, an
// instance replaced); resident memory and the GL objects in each context are sampled as each
// play ends and must not keep growing once two plays have warmed everything up, and every
// picture must be valid premultiplied colour.
#pragma once

namespace quorhost::tool {

// argv as main() has it, argv[1] == "soak". Returns the exit code: 0 when the plug-in held,
// 1 when it grew or drew an invalid pixel. Throws UsageError for command-line mistakes.
int Soak(int argc, char** argv);

}  // namespace quorhost::tool
