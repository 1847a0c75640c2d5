// A night between its checks and its acts: the data files looked at before they are opened and
// opened without blocking, nothing written while slots change (a door never waits for an
// output nobody reads), the record made before the pass (a full disk fails a night while
// nothing has changed), a commit that fails putting both files back, and zkmaint.d reached one
// component at a time (a generation swapped for a link leads nowhere).
#include "maint/slot_file.h"
#include "tests/support.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <regex>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <thread>
#include <unistd.h>
#include <vector>

using zk::maint::kBlankName;
using zk::test::dayRecord;
using zk::test::Fault;
using zk::test::padded;
using zk::test::playerRecord;
using zk::test::RunOptions;
using zk::test::RunResult;
using zk::test::TempDir;

namespace {

using Clock = std::chrono::steady_clock;

// A game of 24 slots: Ana plays every night, Bo is idle (his idle count goes up each night),
// the rest are free.
void writeGame(const std::string& dir) {
    zk::test::writeGame(dir, [](int n) {
        const std::string name = n == 1   ? padded("Ana")
                                 : n == 2 ? padded("Bo")
                                          : std::string(kBlankName);
        return std::pair{playerRecord(name, static_cast<unsigned>(n)),
                         dayRecord(name, n == 1 ? 1 : 0, n == 2 ? 3 : 0)};
    });
}

int idleOfBo(const std::string& dir) {
    const std::string days = zk::test::readFile(dir + "/zkday.dat");
    return static_cast<unsigned char>(days[34 + 32]) |
           (static_cast<unsigned char>(days[34 + 33]) << 8);
}

struct Pair {
    std::string player, day;
    bool operator==(const Pair&) const = default;
};
Pair filesIn(const std::string& dir) {
    return {zk::test::readFile(dir + "/player.dat"), zk::test::readFile(dir + "/zkday.dat")};
}

// zkmaint where it is about noon, the same day for every run of a test.
RunResult zkmaint(const std::string& dir, std::vector<std::string> args, RunOptions options = {}) {
    options.env.emplace_back("TZ", "UTC0");
    return zk::test::maint(dir, std::move(args), std::move(options));
}

const std::string kSummary = "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d zkmaint: ";

} // namespace

// A night paused between two slot writes while a door starts: the door waits for the night,
// which lets go as soon as its pass and commit are done, though its output (the dots on
// standard output, a line told after the commit on standard error) goes to a pipe nobody
// reads; the door's command then runs holding the night off, well inside its 10 s, and no slot
// changes under it.
struct BlockedCase {
    const char* name;
    RunOptions options;
    std::vector<std::string> args;
};
void PrintTo(const BlockedCase& c, std::ostream* os) {
    *os << c.name;
}
class ANightWhoseOutputNobodyReads : public testing::TestWithParam<BlockedCase> {};

TEST_P(ANightWhoseOutputNobodyReads, NeverHoldsADoor) {
    const BlockedCase& c = GetParam();
    TempDir dir;
    writeGame(dir.path());
    RunOptions options = c.options;
    options.env = {{"TZ", "UTC0"}};
    options.args = c.args;
    options.timeoutMs = 30000;
    // Paused at its second slot write (Bo's idle day is the first).
    zk::test::Background night(
        zk::test::kMaintPath,
        zk::test::pausedAt(dir.path(), Fault{"pwrite", 2, 0, 1, "zkday.dat", 1500}, options));
    ASSERT_TRUE(zk::test::pauseBegins(dir.path()));
    const auto start = Clock::now();
    // The command looks at both files when it starts and once more before it ends.
    const auto door = zk::test::maint(
        dir.path(),
        {"--door", "--", "/bin/sh", "-c",
         "cat player.dat zkday.dat > first; sleep 0.3; cat player.dat zkday.dat > last"});
    const auto took = Clock::now() - start;
    EXPECT_EQ(door.status, 0);
    EXPECT_EQ(door.error, "") << "the door held the night off";
    EXPECT_LT(took, std::chrono::milliseconds(8000));
    EXPECT_EQ(zk::test::readFile(dir / "first"), zk::test::readFile(dir / "last"))
        << "a slot changed under the door";
    // The night was done before the door's command ran.
    EXPECT_EQ(zk::test::readFile(dir / "first"),
              zk::test::readFile(dir / "player.dat") + zk::test::readFile(dir / "zkday.dat"));
    EXPECT_EQ(idleOfBo(dir.path()), 4);
    // Its output still blocked, SIGTERM ends the night: it was counted, so with 0.
    ASSERT_TRUE(night.signal(SIGTERM));
    EXPECT_EQ(night.join().status, 0);
}

