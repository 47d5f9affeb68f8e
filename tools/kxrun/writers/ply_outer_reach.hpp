// The outer surface of a streamed PLY's points (see OuterReach) and their
// farthest distance, read back from the file once the centre is known, in
// one pass that spares most points the work of finding their cell.
//
// The box of each run of records bounds in which cells of the cube about
// the centre its points can fall. Once every such cell already holds a
// point at least as far as a point of the run, that point changes nothing
// and is passed over on its sum of squares alone. The runs of a large grid
// are long thin slabs, so each box is cut into slices along its longest
// side, each slice with its own few cells. Each cell keeps the largest sum
// of squares and takes its root once at the end: the root never shrinks as
// the sum grows, so that is the largest distance. The bounds go through
// the very float operations OuterReach and distanceFrom() use, each of
// which never shrinks as its inputs grow, so the result is exactly what
// adding every point gives, to the last bit.
#pragma once

#include "base/colour.hpp"
#include "writers/ply_colours.hpp"
#include "writers/record_writer.hpp"

#include <cstdint>
#include <cstdio>
#include <vector>

namespace kxrun {

class WorkerPool;

// The cells and the farthest distance of every record of `r`, whose
// spans cover each record once, a share of the spans on each of the
// pool's threads (with no pool, one after another). `records_measured`,
// when given, says how many records were not passed over. False on a read
// failure, with errno set.
bool outerReachOfRecords(std::FILE* file, const PlyRecords& r, const std::vector<RecordSpan>& spans,
                         const KtVector& centre, WorkerPool* pool, OuterReach& outer, float& reach,
                         std::uint64_t* records_measured = nullptr);

}  // namespace kxrun
