#include "writers/html_writer.hpp"

#include "viewer_page.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <ostream>
#include <streambuf>

namespace kxrun {
namespace {

// The page goes straight into the temporary file: a large cloud's page is
// never held in memory whole.
class FileBuffer : public std::streambuf {
public:
    explicit FileBuffer(std::FILE* file) : file_(file) {}

protected:
    int_type overflow(int_type c) override
    {
        if (traits_type::eq_int_type(c, traits_type::eof()))
            return traits_type::not_eof(c);
        return std::fputc(c, file_) == EOF ? traits_type::eof() : c;
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override
    {
        return static_cast<std::streamsize>(std::fwrite(s, 1, static_cast<std::size_t>(n), file_));
    }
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
    explicit HtmlWriter(const std::string& path) : Writer(path) {}

    bool begin(const RunDescription& run, std::string& error) override
    {
        title_ = titleOf(run.record);
        parameters_ = recordedParameters(run.record);
        return openFile(error);
    }

    bool add(const PointBlock& chunk, std::string&) override
    {
        cloud_.push_back(chunk);
        return true;
    }

    bool finish(std::string& error) override
    {
        const std::vector<std::uint8_t> rgb = pointColours(cloud_);
        FileBuffer buffer(file().stream());
        std::ostream out(&buffer);
        try {
            writeViewerPage(out, ViewerScene{cloud_, rgb, title_, parameters_});
        } catch (const std::invalid_argument& e) {
            error = "cannot write " + target() + ": " + e.what();
            return false;
        } catch (const std::runtime_error&) {
            error = "cannot write " + target() + ": " + std::strerror(errno != 0 ? errno : EIO);
            return false;
        }
        return true;
    }

    bool keepsChunks() const override { return true; }
    const char* label() const override { return "page"; }

private:
    PointCloud cloud_;
    std::string title_;
    std::vector<std::pair<std::string, std::string>> parameters_;
};

}  // namespace

std::vector<std::uint8_t> pointColours(const PointCloud& cloud)
{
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

WriterPtr makeHtmlWriter(const std::string& path, const OutputSettings&)
{
    return std::make_unique<HtmlWriter>(path);
}

}  // namespace kxrun
