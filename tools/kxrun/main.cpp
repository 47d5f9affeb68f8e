// kxrun: expands one procedural node from the command line and writes the
// points it produces to the outputs asked for.
//
// Exit status: 0 done; 2 the command line is wrong (nothing was expanded
// or written); 1 something failed at run time (no plug-in, an output that
// cannot be written, an expansion that failed, memory ran out). On exit 1
// every target is as it was before the run.

#include "cli/args.hpp"
#include "cli/messages.hpp"
#include "pipeline/run.hpp"
#include "pipeline/stages.hpp"
#include "platform/platform.hpp"
#include "writers/formats.hpp"

#include <kx/host.hpp>

#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <vector>

namespace {

int parseAndRun(int argc, char** argv)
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
        std::printf("kxrun %s (host interface %s; writes %s)\n", KXRUN_VERSION, KX_VERSION,
                    writableExtensions().c_str());
        return 0;
    }
    return run(options);
}

}  // namespace

int main(int argc, char** argv)
{
    kxrun::openStandardDescriptors();
    kxrun::failWritesPastFileSizeLimit();
    kxrun::limitAddressSpaceReservations();
    // Whatever goes wrong ends as one line and exit 1: outputs still open
    // were abandoned on the way out.
    try {
        return parseAndRun(argc, argv);
    } catch (const std::bad_alloc&) {
        return kxrun::fail(kxrun::kExitRuntime, "out of memory");
    } catch (const std::exception& e) {
        return kxrun::fail(kxrun::kExitRuntime, e.what());
    } catch (...) {
        return kxrun::fail(kxrun::kExitRuntime, "failed for an unknown reason");
    }
}
