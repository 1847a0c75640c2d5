// A --keep night run inside the test's process with one system call of its zkmaint.d work
// failing in turn, through the host's table of calls: after each, the pair is wholly as it was
// (and no finish record names a new generation) or wholly as a clean night leaves it (and the
// record names this night's generation), a pair left as it was is a failure told, a call
// interrupted is made again, and the next clean night finishes.
#include "console/console.h"
#include "host/io.h"
#include "host/signals.h"
#include "maint/maintenance.h"
#include "tests/support.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using zk::test::padded;
using zk::test::readFile;
using zk::test::TempDir;

// The fault: the k-th call into zkmaint.d (counted from 1) fails with err; 0 counts only.
int failAt = 0;
int failWith = EIO;
int counted = 0;
int fired = 0;
std::vector<std::string> kinds; // the kind of each call counted, in order
zk::host::SystemCalls real{};

// Whether a descriptor is of zkmaint.d or of something in it.
bool inState(int fd) {
    if (fd == AT_FDCWD) return false;
    char link[4096];
    const std::string proc = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(proc.c_str(), link, sizeof link - 1);
    if (n <= 0) return false;
    return std::string_view(link, static_cast<std::size_t>(n)).find("/zkmaint.d") !=
           std::string_view::npos;
}
bool named(const char* path) {
    return std::strstr(path, "zkmaint.d") != nullptr;
}
// Counts a call of zkmaint.d's work and says whether it is the one to fail (errno set).
bool fails(bool ofState, const char* kind) {
    if (!ofState) return false;
    ++counted;
    kinds.emplace_back(kind);
    if (counted != failAt) return false;
    ++fired;
    errno = failWith;
    return true;
}

ssize_t writeCall(int fd, const void* b, std::size_t n) {
    return fails(inState(fd), "write") ? -1 : real.write(fd, b, n);
}
ssize_t readCall(int fd, void* b, std::size_t n) {
    return fails(inState(fd), "read") ? -1 : real.read(fd, b, n);
}
int fsyncCall(int fd) {
    return fails(inState(fd), "fsync") ? -1 : real.fsync(fd);
}
int openCall(const char* path, int flags, mode_t mode) {
    return fails(named(path), "open") ? -1 : real.open(path, flags, mode);
}
int openatCall(int dir, const char* path, int flags, mode_t mode) {
    return fails(inState(dir) || (dir == AT_FDCWD && named(path)),
                 (flags & O_CREAT) != 0 ? "create" : "openat")
               ? -1
               : real.openat(dir, path, flags, mode);
}
int closeCall(int fd) {
    if (fails(inState(fd), "close")) {
        real.close(fd); // a close that fails has let the descriptor go all the same
        errno = failWith;
        return -1;
    }
    return real.close(fd);
}
// The look at the game directory before zkmaint.d is opened in it.
int statCall(const char* path, struct stat* st) {
    return fails(std::strcmp(path, ".") == 0, "stat") ? -1 : real.stat(path, st);
}
int fstatCall(int fd, struct stat* st) {
    return fails(inState(fd), "fstat") ? -1 : real.fstat(fd, st);
}
int fstatatCall(int dir, const char* path, struct stat* st, int flags) {
    return fails(inState(dir) || (dir == AT_FDCWD && named(path)), "fstatat")
               ? -1
               : real.fstatat(dir, path, st, flags);
}
int mkdiratCall(int dir, const char* path, mode_t mode) {
    return fails(inState(dir), "mkdir") ? -1 : real.mkdirat(dir, path, mode);
}
int mkdirCall(const char* path, mode_t mode) {
    return fails(named(path), "mkdir") ? -1 : real.mkdir(path, mode);
}
int renameCall(int from, const char* a, int to, const char* b, unsigned flags) {
    return fails(inState(from), "rename") ? -1 : real.renameat2(from, a, to, b, flags);
}
int unlinkatCall(int dir, const char* path, int flags) {
    return fails(inState(dir), "unlink") ? -1 : real.unlinkat(dir, path, flags);
}
int fchmodCall(int fd, mode_t mode) {
    return fails(inState(fd), "fchmod") ? -1 : real.fchmod(fd, mode);
}
int fchownCall(int fd, uid_t u, gid_t g) {
    return fails(inState(fd), "fchown") ? -1 : real.fchown(fd, u, g);
}
DIR* fdopendirCall(int fd) {
    return fails(inState(fd), "fdopendir") ? nullptr : real.fdopendir(fd);
}
struct dirent* readdirCall(DIR* d) {
    return fails(inState(::dirfd(d)), "readdir") ? nullptr : real.readdir(d);
}
int closedirCall(DIR* d) {
    if (fails(inState(::dirfd(d)), "closedir")) {
        real.closedir(d);
        errno = failWith;
        return -1;
    }
    return real.closedir(d);
}

