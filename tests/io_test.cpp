// The I/O layer's one set of rules, with faults put into its table of system calls inside the
// process: short writes written on, a write that stores nothing is a full disk, EINTR made
// again unless a break signal ends the work, a flush a file system cannot do counts as done.
#include "host/io.h"
#include "host/signals.h"
#include "host/stop.h"
#include "tests/support.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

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
