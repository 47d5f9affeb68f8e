#include "pipeline/warnings.hpp"

#include "cli/messages.hpp"
#include "pipeline/movie_output.hpp"
#include "writers/formats.hpp"

#include <algorithm>

namespace kxrun {

std::vector<std::string> commandLineWarnings(const Options& o)
{
    std::vector<std::string> w;
    if (o.outputs.empty() && o.preview.empty()) {
        w.push_back("warning: no output asked for, so nothing will be written (add -o FILE.ply, "
                    "--preview FILE.png or --html FILE.html)");
    }
    // A movie is made of preview pictures: those options shape it too.
    const bool pictures = !o.preview.empty() || makesMovie(o);
    if (!pictures && o.size_given)
        w.push_back("warning: --size has no effect without --preview or a movie");
    if (!pictures && o.view)
        w.push_back("warning: --view has no effect without --preview or a movie");
    if (o.html_points && std::none_of(o.outputs.begin(), o.outputs.end(), [](const std::string& p) {
            return hasExtension(p, ".html");
        }))
        w.push_back("warning: --html-points has no effect without --html FILE.html");
    if (!pictures && o.turntable > 0)
        w.push_back("warning: --turntable has no effect without --preview or a movie");
    if (!makesMovie(o) && o.fps_given)
        w.push_back("warning: --fps has no effect without a movie (-o FILE.mp4 or FILE.webm)");
    return w;
}

void warnBeforeExpanding(const Options& o)
{
    if (o.quiet)
        return;
    for (const std::string& line : commandLineWarnings(o))
        warn(line);
}

void warnAfterExpanding(const Options& o, const kx::Node& node, const RunSummary& summary)
{
    if (o.quiet || summary.points > 0)
        return;
    warn("warning: " + node.type().name() +
         " produced no points; the outputs hold none (kxrun --list " + node.type().name() +
         " describes its parameters)");
}

}  // namespace kxrun
