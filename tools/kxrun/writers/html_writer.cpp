/*
 * Collects a run's blocks and writes them as one HTML page at the end. HtmlWriter takes the title
 * and parameters and opens the file in begin, keeps the blocks in add, and does the rest in
 * finish: it colours the cloud, thins it when it has more points than the settings allow, and
 * sends the page through FileBuffer into the file. The colours are computed before the thinning,
 * so a kept point has the colour it would have on a full page.
 */
#include "writers/html_writer.hpp"

#include "viewer_page.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <optional>
#include <ostream>
#include <streambuf>

namespace kxrun {
namespace {

// The page goes straight into the temporary file: a large cloud's page is
// never held in memory whole.
class FileBuffer : public std::streambuf {
public:
    // The FILE is only borrowed: nothing here closes it, and it must outlive the buffer.
    explicit FileBuffer(std::FILE* file) : file_(file) {}

protected:
    int_type overflow(int_type c) override
    {
        // An eof argument means there is no character to write; not_eof then returns a value that
        // counts as success.
        if (traits_type::eq_int_type(c, traits_type::eof()))
            return traits_type::not_eof(c);
        // No put area is ever set, so single characters all arrive here, and the only buffering is
        // that of stdio.
        return std::fputc(c, file_) == EOF ? traits_type::eof() : c;
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override
    {
        // A short count puts the ostream into a failed state, which writeViewerPage finds in its
        // last test.
        return static_cast<std::streamsize>(std::fwrite(s, 1, static_cast<std::size_t>(n), file_));
    }
    // The flush at the end of writeViewerPage comes here and empties stdio's buffer, so a late
    // write error is still seen inside finish.
    int sync() override { return std::fflush(file_) == 0 ? 0 : -1; }

private:
    std::FILE* file_;
};

std::string titleOf(const RunRecord& record)
{
    return record.node_type.empty() ? "points" : nameToken(record.node_type);
}

class HtmlWriter : public Writer {
public:
    HtmlWriter(const std::string& path, const OutputSettings& settings)
        : Writer(path), settings_(settings)
    {
    }

    bool begin(const RunDescription& run, std::string& error) override
    {
        // Title and parameters are taken now because finish is not given the run's description.
        title_ = titleOf(run.record);
        parameters_ = recordedParameters(run.record);
        return openFile(error);
    }

    bool add(const PointBlock& chunk, std::string&) override
    {
        // This copies the block's pointer, count and radius but not its points, which must
        // therefore stay in place until finish is done; keepsChunks tells the caller so.
        cloud_.push_back(chunk);
        return true;
    }

    bool finish(std::string& error) override
    {
        const std::vector<std::uint8_t> rgb = pointColours(cloud_);
        const std::size_t total = pointCount(cloud_);
        std::optional<PointSubset> subset;
        // Strictly more: a cloud of exactly html_points points goes onto the page whole, with the
        // plain label and no notice.
        if (total > settings_.html_points) {
            subset = evenSubset(cloud_, rgb, settings_.html_points);
            label_ = "page (" + std::to_string(settings_.html_points) + " of " +
                     std::to_string(total) + " points)";
            // A limit the user gave needs no warning; only the default one is announced.
            if (!settings_.html_points_given) {
                notice_ = "warning: " + target() + " holds an evenly spread " +
                          std::to_string(settings_.html_points) + " of the " +
                          std::to_string(total) +
                          " points (--html-points N changes it; --shell keeps only the spheres "
                          "that can be seen)";
            }
        }
        FileBuffer buffer(file().stream());
        std::ostream out(&buffer);
        try {
            // ViewerScene refers to the cloud and the colours without copying them, so subset and
            // rgb have to live until this call returns. total is the count before thinning.
            writeViewerPage(out,
                            ViewerScene{subset ? subset->cloud : cloud_, subset ? subset->rgb : rgb,
                                        title_, parameters_, total});
        } catch (const std::invalid_argument& e) {
            error = "cannot write " + target() + ": " + e.what();
            return false;
        } catch (const std::runtime_error&) {
            // strerror(0) would describe a success, so EIO is used when errno was not set.
            error = "cannot write " + target() + ": " + std::strerror(errno != 0 ? errno : EIO);
            return false;
        }
        return true;
    }

