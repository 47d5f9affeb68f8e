// The colour bytes of a PLY file that was streamed: a point's colour needs
// the whole cloud's centre and farthest distance, known only when the last
// chunk is in. The records are written with their colour bytes blank; once
// all are in the file, one pass over the file finds the farthest distance
// from the centre and a second fills in every colour, in slabs, on every
// core. The file's pages are still in memory then, so both passes cost far
// less than writing did. Each core reads and writes back its own share.
#pragma once

#include "colour.hpp"

#include <cstddef>
#include <cstdio>
#include <string>

namespace kxrun {

struct PlyRecords {
    std::size_t offset = 0;        // of the first record in the file
    std::size_t count = 0;         // records
    std::size_t record_bytes = 0;  // x y z as the first three floats
    std::size_t colour_at = 0;     // offset of red, green, blue in a record
};

// Fills the colours of `records` in the open, flushed `file`. False on a
// read or write failure, with errno set.
bool paintColours(std::FILE* file, const PlyRecords& records, const CloudBox& box);

}  // namespace kxrun
