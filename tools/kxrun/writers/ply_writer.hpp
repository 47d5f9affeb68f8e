// Point clouds as binary little-endian PLY 1.0 files:
//
//   ply
//   format binary_little_endian 1.0
//   comment <one line per entry of `comments`>
//   element vertex N
//   property float x
//   property float y
//   property float z
//   property float radius
//   property float nx, ny, nz (outward unit normals, in runs that build the surface)
//   property uchar red
//   property uchar green
//   property uchar blue
//   end_header
//   N records of four (seven with normals) little-endian 32-bit floats and
//   three bytes
//
// "radius" is the name most point-cloud tools read as a sphere's radius;
// others want another (scalar_radius, pscale), which --radius-name gives.
// The colours are the preview's (see colour.hpp). The points follow the
// blocks in order and each block in its own order, so the bytes depend
// only on the cloud, never on how it was produced.
#pragma once

#include "base/point_block.hpp"
#include "writers/writer.hpp"

#include <cstdio>
#include <string>
#include <vector>

namespace kxrun {

// The header text for `vertex_count` points. Line breaks inside a comment
// would end the line early and corrupt the header; they become spaces.
std::string plyHeader(const std::vector<std::string>& comments, std::size_t vertex_count,
                      const std::string& radius_name = "radius", bool normals = false);

// The header of a streamed file (see makePlyWriter): `comments`, then the
// radius comment of radii from `lo` to `hi` (none when !any), padded with
// blanks to `room` bytes, the room streamedPlyHeaderRoom() leaves.
std::size_t streamedPlyHeaderRoom(const std::vector<std::string>& comments,
                                  const std::string& radius_name, bool normals);
std::string streamedPlyHeader(const std::vector<std::string>& comments, std::size_t vertex_count,
                              const std::string& radius_name, bool normals, bool any, float lo,
                              float hi, std::size_t room);

// Writes header and payload to an open stream; false on a write error.
bool writePly(std::FILE* out, const std::vector<std::string>& comments, const PointCloud& cloud);

// Writes the file at `path` through a temporary beside it (see AtomicFile):
// `path` is either the complete new file or left as it was. On failure
// `error` is one line naming the file.
bool writePlyFile(const std::string& path, const std::vector<std::string>& comments,
                  const PointCloud& cloud, std::string& error);

// The PLY output of a run, written as the chunks come, each chunk's
// records by a few threads of the writer's own at their place in the file
// (see RecordWriter). The vertex count and the radius comment are known
// only at the end: room for the longest of them is left before the first
// record and the header is written there when the last chunk is in; any
// room left over pads the radius comment with blanks, which readers
// ignore. The colours are filled in then too. A chunk handed over with
// addShared() is released once its records are written; one given to
// add() is written before add() returns.
WriterPtr makePlyWriter(const std::string& path, const OutputSettings& settings);

}  // namespace kxrun