    bool keepsChunks() const override { return true; }
    // The pointer leads into label_, which finish may replace, so a text fetched before finish
    // must not be used after it.
    const char* label() const override { return label_.c_str(); }
    std::string notice() const override { return notice_; }

private:
    const OutputSettings settings_;
    std::string label_ = "page";
    std::string notice_;
    PointCloud cloud_;
    std::string title_;
    std::vector<std::pair<std::string, std::string>> parameters_;
};

}  // namespace

std::vector<std::uint8_t> pointColours(const PointCloud& cloud)
{
    // Centre and ramp come from the whole cloud, so the colour of a point depends on the others.
    // That is why evenSubset picks from finished colours and does not compute them again.
    const CloudColouring colouring = colouringOf(cloud);
    const KtVector& centre = colouring.centre;
    const ColourRamp& ramp = colouring.ramp;
    std::vector<std::uint8_t> rgb;
    rgb.reserve(3 * pointCount(cloud));
    for (const PointBlock& block : cloud) {
        for (std::size_t i = 0; i < block.count; ++i) {
            const Rgb8 c = ramp.colour(ramp.tint(distanceFrom(block.points[i], centre)));
            rgb.insert(rgb.end(), {c.r, c.g, c.b});
        }
    }
    return rgb;
}

std::vector<std::pair<std::string, std::string>> recordedParameters(const RunRecord& record)
{
    // Names as the record's lines give them, so that the panel shows each
    // on one line and as --from reads it.
    std::vector<std::pair<std::string, std::string>> out;
    for (const RecordedParam& p : record.params)
        out.emplace_back(nameToken(p.name), recordedValueText(p));
    return out;
}

PointSubset evenSubset(const PointCloud& cloud, const std::vector<std::uint8_t>& rgb,
                       std::size_t budget)
{
    // rgb must hold three bytes for each point of the cloud, in its order: point number at owns
    // bytes 3 * at to 3 * at + 2.
    const std::size_t total = pointCount(cloud);
    PointSubset s;
    s.rgb.reserve(3 * std::min(budget, total));
    // Kept when the sum passes the total: exactly `budget` of `total`, in
    // integers that cannot overflow (the sum stays below total + budget).
    std::size_t sum = 0, at = 0;
    // sum and at carry on from block to block, so the spacing is even across the borders of small
    // blocks too.
    for (const PointBlock& block : cloud) {
        std::vector<KtVector> kept;
        for (std::size_t i = 0; i < block.count; ++i, ++at) {
            // With budget 2 and total 5 the sum runs 2, 4, 6 (kept, back to 1), 3, 5 (kept, back
            // to 0), so points 2 and 4 stay. The cap at total makes a larger budget keep every
            // point once.
            sum += std::min(budget, total);
            if (sum < total)
                continue;
            sum -= total;
            kept.push_back(block.points[i]);
            s.rgb.insert(s.rgb.end(), rgb.begin() + static_cast<std::ptrdiff_t>(3 * at),
                         rgb.begin() + static_cast<std::ptrdiff_t>(3 * at + 3));
        }
        // A small block may keep nothing. Leaving it out of both lists keeps points and cloud
        // paired index by index, as the last loop needs.
        if (kept.empty())
            continue;
        s.points.push_back(std::move(kept));
        s.cloud.push_back({s.points.back().data(), s.points.back().size(), block.radius});
    }
    // The blocks point into the vectors, which moved as more were added.
    for (std::size_t b = 0; b < s.points.size(); ++b)
        s.cloud[b].points = s.points[b].data();
    // Moving the result keeps cloud valid, since a moved vector hands over its storage. In a copy,
    // cloud would still point into the points of the original.
    return s;
}

WriterPtr makeHtmlWriter(const std::string& path, const OutputSettings& settings)
{
    return std::make_unique<HtmlWriter>(path, settings);
}

}  // namespace kxrun
