/*
 * Looks at a plug-in file's headers before the system loader is given it, so that a wrong, foreign
 * or cut-off file is refused with a reason a user can act on. An empty string means no problem was
 * found. The file's kind and size are settled first, then up to 64 KiB of its start is read, and
 * the platform's format check works on those bytes. That check compares the positions the headers
 * name with the whole file's size, so truncation shows without reading the rest. Running out of
 * memory is thrown as std::bad_alloc where it is recognised, which loadPlugins turns into its
 * out_of_memory flag.
 */
#include "module_check.hpp"

#include <cerrno>
#include <fstream>
#include <new>
#include <system_error>

namespace kx::detail {
namespace {

namespace fs = std::filesystem;

// Enough for any header and program header table kx will meet; a table
// beyond it is refused as not well-formed.
constexpr std::size_t kHeadBytes = 64 * 1024;

// Little-endian fields: every machine kx is built for is little-endian.
std::uint64_t field(const std::vector<unsigned char>& b, std::uint64_t at, int bytes)
{
    // Walks from the last byte down, so bytes 34 12 give 0x12, then 0x1234. Nothing here checks
    // the range: callers must know that at + bytes lies within b.
    std::uint64_t v = 0;
    for (int k = bytes - 1; k >= 0; --k)
        v = (v << 8) | b[std::size_t(at) + std::size_t(k)];
    return v;
}

// [offset, offset + length) lies within [0, size), without overflow.
bool inside(std::uint64_t offset, std::uint64_t length, std::uint64_t size)
{
    // Subtracting avoids a sum that could wrap. With offset 900, length 200 and size 1000, 200 <=
    // 100 fails; the first test keeps size - offset from going below zero.
    return offset <= size && length <= size - offset;
}

#if defined(__x86_64__) || defined(_M_X64)
constexpr std::uint16_t kElfMachine = 62;     // EM_X86_64
constexpr std::uint16_t kPeMachine = 0x8664;  // IMAGE_FILE_MACHINE_AMD64
#elif defined(__aarch64__) || defined(_M_ARM64)
constexpr std::uint16_t kElfMachine = 183;    // EM_AARCH64
constexpr std::uint16_t kPeMachine = 0xAA64;  // IMAGE_FILE_MACHINE_ARM64
#else
#error "kx knows the library format of x86-64 and AArch64 only"
#endif

std::string readHead(const fs::path& file, std::vector<unsigned char>& head)
{
    // Cleared so that an ENOMEM left by some earlier call is not taken for this open's failure.
    errno = 0;
    std::ifstream in(file, std::ios::binary);
    // Out of memory is no fault of the file: the load says so instead.
    if (!in && errno == ENOMEM)
        throw std::bad_alloc();
    if (!in)
        return "cannot open it for reading";
    head.resize(kHeadBytes);
    in.read(reinterpret_cast<char*>(head.data()), std::streamsize(head.size()));
    // A file shorter than the buffer sets only the end and fail bits, so bad() singles out real
    // read errors.
    if (in.bad())
        return "cannot read it";
    // Cut to what was really read, so that b.size() bounds the header checks and no zero fill
    // passes for file content.
    head.resize(std::size_t(in.gcount()));
    return {};
}

}  // namespace

std::string elfProblem(const std::vector<unsigned char>& b, std::uint64_t size)
{
    constexpr std::size_t kHeader = 64;  // Elf64_Ehdr
    if (b.size() < kHeader || b[0] != 0x7F || b[1] != 'E' || b[2] != 'L' || b[3] != 'F')
        return "it is no shared library (no ELF header)";
    // Must precede the reads below, whose offsets hold for the 64-bit layout only.
    if (b[4] != 2 || b[5] != 1)
        return "it is no 64-bit little-endian ELF file";
    if (field(b, 16, 2) != 3)  // ET_DYN
        return "it is an ELF file but no shared library";
    const std::uint64_t machine = field(b, 18, 2);
    if (machine != kElfMachine)
        return "it is built for another machine (ELF machine " + std::to_string(machine) + ")";
    const std::uint64_t phoff = field(b, 32, 8);
    const std::uint64_t phentsize = field(b, 54, 2);
    const std::uint64_t phnum = field(b, 56, 2);
    // The fixed entry size also keeps the reads at +8 and +32 inside each entry.
    if (phnum == 0 || phentsize != 56)  // sizeof(Elf64_Phdr)
        return "its ELF header has no well-formed program header table";
    if (!inside(phoff, phnum * phentsize, b.size()) || !inside(phoff, phnum * phentsize, size))
        return "its program header table lies past the end of the file";
    for (std::uint64_t k = 0; k < phnum; ++k) {
        const std::uint64_t at = phoff + k * phentsize;
        const std::uint64_t offset = field(b, at + 8, 8);
        // The size in the file, not in memory: zero-initialised data may make a segment larger
        // once mapped. Offset 1000 with 500 bytes in a file of 1200 is reported as ending at byte
        // 1500.
        const std::uint64_t filesz = field(b, at + 32, 8);
        // Every segment the loader maps or reads, not only PT_LOAD: the
        // dynamic section and the notes are read through the mapping too.
        if (!inside(offset, filesz, size))
            return "it is truncated: segment " + std::to_string(k) + " ends at byte " +
                   std::to_string(offset + filesz) + " of a file of " + std::to_string(size);
    }
    return {};
}

std::string peProblem(const std::vector<unsigned char>& b, std::uint64_t size)
{
    // 0x40 bytes are just enough to read the four-byte PE offset at 0x3C.
    if (b.size() < 0x40 || b[0] != 'M' || b[1] != 'Z')
        return "it is no DLL (no MZ header)";
    const std::uint64_t pe = field(b, 0x3C, 4);
    constexpr std::uint64_t kCoff = 24;  // signature and file header
    if (!inside(pe, kCoff, b.size()) || b[pe] != 'P' || b[pe + 1] != 'E' || b[pe + 2] != 0 ||
        b[pe + 3] != 0)
        return "it is no DLL (no PE header)";
    const std::uint64_t machine = field(b, pe + 4, 2);
    if (machine != kPeMachine)
        return "it is built for another machine (PE machine " + std::to_string(machine) + ")";
    const std::uint64_t sections = field(b, pe + 6, 2);
    const std::uint64_t optional = field(b, pe + 20, 2);
    const std::uint64_t characteristics = field(b, pe + 22, 2);
    if ((characteristics & 0x2000) == 0)  // IMAGE_FILE_DLL
        return "it is a PE file but no DLL";
    // The section table follows the optional header, whose length varies: pe 128 and optional 240
    // put it at 128 + 24 + 240 = 392.
    const std::uint64_t table = pe + kCoff + optional;
    if (!inside(table, sections * 40, b.size()) || !inside(table, sections * 40, size))
        return "its section table lies past the end of the file";
    for (std::uint64_t k = 0; k < sections; ++k) {
        const std::uint64_t at = table + k * 40;
        const std::uint64_t raw_size = field(b, at + 16, 4);
        const std::uint64_t raw_offset = field(b, at + 20, 4);
        // A section with no bytes in the file, such as uninitialised data, has no meaningful
        // offset to check.
        if (raw_size != 0 && !inside(raw_offset, raw_size, size))
            return "it is truncated: section " + std::to_string(k) + " ends at byte " +
                   std::to_string(raw_offset + raw_size) + " of a file of " + std::to_string(size);
    }
    return {};
}

std::string moduleFileProblem(const fs::path& file)
{
    std::error_code ec;
    const fs::file_status status = fs::status(file, ec);
    if (ec == std::errc::not_enough_memory)
        throw std::bad_alloc();
    if (ec)
        return "cannot look at it: " + ec.message();
    if (!fs::is_regular_file(status))
        return "it is not a regular file";
    const std::uintmax_t size = fs::file_size(file, ec);
    if (ec)
        return "cannot read its size: " + ec.message();
    std::vector<unsigned char> head;
    std::string why = readHead(file, head);
    if (!why.empty())
        return why;
#if defined(_WIN32)
    return peProblem(head, size);
#elif defined(__APPLE__)
    // Mach-O (thin 64-bit or universal): only the kind of file is checked
    // here, its segments are not.
    (void)size;
    // The thin magic is read little-endian, so the file starts CF FA ED FE; the universal header
    // is stored big-endian and is compared byte by byte.
    const bool macho = head.size() >= 4 &&
                       ((field(head, 0, 4) == 0xFEEDFACFu) ||
                        (head[0] == 0xCA && head[1] == 0xFE && head[2] == 0xBA && head[3] == 0xBE));
    return macho ? std::string() : "it is no shared library (no Mach-O header)";
#else
    return elfProblem(head, size);
#endif
}

}  // namespace kx::detail
