// The I/O layer's one set of rules, with faults put into its table of system calls inside the
// process: short writes written on, a write that stores nothing is a full disk, EINTR made
// again unless a break signal ends the work, a flush a file system cannot do counts as done.
#include "host/dir.h"
#include "host/io.h"
#include "host/signals.h"
#include "host/stop.h"
#include "tests/support.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

using zk::host::OnBreak;

int calls = 0;         // how many times the test's own calls were made
int interruptions = 0; // how many more calls fail with EINTR before one goes through

// The table as the host has it, put back when a test ends, and the signals a test sent itself
// forgotten, so that the next test in this process starts with none.
class Faults : public testing::Test {
protected:
    void SetUp() override {
        saved_ = zk::host::systemCalls();
        calls = 0;
    }
    void TearDown() override {
        zk::host::systemCalls() = saved_;
        zk::host::signals::forgetForTests();
    }
    int openTemp() {
        const int fd = ::open(dir_.path().c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        EXPECT_GE(fd, 0);
        return fd;
    }
    zk::test::TempDir dir_;

private:
    zk::host::SystemCalls saved_{};
};

ssize_t oneByteAtATime(int fd, const void* bytes, std::size_t size, off_t at) {
    ++calls;
    return ::pwrite(fd, bytes, size == 0 ? 0 : 1, at);
}
ssize_t storesNothing(int, const void*, std::size_t, off_t) {
    ++calls;
    return 0;
}
ssize_t interruptedWrite(int fd, const void* bytes, std::size_t size) {
    ++calls;
    if (interruptions > 0) {
        --interruptions;
        errno = EINTR;
        return -1;
    }
    return ::write(fd, bytes, size);
}
// A read during which a break signal arrives.
ssize_t interruptedByABreak(int fd, void* into, std::size_t size, off_t at) {
    ++calls;
    const ssize_t n = ::pread(fd, into, size, at);
    ::raise(SIGINT);
    return n;
}
int cannotFlush(int) {
    ++calls;
    errno = EINVAL;
    return -1;
}
int flushFails(int) {
    ++calls;
    errno = EIO;
    return -1;
}

} // namespace

TEST_F(Faults, AShortWriteIsWrittenOnUntilWholeAndOneThatStoresNothingIsAFullDisk) {
    const int fd = openTemp();
    zk::host::systemCalls().pwrite = oneByteAtATime;
    const auto whole = zk::host::writeWhole(fd, "a record", OnBreak::GoOn, 10);
    EXPECT_EQ(whole.done, 8u);
    EXPECT_EQ(whole.cause.value, 0);
    EXPECT_EQ(calls, 8); // one call for each byte
    char back[8] = {};
    ASSERT_EQ(::pread(fd, back, sizeof back, 10), 8);
    EXPECT_EQ(std::string(back, 8), "a record");

    zk::host::systemCalls().pwrite = storesNothing;
    calls = 0;
    const auto full = zk::host::writeWhole(fd, "more", OnBreak::GoOn, 0);
    EXPECT_EQ(full.done, 0u);
    EXPECT_EQ(full.cause.value, ENOSPC);
    EXPECT_EQ(calls, 1); // not tried again
    ::close(fd);
}

TEST_F(Faults, AFileSystemThatCannotFlushCountsAsFlushedAndAFailedFlushIsTold) {
    const int fd = openTemp();
    zk::host::systemCalls().fsync = cannotFlush;
    EXPECT_EQ(zk::host::flush(fd, OnBreak::Stop).value, 0);
    EXPECT_EQ(calls, 1);
    zk::host::systemCalls().fsync = flushFails;
    EXPECT_EQ(zk::host::flush(fd, OnBreak::Stop).value, EIO);
    EXPECT_EQ(calls, 2);
    ::close(fd);
}

TEST_F(Faults, AnInterruptedCallIsMadeAgainUnlessABreakSignalEndsTheWork) {
    const int fd = openTemp();
    zk::host::systemCalls().write = interruptedWrite;
    interruptions = 3;
    EXPECT_EQ(zk::host::writeWhole(fd, "xyz", OnBreak::Stop).done, 3u);
    EXPECT_EQ(calls, 4); // three interrupted, made again until the fourth went through

    // A break signal has arrived: each rule of the layer meets the next interruption its way.
    zk::host::signals::install();
    ::raise(SIGTERM);
    ASSERT_EQ(zk::host::signals::pending(), SIGTERM);
    interruptions = 1;
    calls = 0;
    EXPECT_THROW((void)zk::host::writeWhole(fd, "xyz", OnBreak::Stop), zk::host::Stop);
    EXPECT_EQ(calls, 1);
    interruptions = 1;
    EXPECT_EQ(zk::host::writeWhole(fd, "xyz", OnBreak::GiveUp).cause.value, EINTR);
    EXPECT_EQ(calls, 2);
    interruptions = 1;
    EXPECT_EQ(zk::host::writeWhole(fd, "xyz", OnBreak::GoOn).done, 3u);
    EXPECT_EQ(calls, 4); // the interrupted call and the one made again
    ::close(fd);
}

