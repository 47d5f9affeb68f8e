// What kx checks of a file before it hands it to the system's loader. The
// loader maps a library's segments straight from the file and trusts its
// headers: a truncated copy of a library faults (SIGBUS) when a segment
// past the end is touched, and opening a FIFO blocks for ever. So only a
// regular file whose header is a well-formed library for this machine, with
// every segment inside the file, is loaded.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kx::detail {

// Empty when the file may be loaded; otherwise why not (without the name).
std::string moduleFileProblem(const std::filesystem::path& file);

// The checks on the bytes of a file's start, `size` being the whole file's
// size; empty when well-formed. Exposed for the platform each applies to.
std::string elfProblem(const std::vector<unsigned char>& head, std::uint64_t size);
std::string peProblem(const std::vector<unsigned char>& head, std::uint64_t size);

}  // namespace kx::detail