INSTANTIATE_TEST_SUITE_P(
    MaintCommit, ANightWhoseOutputNobodyReads,
    testing::ValuesIn(std::vector<BlockedCase>{
        {"the dots on standard output",
         RunOptions{.fullOutputPipe = true, .outputRoom = 21},
         {"--keep=2", "--once-a-day"}},
        // zkmaint.d's flush after the record's rename fails: the night is counted, and says so.
        {"a line told after the commit on standard error",
         RunOptions{.faults = {Fault{"fsync", 2, EIO, 1, "zkmaint.d"}}, .fullErrorPipe = true},
         {"--once-a-day"}},
    }),
    zk::test::byName);

// A night that finishes a killed one first keeps what the finishing tells until it has let go
// of the files: with standard error a pipe nobody reads, a door that comes while that line
// cannot go out runs at once, the night off, and both nights are counted.
TEST(MaintCommit, TheLinesOfAFinishingNeverHoldADoor) {
    TempDir dir;
    writeGame(dir.path());
    // Killed before its second day write: Ana's slot is done, Bo's idle day is not.
    const RunResult killed =
        zkmaint(dir.path(), {"--keep=2"},
                RunOptions{.faults = {Fault{"pwrite", 2, 0, 1, "zkday.dat", 5000}},
                           .signalWhen = zk::test::asleep,
                           .signal = SIGKILL});
    ASSERT_EQ(killed.status, 128 + SIGKILL);
    RunOptions options{.dir = dir.path(),
                       .env = {{"TZ", "UTC0"}},
                       .fullErrorPipe = true,
                       .args = {"--keep=2"},
                       .timeoutMs = 30000};
    zk::test::Background night(zk::test::kMaintPath, options);
    // Blocked on its first stderr line, the finishing's.
    ASSERT_TRUE(zk::test::waitUntil(5000, [&] { return night.asleep(); }));
    const auto start = Clock::now();
    const auto door = zk::test::maint(dir.path(), {"--door", "--", "/bin/true"});
    EXPECT_EQ(door.status, 0);
    EXPECT_EQ(door.error, "") << "the door held the night off";
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(8000));
    // Bo got the killed night's idle day and the night's own.
    EXPECT_EQ(idleOfBo(dir.path()), 5);
    while (night.pid() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    (void)night.signal(SIGKILL);
    (void)night.join();
}

// A disk with room for the generation but not for the record: the night fails before its first
// slot changes, with the files as they were, and the next night counts the day once.
class AFullDisk : public testing::TestWithParam<bool> {};

TEST_P(AFullDisk, FailsTheNightBeforeAnySlotChanges) {
    const bool onTmpfs = GetParam();
    TempDir base;
    std::string dir = base.path();
    RunOptions full;
    if (onTmpfs) {
        dir = base / "small";
        ::mkdir(dir.c_str(), 0755);
        if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=256k") != 0)
            GTEST_SKIP() << "no tmpfs can be mounted here: " << std::strerror(errno);
    } else {
        full.faults = {Fault{"write", 1, ENOSPC, 1, ".new-finished"}};
    }
    writeGame(dir);
    std::string filler = dir + "/filler";
    if (onTmpfs) {
        // Room for the generation's two copies (three pages and one) and nothing more.
        struct statvfs fs {};
        ASSERT_EQ(::statvfs(dir.c_str(), &fs), 0);
        ASSERT_GT(fs.f_bavail, 4u);
        zk::test::writeFile(filler, std::string((fs.f_bavail - 4) * fs.f_bsize, 'x'));
    }
    const Pair before = filesIn(dir);
    const auto failed = zkmaint(dir, {"--keep=2", "--once-a-day", "--summary"}, full);
    EXPECT_EQ(failed.status, 61) << failed.error;
    EXPECT_TRUE(
        failed.error.starts_with("zkmaint: zkmaint.d/.new-finished: No space left on device\n"))
        << failed.error;
    EXPECT_TRUE(std::regex_search(
        failed.output,
        std::regex(kSummary + "(.*: )?failed: zkmaint.d/.new-finished: No space left on device; "
                              "nothing changed\n$")))
        << failed.output;
    EXPECT_EQ(filesIn(dir), before);

    if (onTmpfs) ::unlink(filler.c_str());
    const auto counted = zkmaint(dir, {"--keep=2", "--once-a-day"});
    EXPECT_EQ(counted.status, 0) << counted.error;
    EXPECT_EQ(idleOfBo(dir), 4);
    const auto skipped = zkmaint(dir, {"--keep=2", "--once-a-day"});
    EXPECT_EQ(skipped.status, 0);
    EXPECT_TRUE(skipped.output.starts_with("zkmaint: already ran today at ")) << skipped.output;
    EXPECT_EQ(idleOfBo(dir), 4);
    if (onTmpfs) ::umount2(dir.c_str(), MNT_DETACH);
}