// The one way to open a regular file of at most N bytes, by a host path and by a directory's
// entry: what is no regular file within the limit is refused before any open, a file swapped
// in between the look and the open is refused after it, and an interrupted look is made again
// unless a break signal has arrived.
namespace {

int opens = 0;
std::string swapFrom, swapTo; // renamed over each other before each open, when set
void swapBeforeTheOpen() {
    if (!swapFrom.empty()) ::rename(swapFrom.c_str(), swapTo.c_str());
}
int countedOpen(const char* path, int flags, mode_t mode) {
    ++opens;
    swapBeforeTheOpen();
    return ::open(path, flags, mode);
}
int countedOpenat(int dir, const char* path, int flags, mode_t mode) {
    ++opens;
    swapBeforeTheOpen();
    return ::openat(dir, path, flags, mode);
}
bool interruptFails() {
    ++calls;
    if (interruptions == 0) return false;
    --interruptions;
    errno = EINTR;
    return true;
}
int interruptedStat(const char* path, struct stat* st) {
    return interruptFails() ? -1 : ::stat(path, st);
}
int interruptedFstatat(int dir, const char* path, struct stat* st, int flags) {
    return interruptFails() ? -1 : ::fstatat(dir, path, st, flags);
}

enum class Entry { ByPath, InADirectory };

class OpenRegular : public Faults, public testing::WithParamInterface<Entry> {
protected:
    void SetUp() override {
        Faults::SetUp();
        opens = 0;
        swapFrom.clear();
        zk::host::systemCalls().open = countedOpen;
        zk::host::systemCalls().openat = countedOpenat;
    }
    // Opens name in the test's directory by the entry under test, as 0 or the refusal.
    zk::host::Errno openIt(const std::string& name, off_t limit, OnBreak onBreak = OnBreak::GoOn) {
        struct stat st {};
        if (GetParam() == Entry::ByPath)
            return zk::host::openRegular(dir_ / name, O_RDONLY, limit, st, onBreak).cause;
        const std::string swap = std::exchange(swapFrom, std::string()); // not on the way
        const zk::host::Reached here = zk::host::reachDirectory(dir_.path());
        swapFrom = swap;
        opens = 0;
        return zk::host::openRegular(here.dir, name, O_RDONLY, limit, st, onBreak).cause;
    }
};

} // namespace

TEST_P(OpenRegular, RefusesWhatIsNoRegularFileWithinTheLimitBeforeOpeningIt) {
    ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
    ASSERT_EQ(::mkdir((dir_ / "sub").c_str(), 0700), 0);
    zk::test::writeFile(dir_ / "big", std::string(100, 'b'));
    zk::test::writeFile(dir_ / "small", std::string(10, 's'));
    for (const char* name : {"fifo", "sub"}) {
        const zk::host::Errno refused = openIt(name, 50);
        EXPECT_TRUE(refused.notRegular) << name;
        EXPECT_EQ(zk::host::causeText(refused), "not a regular file");
    }
    EXPECT_EQ(openIt("big", 50).value, zk::host::tooLargeRefusal().value);
    EXPECT_EQ(opens, 0); // none of them was opened
    EXPECT_EQ(openIt("small", 50).value, 0);
    EXPECT_EQ(opens, 1);
}

TEST_P(OpenRegular, RefusesAFileReplacedBetweenTheLookAndTheOpen) {
    zk::test::writeFile(dir_ / "file", "looked at");
    zk::test::writeFile(dir_ / "other", "swapped in");
    swapFrom = dir_ / "other";
    swapTo = dir_ / "file";
    const zk::host::Errno refused = openIt("file", 100);
    EXPECT_TRUE(refused.replaced);
    EXPECT_EQ(refused.value, EAGAIN);
    EXPECT_EQ(opens, 1);
}

TEST_P(OpenRegular, AnInterruptedLookIsMadeAgainUnlessABreakSignalHasArrived) {
    zk::test::writeFile(dir_ / "file", "bytes");
    zk::host::systemCalls().stat = interruptedStat;
    zk::host::systemCalls().fstatat = interruptedFstatat;
    interruptions = 2;
    EXPECT_EQ(openIt("file", 100).value, 0);
    EXPECT_EQ(interruptions, 0); // both interrupted looks were made again
    EXPECT_EQ(opens, 1);

    zk::host::signals::install();
    ::raise(SIGTERM);
    interruptions = 1;
    EXPECT_THROW((void)openIt("file", 100, OnBreak::Stop), zk::host::Stop);
    interruptions = 1;
    EXPECT_EQ(openIt("file", 100, OnBreak::GiveUp).value, EINTR);
    interruptions = 1;
    EXPECT_EQ(openIt("file", 100, OnBreak::GoOn).value, 0);
    EXPECT_EQ(interruptions, 0);
}

INSTANTIATE_TEST_SUITE_P(Faults, OpenRegular, testing::Values(Entry::ByPath, Entry::InADirectory),
                         [](const testing::TestParamInfo<Entry>& info) {
                             return std::string(info.param == Entry::ByPath ? "ByAHostPath"
                                                                            : "InADirectory");
                         });

TEST_F(Faults, AReadToTheEndStopsAtItsLimitAndBetweenPiecesAtABreak) {
    const int fd = openTemp();
    const std::string bytes(200000, 'z');
    ASSERT_EQ(zk::host::writeWhole(fd, bytes, OnBreak::GoOn, 0).cause.value, 0);
    const auto whole = zk::host::readToEnd(fd, zk::host::kAnySize, OnBreak::Stop, 0);
    EXPECT_EQ(whole.bytes, bytes);
    const auto limited = zk::host::readToEnd(fd, 1000, OnBreak::Stop, 0);
    EXPECT_EQ(limited.bytes.size(), 1000u);
    EXPECT_EQ(limited.cause.value, EFBIG);

    // The signal arrives during the first piece: the read stops before the second.
    zk::host::signals::install();
    zk::host::systemCalls().pread = interruptedByABreak;
    EXPECT_THROW((void)zk::host::readToEnd(fd, zk::host::kAnySize, OnBreak::Stop, 0),
                 zk::host::Stop);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(zk::host::signals::pending(), SIGINT);
    ::close(fd);
}
