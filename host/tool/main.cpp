// quor-host: a headless FFGL 2 host for looking at, rendering and timing plug-ins.
#include <string>

#include "host/cli/CommandLine.h"
#include "host/clip/ClipCommand.h"
#include "host/tool/Commands.h"
#include "host/tool/Soak.h"

namespace {

using namespace quorhost;
using namespace quorhost::tool;

// The defaults in this text are plain words, not values taken from the parser, so a changed
// default needs its edit here too. They also differ between commands: render, bench, compare and
// quality start at 640x360, stage at 1280x720, and --frames is 1 for render, 300 for bench, 120
// for compare and 7 for stage. The string is one run of adjacent literals, so each line needs its
// own \n and only the last one carries the semicolon.
const char kUsage[] =
    "usage:\n"
    "  quor-host info PLUGIN [--thumbnail FILE.png]\n"
    "      identity, capabilities, the parameter table with groups and the thumbnail's size,\n"
    "      as discovery sees them; --thumbnail writes the thumbnail as a PNG file\n"
    "  quor-host render PLUGIN [options]\n"
    "      renders frames into PNG files (time advances 1/60 s per frame)\n"
    "      --source test        built-in animated figure (default)\n"
    "      --input FILE.png     a still picture instead; output size defaults to its size\n"
    "      --size WxH           output size (default 640x360)\n"
    "      --frames N           frames to render (default 1)\n"
    "      --every K            write every K-th frame only (default 1: all)\n"
    "      --set NAME=VALUE     parameter value; options also by label (Mode=Wall); repeatable\n"
    "      --out DIR            output folder (default out)\n"
    "      --prefix NAME        file name prefix (default: the plug-in file's name)\n"
    "      --over-black         write frames composited over black instead of with alpha\n"
    "      --check-state        check the GL state contract after every plug-in call\n"
    "  quor-host bench PLUGIN [PLUGIN...] [options]\n"
    "      per-frame time (glFinish each frame) and per-frame work inside PROCESS_OPENGL;\n"
    "      the first plug-in is the baseline for the ratios; the plug-ins draw in turns\n"
    "      (ABAB...) and every round gives its own ratio, so a load that comes or goes\n"
    "      falls on all of them alike\n"
    "      --size WxH (default 640x360)  --frames N (default 300)  --warmup K (default 30)\n"
    "      --round N            frames per plug-in per turn (default 5)\n"
    "      --set NAME=VALUE     applied to every plug-in that has the parameter\n"
    "  quor-host stage PLUGIN [PLUGIN...] [options]\n"
    "      what a performer feels, one plug-in after the other: the first instance's\n"
    "      INSTANTIATE_GL and first frame, the frames that still prepare programs, each live\n"
    "      change's frame against a settled one and a second instance, with the compiles,\n"
    "      links and textures made in each; a Markdown table per plug-in\n"
    "      --size WxH (default 1280x720)  --frames N (settled frames per median, default 7)\n"
    "  quor-host compare PLUGIN_A PLUGIN_B [options]\n"
    "      renders the same frames of the test source with both plug-ins and reports the\n"
    "      largest difference of any output channel, the share of pixels that differ, and\n"
    "      the worst frame's share of pixels off by more than 2/255 and its mean difference\n"
    "      --size WxH (default 640x360)  --frames N (default 120)  --set NAME=VALUE (repeatable)\n"
    "      --every K            compare every K-th frame only, counted back from the last\n"
    "      --out DIR            also write both pictures of the most different frame there\n"
    "  quor-host quality PLUGIN [options]\n"
    "      how far the picture is from what an ideal screen of its size shows: each frame is\n"
    "      also drawn K times as large, and the mean of each K x K block is the reference;\n"
    "      reports PSNR, the share of pixels off by more than 8/255 and, over several frames,\n"
    "      the crawl (how much the error changes from one compared frame to the next)\n"
    "      --supersample K      (default 4)  --size WxH (default 640x360, or the --input's size)\n"
    "      --source test        built-in animated figure (default)  --input FILE.png  a still picture\n"
    "      --frames N (default 1)  --every K  --from F (frames before F are drawn, not compared)\n"
    "      --set NAME=VALUE (repeatable)\n"
    "      --out DIR            also write the last frame and its reference there, over black\n"
    "  quor-host clip PLUGIN (--input CLIP | --source test) --out FILE [options]\n"
    "      plays a clip through the plug-in at a host rate into MP4, MOV (HAP, ProRes 4444),\n"
    "      WebM or a PNG sequence; quor-host clip --help tells the options and the clock\n"
    "  quor-host sheet PLUGIN (--input CLIP_OR_PNG | --source test) --vary NAME --at TIME --out SHEET.png\n"
    "      the same moment once per value of a parameter, as a labelled grid (sheet --help)\n"
    "  quor-host soak PLUGIN [options]\n"
    "      two threads with a GL context and two instances each play one random script over and\n"
    "      over (changes every frame, a resize, an instance replaced); fails when memory or GL\n"
    "      objects keep growing after two plays of warm-up or a pixel is not premultiplied\n"
    "      --frames N (per context, default 240)  --cycle N (frames a play, default 30)\n"
    "      --plot FILE.svg  --seed N\n"
    "  quor-host help\n";

}  // namespace

// The body is a single call: RunCommandLine gets the program name, the usage text, the list of
// command names and a callback that picks the handler, and its result becomes the exit code. The
// callback captures argc and argv by reference, which holds because both live until main returns.
int main(int argc, char** argv) {
  // A new command needs three edits that the compiler can't tie together: its paragraph in kUsage,
  // its name in this list and its branch in the callback. The order of the names here need not
  // follow the order of the branches. The usage also mentions help, which is neither in this list
  // nor among the branches.
  return quorhost::cli::RunCommandLine(argc, argv, "quor-host", kUsage,
                                        {"info", "render", "bench", "compare", "quality", "stage", "clip", "sheet", "soak"},
                                        [&](const std::string& command) {
                                          // The first four commands take the raw argc and argv and
                                          // return before ParseOptions is reached. Keep them above
                                          // that call: moved below it, their arguments would first
                                          // go through the parser of the other commands, which is
                                          // given only the command name to tell them apart.
                                          if (command == "clip") return clip::RunClip(argc, argv);
                                          if (command == "sheet") return clip::RunSheet(argc, argv);
                                          if (command == "soak") return quorhost::tool::Soak(argc, argv);
                                          if (command == "stage") return Stage(argc, argv);
                                          // From here on the commands share one Options value,
                                          // parsed once with the command name so that the parser
                                          // can tell which command it is serving. The handlers
                                          // below see only that value and never argv.
                                          const Options options = ParseOptions(command, argc, argv);
                                          if (command == "info") return Info(options);
                                          if (command == "render") return Render(options);
                                          if (command == "compare") return Compare(options);
                                          if (command == "quality") return Quality(options);
                                          // Bench has no test of its own. Of the nine listed
                                          // names, eight are matched above, which leaves "bench"
                                          // for this line. A name added to the list without a
                                          // branch would therefore be parsed by ParseOptions and
                                          // run as a benchmark instead of being reported, so add
                                          // its branch before this line.
                                          return Bench(options);
                                        });
}