INSTANTIATE_TEST_SUITE_P(MaintCommit, AFullDisk, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "OnASmallTmpfs"
                                                           : "AtTheRecordsWriteByTheFaultShim");
                         });

// A FIFO, a device or a directory as a data file is refused at once by --list, a night and a
// restore ("not a regular file", 75), never waited on, and a device is never opened (the shim
// fails any open of it); the door runs its command all the same and says why.
struct NotRegularCase {
    const char* name;
    std::string file; // player.dat or zkday.dat
    char what;        // 'p' a FIFO, 'c' a link to /dev/null, 'd' a directory
    std::vector<std::string> args;
};
void PrintTo(const NotRegularCase& c, std::ostream* os) {
    *os << c.name;
}
class NotARegularDataFile : public testing::TestWithParam<NotRegularCase> {};

TEST_P(NotARegularDataFile, IsRefusedAtOnce) {
    const NotRegularCase& c = GetParam();
    TempDir dir;
    writeGame(dir.path());
    if (c.args == std::vector<std::string>{"--restore"}) {
        ASSERT_EQ(zkmaint(dir.path(), {"--keep=2"}).status, 0);
    }
    const std::string path = dir / c.file;
    ::unlink(path.c_str());
    const int made = c.what == 'p'   ? ::mkfifo(path.c_str(), 0644)
                     : c.what == 'c' ? ::symlink("/dev/null", path.c_str())
                                     : ::mkdir(path.c_str(), 0755);
    ASSERT_EQ(made, 0) << path;
    const auto before = zk::test::snapshot(dir.path());
    const auto start = Clock::now();
    const bool isDoor = !c.args.empty() && c.args.front() == "--door";
    const auto r = zkmaint(dir.path(), c.args,
                           RunOptions{.faults = {Fault{.call = "open",
                                                       .errnoValue = EIO,
                                                       .times = 10,
                                                       .match = "/dev/null",
                                                       .neverMade = true}},
                                      .timeoutMs = 5000});
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(3000)) << "not at once";
    if (isDoor) {
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.output, "ran\n");
        EXPECT_EQ(r.error, "zkmaint: player.dat: not a regular file; the door runs without "
                           "holding the night off\n");
    } else {
        EXPECT_EQ(r.status, 75);
        EXPECT_EQ(r.error, "zkmaint: " + c.file + ": not a regular file\n");
        EXPECT_EQ(zk::test::snapshot(dir.path()), before) << "nothing changed";
    }
}

INSTANTIATE_TEST_SUITE_P(
    MaintCommit, NotARegularDataFile,
    testing::ValuesIn(std::vector<NotRegularCase>{
        {"a FIFO as player.dat for --list", "player.dat", 'p', {"--list"}},
        {"a FIFO as zkday.dat for --list", "zkday.dat", 'p', {"--list"}},
        {"a FIFO as player.dat for a night", "player.dat", 'p', {}},
        {"a FIFO as zkday.dat for a night", "zkday.dat", 'p', {"--keep=2"}},
        {"a FIFO as player.dat for a restore", "player.dat", 'p', {"--restore"}},
        {"a FIFO as zkday.dat for a restore", "zkday.dat", 'p', {"--restore"}},
        {"a device as player.dat for a night", "player.dat", 'c', {"--once-a-day"}},
        {"a device as zkday.dat for --list", "zkday.dat", 'c', {"--list"}},
        {"a directory as player.dat for a restore", "player.dat", 'd', {"--restore"}},
        {"a FIFO as player.dat for the door",
         "player.dat",
         'p',
         {"--door", "--", "/bin/sh", "-c", "echo ran"}},
        {"a device as player.dat for the door",
         "player.dat",
         'c',
         {"--door", "--", "/bin/sh", "-c", "echo ran"}},
    }),
    zk::test::byName);

// A break signal while a data file's open blocks (the shim holds the open, then it fails as
// interrupted) ends the work as the signal does once the open returns: 143, never a failed
// call; the door's command does not run.
class ASignalDuringAnOpen : public testing::TestWithParam<std::vector<std::string>> {};

