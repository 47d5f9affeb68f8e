// One run spread over several processes: which chunks a part expands, and
// the line of the part file's header that records it.
//
// The parts of a run split the node's chunks into N contiguous ranges in
// chunk order, so that the parts' points, one after another, are the whole
// run's points in its order. Each part file is the PLY of its own points
// with the whole run's record as comments, then one more, which is no part
// of the record (so a whole run's file is as it was):
//
//   part K/N chunks FIRST+COUNT of TOTAL run IDENTITY
//
// IDENTITY is a hash of the record's formatted lines (formatRunRecord: the
// generator, the node type and every parameter), the radius property's
// name and the chunk count:
// the same in every part of one command line, and different for parts of
// another run, which the merge refuses.
#pragma once

#include "cli/args.hpp"

#include <optional>
#include <string>
#include <vector>

namespace kxrun {

struct ChunkRange {
    int first = 0;
    int count = 0;
};

// The chunks of part `part` of a node of `total` chunks; some parts are
// empty when there are fewer chunks than parts.
ChunkRange chunkShare(int total, PartChoice part);

struct PartRecord {
    PartChoice part;
    ChunkRange chunks;
    int total_chunks = 0;
    std::string run;  // IDENTITY
};

// The run identity of a run with these record lines (without the radius
// comment), radius property name and chunk count: 16 hexadecimal digits.
std::string runIdentity(const std::vector<std::string>& comments, const std::string& radius_name,
                        int total_chunks);

// The comment line (without "comment ") that records a part.
std::string partComment(const PartRecord& record);

// The record in a comment line; none unless it is a well-formed part line.
std::optional<PartRecord> parsePartComment(const std::string& comment);

}  // namespace kxrun
