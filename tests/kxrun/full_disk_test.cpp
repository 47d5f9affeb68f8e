// kxrun writing onto small file systems that run out of room: every format
// at fill levels that fail creating the temporary files, reserving their
// room, writing them and putting them in place. Each run either writes
// every output byte for byte as on a roomy disk and exits 0, or exits 1
// with one line and leaves the folder as it was: old targets unchanged,
// no new ones, no temporary file.
//
// The file systems are loop-mounted images and tmpfs mounts, which take
// root; elsewhere the tests say so and are skipped.
#include "files.hpp"
#include "kxrun_exe.hpp"
#include "writers/record_writer.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

using kxrun_test::kxrun;
using kxrun_test::lines;
using kxrun_test::Outcome;
using kxrun_test::slurp;
using kxrun_test::TestDir;

bool shell(const std::string& command)
{
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

void writeFile(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// One small disk at a time on this machine, across test programs: the
// builds that CI tests side by side each run these tests, and loop devices
// set up and torn down at the same moment were seen to cross (a run's
// mapped writes then fault, or its folder fills with another's files).
class MachineWideTurn {
public:
    MachineWideTurn()
        : fd_(open("/tmp/kxrun-tests-small-disk.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600))
    {
        while (fd_ >= 0 && flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    ~MachineWideTurn()
    {
        if (fd_ >= 0)
            close(fd_);  // releases the lock
    }
    MachineWideTurn(const MachineWideTurn&) = delete;
    MachineWideTurn& operator=(const MachineWideTurn&) = delete;

private:
    int fd_;
};

// A small file system mounted in a test's folder, unmounted at the end.
class SmallDisk {
public:
    // `kind` is ext4, btrfs or tmpfs; `options` go to mkfs (or, for tmpfs,
    // to mount after size=).
    SmallDisk(const TestDir& dir, const std::string& kind, long long bytes,
              const std::string& options = "")
        : mount_(dir.file("mnt"))
    {
        if (geteuid() != 0) {
            why_ = "mounting a file system takes root";
            return;
        }
        std::filesystem::create_directories(mount_);
        if (kind == "tmpfs") {
            mounted_ = shell("mount -t tmpfs -o size=" + std::to_string(bytes) + options +
                             " tmpfs " + mount_);
        } else {
            const std::string image = dir.file("disk.img");
            if (!shell("command -v mkfs." + kind)) {
                why_ = "mkfs." + kind + " is not installed";
                return;
            }
            mounted_ = shell("truncate -s " + std::to_string(bytes) + " " + image) &&
                       shell("mkfs." + kind + " -q " + options + " " + image) &&
                       shell("mount -o loop " + image + " " + mount_);
        }
        if (!mounted_)
            why_ = "cannot mount a " + kind + " file system here (no loop device?)";
    }
    ~SmallDisk()
    {
        if (mounted_)
            shell("umount " + mount_);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    // Empty when mounted, else why not.
    const std::string& whyNot() const { return why_; }
    std::string file(const std::string& name) const { return mount_ + "/" + name; }

    long long freeBytes() const
    {
        shell("sync -f " + mount_);
        struct statvfs fs {};
        statvfs(mount_.c_str(), &fs);
        return static_cast<long long>(fs.f_bavail) * static_cast<long long>(fs.f_frsize);
    }

    // Fills the disk (with `pad`, written or only allocated) until about
    // `bytes` are left; the pad of an earlier call goes first.
    void leaveFree(long long bytes, bool written = false)
    {
        std::filesystem::remove(file("pad"));
        const long long fill = freeBytes() - bytes;
        if (fill <= 0)
            return;
        if (written) {
            shell("head -c " + std::to_string(fill) + " /dev/zero > " + file("pad"));
        } else {
            shell("fallocate -l " + std::to_string(fill) + " " + file("pad"));
        }
    }

    long long freeBlocks() const
    {
        shell("sync -f " + mount_);
        struct statvfs fs {};
        statvfs(mount_.c_str(), &fs);
        return static_cast<long long>(fs.f_bavail);
    }

    // Fills the disk until exactly `blocks` blocks of `block_bytes` are left.
    void leaveFreeBlocks(long long blocks, long long block_bytes)
    {
        shell("rm -f " + file("pad") + "*");
        for (int i = 0; i < 4 && freeBlocks() > blocks; ++i) {
            shell("fallocate -l " + std::to_string((freeBlocks() - blocks) * block_bytes) + " " +
                  file("pad" + std::to_string(i)));
        }
    }

private:
    MachineWideTurn turn_;  // held from before the mount to after the unmount
    std::string mount_;
    std::string why_;
    bool mounted_ = false;
};

// The folder's entries and their bytes, but for the disk's own.
std::map<std::string, std::string> contents(const std::string& folder)
{
    std::map<std::string, std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
        const std::string name = e.path().filename().string();
        if (name.rfind("pad", 0) != 0 && name != "lost+found" && name.rfind("inode", 0) != 0 &&
            name.rfind("f", 0) != 0)
            out[name] = slurp(e.path().string());
    }
    return out;
}

struct Outputs {
    std::vector<std::string> args;   // the node and options, with %s for the folder
    std::vector<std::string> files;  // every file the run writes
};

std::vector<std::string> inFolder(const Outputs& o, const std::string& folder)
{
    std::vector<std::string> args;
    for (const std::string& a : o.args) {
        const std::size_t at = a.find("%s");
        args.push_back(at == std::string::npos ? a : a.substr(0, at) + folder + a.substr(at + 2));
    }
    return args;
}

// Every format kxrun writes, in two runs: the turntable's frames are
// pictures of their own run.
std::vector<Outputs> everyFormat()
{
    std::vector<Outputs> runs;
    Outputs all{{"-q", "mandelbulb", "gridsize=48", "-o", "%s/a.ply", "-o", "%s/a.html",
                 "--preview", "%s/a.png", "--size", "256x256"},
                {"a.ply", "a.html", "a.png"}};
#if defined(KXRUN_TESTS_SURFACE)
    all.args.insert(all.args.end(),
                    {"--shell", "-o", "%s/a.vdb", "-o", "%s/a.obj", "-o", "%s/a.stl"});
    all.files.insert(all.files.end(), {"a.vdb", "a.obj", "a.stl"});
#endif
    runs.push_back(all);
    runs.push_back({{"-q", "mandelbulb", "gridsize=48", "--preview", "%s/t.#.png", "--turntable",
                     "3", "--size", "200x200"},
                    {"t.1.png", "t.2.png", "t.3.png"}});
    return runs;
}

// The run's files as a roomy disk gets them.
std::map<std::string, std::string> reference(const Outputs& o, const TestDir& dir)
{
    const std::string folder = dir.file("reference-" + o.files[0].substr(0, 40));
    std::filesystem::create_directories(folder);
    const Outcome run = kxrun(inFolder(o, folder), dir);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    return contents(folder);
}

// Runs `o` into `folder` and checks the promise; returns the outcome.
Outcome checkedRun(const Outputs& o, const std::string& folder, const TestDir& dir,
                   const std::map<std::string, std::string>& expected)
{
    const std::map<std::string, std::string> before = contents(folder);
    const Outcome run = kxrun(inFolder(o, folder), dir);
    const std::map<std::string, std::string> after = contents(folder);
    if (run.exit_code == 0) {
        std::map<std::string, std::string> want = before;
        for (const auto& [name, bytes] : expected)
            want[name] = bytes;
        EXPECT_TRUE(after == want) << "exit 0 with other files than a roomy disk gets";
    } else {
        EXPECT_EQ(run.exit_code, 1) << "signal " << run.signal << ": " << run.err;
        EXPECT_EQ(lines(run.err).size(), 1u) << run.err;
        EXPECT_EQ(run.err.rfind("kxrun: ", 0), 0u) << run.err;
        EXPECT_TRUE(after == before) << "a failed run changed the folder: " << run.err;
    }
    return run;
}

// Old targets that must survive a failed run; one output has none yet.
void oldTargets(const Outputs& o, const std::string& folder)
{
    for (std::size_t i = 1; i < o.files.size(); ++i)
        writeFile(folder + "/" + o.files[i], "old " + o.files[i]);
}

long long totalBytes(const std::map<std::string, std::string>& files)
{
    long long n = 0;
    for (const auto& [name, bytes] : files)
        n += static_cast<long long>(bytes.size());
    return n;
}

// Free room from none to a little more than the outputs take, and no free
// inode at all: every stage of every output meets a full disk somewhere.
void sweep(SmallDisk& disk, bool inodes_run_out, const TestDir& dir)
{
    for (const Outputs& o : everyFormat()) {
        const std::map<std::string, std::string> expected = reference(o, dir);
        ASSERT_EQ(expected.size(), o.files.size());
        const long long need = totalBytes(expected);
        const std::string folder = disk.file("out");
        std::filesystem::create_directories(folder);
        oldTargets(o, folder);
        int succeeded = 0;
        int failed = 0;
        // The last levels leave a little more than the outputs take: a
        // run that fits the disk must succeed.
        for (int k = 0; k <= 12; ++k) {
            const long long room = need * k / 10 + (k > 10 ? 256 << 10 : 0);
            SCOPED_TRACE(o.files[0] + ": " + std::to_string(room) + " bytes free of " +
                         std::to_string(need) + " needed");
            disk.leaveFree(room);
            const Outcome run = checkedRun(o, folder, dir, expected);
            (run.exit_code == 0 ? succeeded : failed) += 1;
            if (k == 12) {
                EXPECT_EQ(run.exit_code, 0) << "fits, but: " << run.err;
            }
            // Back to the old targets for the next level.
            std::filesystem::remove_all(folder);
            std::filesystem::create_directories(folder);
            oldTargets(o, folder);
        }
        EXPECT_GT(failed, 0);
        EXPECT_GT(succeeded, 0);
        if (inodes_run_out) {
            SCOPED_TRACE(o.files[0] + ": no inode left");
            disk.leaveFree(need * 2);
            for (int i = 0; shell("touch " + disk.file("inode" + std::to_string(i))); ++i) {
            }
            const Outcome run = checkedRun(o, folder, dir, expected);
            EXPECT_EQ(run.exit_code, 1);
            shell("rm -f " + disk.file("inode*"));
        }
        std::filesystem::remove_all(folder);
    }
}

TEST(KxrunFullDisk, Ext4AtEveryFillLevel)
{
    TestDir dir;
    // Few inodes, so that they can run out too; no blocks kept for root.
    SmallDisk disk(dir, "ext4", 24 << 20, "-F -b 1024 -m 0 -N 256");
    if (!disk.whyNot().empty())
        GTEST_SKIP() << disk.whyNot();
    sweep(disk, true, dir);
}

// The last stage: every byte of the output is on the disk, but the folder
// has no room left for the target's name and the disk no block to give it
// one. Without an index a folder's entry takes 8 bytes and its name's
// rounded up to 4: the filler files (16 bytes each) are made until the
// folder takes a new block of 1 KiB, then 50 more, which leave 208 bytes
// of it: room for the temporary's name (at most 96), not for the target's
// (264). Around the blocks the output takes, each run fails writing it,
// fails putting it in place, or succeeds.
TEST(KxrunFullDisk, Ext4FolderWithoutRoomForTheName)
{
    TestDir dir;
    SmallDisk disk(dir, "ext4", 8 << 20, "-F -b 1024 -m 0 -O ^dir_index,^metadata_csum");
    if (!disk.whyNot().empty())
        GTEST_SKIP() << disk.whyNot();
    const std::string name = std::string(250, 'p') + ".ply";
    const Outputs ply{{"-q", "mandelbulb", "gridsize=60", "-o", "%s/" + name}, {name}};
    const std::map<std::string, std::string> expected = reference(ply, dir);
    const long long blocks = (totalBytes(expected) + 1023) / 1024;
    std::map<std::string, int> outcomes;
    // A disk this full is written with plain writes, whose blocks the file
    // system finds as it writes back: the level at which the records fit
    // and the name does not may move by a block from one sweep to the
    // next, and one sweep may pass between them. Every run of every sweep
    // must keep the promise; a few sweeps must meet the full folder.
    for (int sweep = 0; sweep < 4 && outcomes.count("kxrun: cannot put ") == 0; ++sweep)
        for (long long spare = -1; spare <= 4; ++spare) {
            SCOPED_TRACE("sweep " + std::to_string(sweep) + ", " + std::to_string(spare) +
                         " blocks beyond the output's");
            const std::string folder = disk.file("out");
            std::filesystem::remove_all(folder);
            std::filesystem::create_directories(folder);
            const auto folderBytes = [&] {
                struct stat st {};
                stat(folder.c_str(), &st);
                return st.st_size;
            };
            const auto before = folderBytes();
            int n = 0;
            while (folderBytes() == before)
                writeFile(folder + "/f" + std::to_string(1000 + n++), "");
            for (int k = 0; k < 50; ++k)
                writeFile(folder + "/f" + std::to_string(1000 + n++), "");
            disk.leaveFreeBlocks(blocks + spare, 1024);
            const Outcome run = checkedRun(ply, folder, dir, expected);
            const std::string err = run.err.substr(0, run.err.find(folder));
            outcomes[run.exit_code == 0 ? "written" : err] += 1;
        }
    for (const auto& [outcome, count] : outcomes)
        std::printf("%s: %d\n", outcome.c_str(), count);
    EXPECT_EQ(outcomes.count("kxrun: cannot put "), 1u) << "no run failed putting it in place";
    EXPECT_EQ(outcomes.count("written"), 1u);
}

TEST(KxrunFullDisk, TmpfsAtEveryFillLevel)
{
    TestDir dir;
    SmallDisk disk(dir, "tmpfs", 24 << 20, ",nr_inodes=64");
    if (!disk.whyNot().empty())
        GTEST_SKIP() << disk.whyNot();
    sweep(disk, true, dir);
}

// A file system that copies on write may find no room for a page written
// in place although the room was reserved: the PLY at free room around
// which that happens is either written or refused, never a crash.
TEST(KxrunFullDisk, BtrfsNeverEndsTheRunWithASignal)
{
    TestDir dir;
    SmallDisk disk(dir, "btrfs", 256 << 20, "-f");
    if (!disk.whyNot().empty())
        GTEST_SKIP() << disk.whyNot();
    const Outputs ply{{"-q", "mandelbulb", "gridsize=300", "-o", "%s/a.ply"}, {"a.ply"}};
    const std::map<std::string, std::string> expected = reference(ply, dir);
    const std::string folder = disk.file("out");
    std::filesystem::create_directories(folder);
    for (long long mb = 80; mb >= 20; mb -= 6) {
        SCOPED_TRACE(std::to_string(mb) + " MB free");
        disk.leaveFree(mb * 1000000, true);
        const Outcome run = checkedRun(ply, folder, dir, expected);
        EXPECT_EQ(run.signal, 0);
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
    }
}

}  // namespace

namespace {

// Whether the records of a small block were written through a mapping of
// a file in `folder`.
bool writtenInPlace(const std::string& folder)
{
    std::FILE* file = std::fopen((folder + "/records").c_str(), "w+b");
    if (file == nullptr)
        return false;
    std::vector<KtVector> points(5000, KtVector{1.0f, 2.0f, 3.0f});
    kxrun::PointBlock block;
    block.points = points.data();
    block.count = points.size();
    bool in_place = false;
    {
        kxrun::RecordWriter writer(
            file, 0, 12,
            [](const kxrun::PointBlock& b, std::size_t first, std::size_t n, unsigned char* out) {
                std::memcpy(out, b.points + first, n * 12);
            },
            2);
        writer.queue(block, nullptr);
        EXPECT_TRUE(writer.drain());
        in_place = writer.inPlace();
    }
    std::fclose(file);
    return in_place;
}

}  // namespace

// Pages are written in place only where the reserved room is certain to
// hold them; a copy-on-write file system gets positioned writes, whose
// failures are errors rather than a crash.
TEST(KxrunFullDisk, RecordsAreWrittenInPlaceOnlyWhereTheRoomIsCertain)
{
    const std::pair<const char*, bool> kinds[] = {
        {"ext4", true}, {"tmpfs", true}, {"btrfs", false}};
    for (const auto& [kind, in_place] : kinds) {
        SCOPED_TRACE(kind);
        TestDir dir(kind);
        SmallDisk disk(dir, kind, 128 << 20,
                       std::string(kind) == "btrfs" ? "-f"
                                                    : (std::string(kind) == "ext4" ? "-F" : ""));
        if (!disk.whyNot().empty()) {
            std::printf("skipped %s: %s\n", kind, disk.whyNot().c_str());
            continue;
        }
        EXPECT_EQ(writtenInPlace(disk.file("")), in_place);
    }
}
