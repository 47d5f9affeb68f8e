// The colour bytes of a PLY file that was streamed: a point's colour needs
// the whole cloud's centre and outer surface (see OuterReach), known only
// when the last chunk is in. The records are written with their colour
// bytes blank; once all are in the file, one pass over it finds the outer
// surface and the farthest distance together, most points settled by the
// boxes of their runs of records without the work of finding their cells
// (see ply_outer_reach.hpp), and a second fills in every colour on every
// core (the file's pages are still in memory then; see paintMapped() for
// how the cores get at them), the colours looked up by distance (see
// ColourCells).
#pragma once

#include "base/colour.hpp"
#include "writers/record_writer.hpp"

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

namespace kxrun {

struct PlyRecords {
    std::size_t offset = 0;        // of the first record in the file
    std::size_t count = 0;         // records
    std::size_t record_bytes = 0;  // x y z as the first three floats
    std::size_t colour_at = 0;     // offset of red, green, blue in a record
    bool in_place = false;         // written in place (RecordWriter::inPlace())
};

// Bytes of the file painted through one mapping at a time. About two are
// mapped at once, and their pages count as the process's memory: as much
// as one window of 128 MiB did when each was painted on its own.
constexpr std::size_t kPaintWindowBytes = std::size_t(64) << 20;

// Fills the colours of `records` in the open `file`; `spans` cover every
// record once, with their boxes. False on a read or write failure, with
// errno set.
bool paintColours(std::FILE* file, const PlyRecords& records, const std::vector<RecordSpan>& spans,
                  std::size_t window_bytes = kPaintWindowBytes);

}  // namespace kxrun
