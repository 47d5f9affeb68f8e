/*
 * Computes the camera settings and the file name of one turntable frame; the two functions share
 * no state, and both count frames from 0.
 */
#include "preview/turntable.hpp"

#include <stdexcept>

namespace kxrun {

PreviewSettings turntableFrame(const PreviewSettings& base, int frame, int frames)
{
    if (frames < 1 || frame < 0 || frame >= frames)
        throw std::invalid_argument(
            "a turntable frame must lie within a turn of one frame or more");
    PreviewSettings s = base;
    // In double, so that the steps are even whatever the number of frames.
    s.azimuth =
        static_cast<float>(static_cast<double>(base.azimuth) +
                           360.0 * static_cast<double>(frame) / static_cast<double>(frames));
    s.frame_bounding_sphere = true;
    return s;
}

bool frameFileName(const std::string& pattern, int frame, std::string& name, std::string& error)
{
    const std::size_t last = pattern.find_last_of('#');
    if (frame < 0) {
        error = "frame numbers start at 0";
        return false;
    }
    if (last == std::string::npos) {
        error = "the name " + pattern +
                " has no run of '#' for the frame number (such as turn.####.png)";
        return false;
    }
    const std::size_t first = pattern.find_last_not_of('#', last);
    // For turn.####.png, last is 8 and first is 4, so begin is 5 and width 4; npos means the run
    // opens the pattern.
    const std::size_t begin = first == std::string::npos ? 0 : first + 1;
    const std::size_t width = last + 1 - begin;
    // Widened before adding 1, so the largest int does not overflow.
    std::string number = std::to_string(static_cast<long long>(frame) + 1);
    // A number longer than the run stays whole: frame 99 in ## gives 100.
    if (number.size() < width)
        number.insert(0, width - number.size(), '0');
    name = pattern.substr(0, begin) + number + pattern.substr(last + 1);
    return true;
}

}  // namespace kxrun
