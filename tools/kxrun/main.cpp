// kxrun: expands one procedural node from the command line and writes the
// points it produces to the outputs asked for.
//
// Exit status: 0 done; 2 the command line is wrong (nothing was expanded
// or written); 1 something failed at run time (no plug-in, an output that
// cannot be written, an expansion that failed).

#include "cli/args.hpp"
#include "cli/messages.hpp"
#include "pipeline/run.hpp"
#include "pipeline/stages.hpp"

#include <kx/host.hpp>

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    using namespace kxrun;
    const std::vector<std::string> args(argv + 1, argv + argc);
    Options options;
    try {
        options = parseArgs(args);
    } catch (const UsageError& e) {
        return fail(kExitUsage, e.what());
    }
    if (options.help) {
        std::fputs(usageText().c_str(), stdout);
        return 0;
    }
    if (options.version) {
        std::printf("kxrun %s (host interface %s)\n", KXRUN_VERSION, KX_VERSION);
        return 0;
    }
    return run(options);
}