// A game whose every slot a night changes: each player's day record is counted on.
void writeGame(const std::string& dir) {
    zk::test::writeGame(dir, [](int n) {
        const std::string name = padded("Player " + std::to_string(n));
        return std::pair{zk::test::playerRecord(name, static_cast<unsigned>(n)),
                         zk::test::dayRecord(name, n % 2, n)};
    });
}

struct Pair {
    std::string player, day;
    bool operator==(const Pair&) const = default;
};

class AFaultInTheStateDirectory : public testing::Test {
protected:
    void SetUp() override {
        saved_ = zk::host::systemCalls();
        real = saved_;
        char* cwd = ::getcwd(nullptr, 0);
        ASSERT_NE(cwd, nullptr);
        cwd_ = cwd;
        std::free(cwd);
        null_ = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        ASSERT_GE(null_, 0);
        errors_ = ::open(base_.path().c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        ASSERT_GE(errors_, 0);
    }
    void TearDown() override {
        zk::host::systemCalls() = saved_;
        ASSERT_EQ(::chdir(cwd_.c_str()), 0);
        zk::host::signals::forgetForTests();
        ::close(null_);
        ::close(errors_);
    }

    // What one night did.
    struct Night {
        bool threw = false;     // a failure ended it (its exit boundary tells it)
        bool told = false;      // what it met is told on standard error all the same
        std::string record;     // the finish record after it, or "" for none
        std::string generation; // the name of the generation it took, or ""
        Pair files;
    };
    // A --keep=1 night in dir, its standard error caught.
    Night night(const std::string& dir) {
        Night n;
        EXPECT_EQ(::chdir(dir.c_str()), 0);
        const int stderrWas = ::dup(2);
        EXPECT_EQ(::ftruncate(errors_, 0), 0);
        ::lseek(errors_, 0, SEEK_SET);
        ::dup2(errors_, 2);
        zk::maint::NightProgress progress;
        {
            zk::console::Console con(zk::console::ConsoleOptions{
                .textLines = 24, .inFd = null_, .outFd = null_, .drawsScreens = false});
            try {
                zk::maint::maintainSlotFiles(
                    con, zk::maint::NightPlan{.keep = 1, .gameDirectory = dir}, progress);
            } catch (const zk::maint::SlotFailure&) {
                n.threw = true;
            }
        }
        n.told = !progress.kept.empty();
        ::dup2(stderrWas, 2);
        ::close(stderrWas);
        zk::host::systemCalls() = saved_;
        EXPECT_EQ(::chdir(cwd_.c_str()), 0);
        n.files = Pair{readFile(dir + "/player.dat"), readFile(dir + "/zkday.dat")};
        if (zk::test::exists(dir + "/zkmaint.d/finished"))
            n.record = readFile(dir + "/zkmaint.d/finished");
        for (const auto& e : std::filesystem::directory_iterator(dir + "/zkmaint.d")) {
            const std::string name = e.path().filename().string();
            if (name.starts_with("2_")) n.generation = name;
        }
        return n;
    }
    // A copy of the base game (one clean night behind it) to fault a night in.
    std::string copyOfBase(const TempDir& into) {
        const std::string game = into / "game";
        std::filesystem::copy(base_ / "game", game, std::filesystem::copy_options::recursive);
        return game;
    }
    // The night in a copy of the base game with the table of faults in place.
    Night faulted(const TempDir& into, int k, int err) {
        const std::string game = copyOfBase(into);
        failAt = k;
        failWith = err;
        counted = 0;
        kinds.clear();
        zk::host::SystemCalls& calls = zk::host::systemCalls();
        calls.write = writeCall;
        calls.read = readCall;
        calls.fsync = fsyncCall;
        calls.open = openCall;
        calls.openat = openatCall;
        calls.close = closeCall;
        calls.stat = statCall;
        calls.fstat = fstatCall;
        calls.fstatat = fstatatCall;
        calls.mkdirat = mkdiratCall;
        calls.mkdir = mkdirCall;
        calls.renameat2 = renameCall;
        calls.unlinkat = unlinkatCall;
        calls.fchmod = fchmodCall;
        calls.fchown = fchownCall;
        calls.fdopendir = fdopendirCall;
        calls.readdir = readdirCall;
        calls.closedir = closedirCall;
        return night(game);
    }

    TempDir base_;
    int null_ = -1;
    int errors_ = -1;

private:
    zk::host::SystemCalls saved_{};
    std::string cwd_;
};

TEST_F(AFaultInTheStateDirectory, LeavesThePairWhollyBeforeOrWhollyAfterAndTheNextNightFinishes) {
    const std::string game = base_ / "game";
    ASSERT_EQ(::mkdir(game.c_str(), 0755), 0);
    writeGame(game);
    ASSERT_FALSE(night(game).threw); // the base: generation 1 and its record
    const Pair before{readFile(game + "/player.dat"), readFile(game + "/zkday.dat")};

    // A clean night, counted: what every faulted one is held to.
    TempDir cleanDir;
    const Night clean = faulted(cleanDir, 0, EIO);
    const std::vector<std::string> cleanKinds = kinds;
    const int total = counted;
    ASSERT_FALSE(clean.threw);
    ASSERT_FALSE(clean.told);
    ASSERT_NE(clean.files, before);
    ASSERT_NE(clean.generation, "");
    ASSERT_NE(clean.record.find(clean.generation), std::string::npos);
    // Its zkmaint.d work: the open and listing, the generation made, the record, the mark and
    // the old generation's removal.
    for (const char* step :
         {"open", "readdir", "mkdir", "create", "write", "fsync", "rename", "unlink", "close"})
        ASSERT_NE(std::find(cleanKinds.begin(), cleanKinds.end(), step), cleanKinds.end()) << step;

    fired = 0;
    int runs = 0;
    for (int k = 1; k <= total; ++k) {
        const std::string kind = cleanKinds[static_cast<std::size_t>(k - 1)];
        std::vector<int> errs = {EIO};
        if (kind == "write" || kind == "fsync" || kind == "create" || kind == "mkdir")
            errs.push_back(ENOSPC);
        // Interrupted, a call is made again (a listing read is not: readdir cannot tell where
        // it stopped), and the night ends as the clean one does.
        if (kind != "readdir" && kind != "closedir") errs.push_back(EINTR);
        for (const int err : errs) {
            SCOPED_TRACE("call " + std::to_string(k) + " (" + kind + ") fails with " +
                         std::strerror(err));
            ++runs;
            TempDir dir;
            const Night n = faulted(dir, k, err);
            if (err == EINTR) {
                EXPECT_FALSE(n.threw);
                EXPECT_FALSE(n.told);
                EXPECT_EQ(n.files, clean.files);
                EXPECT_NE(n.record.find(n.generation), std::string::npos) << n.record;
            } else if (n.files == before) {
                EXPECT_TRUE(n.threw || n.told) << "a failure that left the pair is told";
                EXPECT_TRUE(n.generation.empty() ||
                            n.record.find(n.generation) == std::string::npos)
                    << n.record;
            } else {
                EXPECT_EQ(n.files, clean.files);
                EXPECT_FALSE(n.threw);
                EXPECT_NE(n.generation, "");
                EXPECT_NE(n.record.find(n.generation), std::string::npos) << n.record;
            }
            // The next night, with the table put back, finishes.
            const Night next = night(dir / "game");
            EXPECT_FALSE(next.threw);
            EXPECT_NE(next.record, n.record);
        }
    }
    EXPECT_EQ(fired, runs);
}

} // namespace
