/*
 * Checks the parsed options for settings that cannot take effect, collecting the messages as
 * strings before a separate step prints them, and later looks at the run's point count.
 */
#include "pipeline/warnings.hpp"

#include "cli/messages.hpp"
#include "writers/formats.hpp"

#include <algorithm>

namespace kxrun {

std::vector<std::string> commandLineWarnings(const Options& o)
{
    std::vector<std::string> w;
    // No early return here: --size alone yields this line and the --size one below.
    if (o.outputs.empty() && o.preview.empty()) {
        w.push_back("warning: no output asked for, so nothing will be written (add -o FILE.ply, "
                    "--preview FILE.png or --html FILE.html)");
    }
    if (o.preview.empty() && o.size_given)
        w.push_back("warning: --size has no effect without --preview");
    if (o.preview.empty() && o.view)
        w.push_back("warning: --view has no effect without --preview");
    // none_of is true for an empty list, so --html-points with no outputs at all warns too.
    if (o.html_points && std::none_of(o.outputs.begin(), o.outputs.end(), [](const std::string& p) {
            return hasExtension(p, ".html");
        }))
        w.push_back("warning: --html-points has no effect without --html FILE.html");
    if (o.preview.empty() && o.turntable > 0)
        w.push_back("warning: --turntable has no effect without --preview");
    return w;
}

void warnBeforeExpanding(const Options& o)
{
    // Quiet is tested here, not in commandLineWarnings, which returns its lines regardless.
    if (o.quiet)
        return;
    for (const std::string& line : commandLineWarnings(o))
        warn(line);
}

void warnAfterExpanding(const Options& o, const kx::Node& node, const RunSummary& summary)
{
    // Needs the summary's final point count, so call it only once that is filled in.
    if (o.quiet || summary.points > 0)
        return;
    warn("warning: " + node.type().name() +
         " produced no points; the outputs hold none (kxrun --list " + node.type().name() +
         " describes its parameters)");
}

}  // namespace kxrun