TEST_P(ASignalDuringAnOpen, EndsTheRunAsTheSignalDoes) {
    const std::vector<std::string>& args = GetParam();
    TempDir dir;
    writeGame(dir.path());
    if (args == std::vector<std::string>{"--restore"}) {
        ASSERT_EQ(zkmaint(dir.path(), {"--keep=2"}).status, 0);
    }
    const auto before = zk::test::snapshot(dir.path());
    const auto r =
        zkmaint(dir.path(), args,
                zk::test::pausedAt(dir.path(), Fault{"open", 1, EINTR, 1, "player.dat", 1500},
                                   RunOptions{.signalWhen = zk::test::fileAppears(dir / "paused"),
                                              .signal = SIGTERM}));
    EXPECT_EQ(r.status, 128 + SIGTERM) << r.error;
    EXPECT_EQ(r.output, "");
    EXPECT_EQ(r.error.find("Interrupted system call"), std::string::npos) << r.error;
    ::unlink((dir / "paused").c_str());
    EXPECT_EQ(zk::test::snapshot(dir.path()), before);
}

INSTANTIATE_TEST_SUITE_P(MaintCommit, ASignalDuringAnOpen,
                         testing::ValuesIn(std::vector<std::vector<std::string>>{
                             {}, {"--restore"}, {"--door", "--", "/bin/sh", "-c", "touch ran"}}),
                         [](const auto& info) {
                             return std::string(info.param.empty()          ? "ANight"
                                                : info.param[0] == "--door" ? "TheDoor"
                                                                            : "ARestore");
                         });

// The game's user swaps the generation a night took for a link to a directory outside while
// the night's pass runs: the night takes its mark out of its own generation, through that
// generation's descriptor, and removes nothing the link leads to.
TEST(MaintCommit, AGenerationSwappedForALinkDuringThePassLeadsNowhere) {
    TempDir dir, outside;
    writeGame(dir.path());
    ASSERT_EQ(zkmaint(dir.path(), {"--keep=1"}).status, 0); // an old generation to remove
    zk::test::writeFile(outside / "running", "root's own file");
    zk::test::writeFile(outside / "player.dat", "root's own file");
    // Paused at the pass's second read of player.dat (the copy took two before it).
    zk::test::Background night(
        zk::test::kMaintPath,
        zk::test::pausedAt(dir.path(), Fault{"pread", 4, 0, 1, "player.dat", 1500},
                           RunOptions{.env = {{"TZ", "UTC0"}}, .args = {"--keep=1"}}));
    ASSERT_TRUE(zk::test::pauseBegins(dir.path()));
    std::string own;
    for (const auto& entry : std::filesystem::directory_iterator(dir / "zkmaint.d")) {
        const std::string name = entry.path().filename();
        if (name.starts_with("2_")) own = name;
    }
    ASSERT_FALSE(own.empty());
    const std::string state = dir / "zkmaint.d";
    ASSERT_EQ(::rename((state + "/" + own).c_str(), (state + "/moved").c_str()), 0);
    ASSERT_EQ(::symlink(outside.path().c_str(), (state + "/" + own).c_str()), 0);
    const auto r = night.join();
    EXPECT_EQ(r.status, 0) << r.error;
    EXPECT_EQ(zk::test::readFile(outside / "running"), "root's own file");
    EXPECT_EQ(zk::test::readFile(outside / "player.dat"), "root's own file");
    // The mark went from the generation the night made, wherever it is now.
    EXPECT_FALSE(zk::test::exists(state + "/moved/running"));
    EXPECT_TRUE(zk::test::exists(state + "/moved/player.dat"));
}

// A commit that fails after the slots changed, before the record's rename (a flush of a data
// file fails): both files go back as they were, from the generation or, without one, from
// the records as the pass read them; the night says "nothing changed", is not counted, and the
// next night counts the day once. When putting them back fails too, the night says so and
// where the files from before are.
struct FailedCommitCase {
    const char* name;
    std::vector<std::string> args;
    int firstFailed;   // the flush of a file named player.dat that fails first (the commit's)
    int failedFlushes; // how many fail from there: the commit's, then the put-back's
    std::string summaryEnd;
    std::string errorEnd;
};
void PrintTo(const FailedCommitCase& c, std::ostream* os) {
    *os << c.name;
}
class AFailedCommit : public testing::TestWithParam<FailedCommitCase> {};

TEST_P(AFailedCommit, PutsBothFilesBack) {
    const FailedCommitCase& c = GetParam();
    TempDir dir;
    writeGame(dir.path());
    const Pair before = filesIn(dir.path());
    std::vector<std::string> args = c.args;
    args.push_back("--summary");
    const auto failed = zkmaint(
        dir.path(), args,
        RunOptions{.faults = {Fault{"fsync", c.firstFailed, EIO, c.failedFlushes, "player.dat"}}});
    EXPECT_EQ(failed.status, 75);
    EXPECT_TRUE(std::regex_search(
        failed.output, std::regex(kSummary + "(.*: )?failed: player.dat: Input/output error; " +
                                  c.summaryEnd + "\n$")))
        << failed.output;
    EXPECT_TRUE(failed.error.starts_with("zkmaint: player.dat: Input/output error\n"))
        << failed.error;
    EXPECT_TRUE(failed.error.ends_with(c.errorEnd)) << failed.error;
    // The put-back's writes went through (only its flush failed after them).
    EXPECT_EQ(filesIn(dir.path()), before);
    // Not counted: the next night with --once-a-day counts the day, once.
    ASSERT_EQ(zkmaint(dir.path(), c.args).status, 0);
    EXPECT_EQ(idleOfBo(dir.path()), 4);
    ASSERT_EQ(zkmaint(dir.path(), c.args).status, 0);
    EXPECT_EQ(idleOfBo(dir.path()), 4);
}

INSTANTIATE_TEST_SUITE_P(
    MaintCommit, AFailedCommit,
    testing::ValuesIn(std::vector<FailedCommitCase>{
        // With a generation, its copy of player.dat is flushed first.
        {"from the generation",
         {"--keep=2", "--once-a-day"},
         2,
         1,
         "nothing changed",
         "zkmaint: player.dat: Input/output error\n"},
        {"from the records as read",
         {"--once-a-day"},
         1,
         1,
         "nothing changed",
         "zkmaint: player.dat: Input/output error\n"},
        {"when putting them back fails",
         {"--keep=2", "--once-a-day"},
         2,
         2,
         "putting the files back failed: player.dat: Input/output error; generation 1 holds the "
         "files from before \\(zkmaint --restore=1\\)",
         "zkmaint: putting the files back failed: player.dat: Input/output error\nzkmaint: "
         "generation 1 holds the files from before this run (zkmaint --restore=1)\n"},
    }),
    zk::test::byName);

// A missing data file is made where its name leads: through a link of the user's own to the
// file it names (the link stays a link), never through a link another user planted, whether
// the name itself or a directory on the way to where it leads.
struct MissingBehindALinkCase {
    const char* name;
    bool othersLink;    // zkday.dat is a link of another user (nobody) to sub/days
    bool othersDirLink; // sub is a link of another user to a directory of root's
};
void PrintTo(const MissingBehindALinkCase& c, std::ostream* os) {
    *os << c.name;
}
class AMissingDataFileBehindALink : public testing::TestWithParam<MissingBehindALinkCase> {};

TEST_P(AMissingDataFileBehindALink, IsMadeOnlyWhereAnAllowedLinkPoints) {
    const MissingBehindALinkCase& c = GetParam();
    const bool refused = c.othersLink || c.othersDirLink;
    if (refused && ::geteuid() != 0) GTEST_SKIP() << "needs root to plant a link of another user";
    TempDir dir;
    writeGame(dir.path());
    ::unlink((dir / "zkday.dat").c_str());
    if (c.othersDirLink) {
        ::mkdir((dir / "roots").c_str(), 0755);
        ASSERT_TRUE(zk::test::plantLinkAsNobody("roots", dir / "sub"));
    } else {
        ::mkdir((dir / "sub").c_str(), 0755);
    }
    if (c.othersLink) {
        ASSERT_TRUE(zk::test::plantLinkAsNobody("sub/days", dir / "zkday.dat"));
    } else {
        ASSERT_EQ(::symlink("sub/days", (dir / "zkday.dat").c_str()), 0);
    }
    const auto r = zkmaint(dir.path(), {});
    struct stat st {};
    ASSERT_EQ(::lstat((dir / "zkday.dat").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays a link";
    if (refused) {
        EXPECT_EQ(r.status, 75);
        EXPECT_EQ(r.error, "zkmaint: zkday.dat: symbolic link owned by another user\n");
        EXPECT_FALSE(zk::test::exists(dir / "sub/days"));
        return;
    }
    EXPECT_EQ(r.status, 0) << r.error;
    EXPECT_TRUE(zk::test::exists(dir / "sub/days")) << "made where the link points";
}

INSTANTIATE_TEST_SUITE_P(MaintCommit, AMissingDataFileBehindALink,
                         testing::ValuesIn(std::vector<MissingBehindALinkCase>{
                             {"TheUsersOwnLink", false, false},
                             {"AnotherUsersLink", true, false},
                             {"AnotherUsersDirectoryLinkOnTheWay", false, true},
                         }),
                         zk::test::byName);
