// zkmaint beside the game: the run lock on the byte of player.dat at 2^40, which no DOS
// program's lock and no emulator's flock collides with, and zkmaint --door, which holds the
// nights off while a player is in the game. The emulator is modelled by tests/emulator_locks.c
// (dosemu2's calls around its record locks); the DOSBox test runs the real emulator.
#include "maint/slot_file.h"
#include "tests/support.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <set>
#include <sstream>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>

using zk::maint::kBlankName;
using zk::test::Background;
using zk::test::dayRecord;
using zk::test::HeldLock;
using zk::test::maint;
using zk::test::padded;
using zk::test::playerRecord;
using zk::test::RunOptions;
using zk::test::RunResult;
using zk::test::TempDir;

namespace {

using Clock = std::chrono::steady_clock;

// A game of 24 slots: Ana did not play (her idle count goes up each night), the rest are free.
void writeGame(const std::string& dir, int idle = 4) {
    zk::test::writeGame(dir, [idle](int n) {
        const std::string name = n == 1 ? padded("Ana") : std::string(kBlankName);
        return std::pair{playerRecord(name, static_cast<unsigned>(n)),
                         dayRecord(name, 0, n == 1 ? idle : 0)};
    });
}

// Ana's idle count: how many nights have run.
int idleOfAna(const std::string& dir) {
    const std::string days = zk::test::readFile(dir + "/zkday.dat");
    return static_cast<unsigned char>(days[32]) | (static_cast<unsigned char>(days[33]) << 8);
}

// A door, as the BBS starts one: zkmaint --door -- sh -c SCRIPT.
RunResult door(const std::string& dir, const std::string& script, RunOptions options = {}) {
    return maint(dir, {"--door", "--", "/bin/sh", "-c", script}, std::move(options));
}

// The lines of /proc/locks about a file: "OFDLCK ADVISORY WRITE -1 fe:00:123 START END", as
// five reads in a row give them. The kernel lists the locks a page at a time, and while other
// tests take and let go of locks a read can list one of them twice or not at all.
std::vector<std::string> locksOn(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    char file[64];
    std::snprintf(file, sizeof file, " %02x:%02x:%lu ", ::major(st.st_dev), ::minor(st.st_dev),
                  static_cast<unsigned long>(st.st_ino));
    std::vector<std::string> found;
    // In one read: the kernel keeps the list still only within one read, and other tests take
    // and let go of locks all the time (a list read in pieces can show one lock twice).
    std::string all(1 << 20, '\0');
    const int fd = ::open("/proc/locks", O_RDONLY | O_CLOEXEC);
    const ssize_t n = fd < 0 ? -1 : ::read(fd, all.data(), all.size());
    if (fd >= 0) ::close(fd);
    all.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    for (const std::string& line : zk::test::linesOf(all)) {
        if (line.find(file) == std::string::npos || line.find(" -> ") != std::string::npos)
            continue;
        // "1: OFDLCK  ADVISORY  WRITE -1 fe:00:123 0 EOF": the kind, the type and the range.
        std::istringstream words(line.substr(line.find(':') + 1));
        std::string kind, mode, type, pid, device, start, end;
        words >> kind >> mode >> type >> pid >> device >> start >> end;
        found.push_back(kind + " " + type + " " + start + " " + end);
    }
    return found;
}

RunOptions in(const std::string& dir, std::vector<std::string> args) {
    return RunOptions{.dir = dir, .args = std::move(args)};
}

// The model of an emulator's record locks (tests/emulator_locks.c).
std::string emulatorLocks() {
    return ZK_EMULATOR_LOCKS_PATH;
}

} // namespace

// While a run works it holds a write lock on the run lock's byte and nothing else, and no
// flock: a second run is kept away, and with --wait runs once the first has gone.
class TheRunLock : public testing::TestWithParam<std::string> {};

TEST_P(TheRunLock, IsAWriteLockOnTheByteAndKeepsASecondRunAway) {
    const std::string& playerFile = GetParam();
    TempDir dir;
    writeGame(dir.path());
    ::rename((dir / "player.dat").c_str(), (dir / playerFile).c_str());
    // The first run pauses at its first write, holding the run lock, and is stopped there until
    // the run with --wait waits for it.
    Background first(
        zk::test::kMaintPath,
        zk::test::pausedAt(dir, zk::test::Fault{"pwrite", 1, 0, 1, "zkday.dat", 1500}));
    ASSERT_TRUE(zk::test::pauseBegins(dir));
    ASSERT_TRUE(first.stop());
    EXPECT_EQ(locksOn(dir / playerFile),
              std::vector<std::string>{"OFDLCK WRITE 1099511627776 1099511627776"});
    EXPECT_EQ(locksOn(dir / "zkday.dat"), std::vector<std::string>{});

    const auto second = maint(dir.path(), {});
    EXPECT_EQ(second.status, 70);
    EXPECT_EQ(second.error, "zkmaint: " + playerFile + ": another zkmaint run holds it\n");
    // --list takes no lock and is never kept away.
    EXPECT_EQ(maint(dir.path(), {"--list"}).status, 0);
    const auto waited =
        maint(dir.path(), {"--wait=20"}, RunOptions{.signalWhen = first.goesOnOnceAsleep()});
    EXPECT_EQ(first.join().status, 0);
    EXPECT_EQ(waited.status, 0) << waited.error;
    EXPECT_EQ(idleOfAna(dir.path()), 6);
}

INSTANTIATE_TEST_SUITE_P(RunLock, TheRunLock, testing::Values("player.dat", "PLAYER.DAT"),
                         [](const auto& info) { return zk::test::caseName(info.param); });

// A run holds SIGTSTP back while it holds the run lock, so that a night stopped by Ctrl+Z never
// holds the doors off; the stop is not lost, only held.
TEST(RunLock, ARunIsNotStoppedWhileItHoldsTheLock) {
    TempDir dir;
    writeGame(dir.path());
    Background night(
        zk::test::kMaintPath,
        zk::test::pausedAt(dir, zk::test::Fault{"pwrite", 1, 0, 1, "zkday.dat", 1000}));
    ASSERT_TRUE(zk::test::pauseBegins(dir));
    ASSERT_TRUE(zk::test::waitUntil(5000, [&] { return night.pid() != 0; }));
    (void)night.signal(SIGTSTP);
    EXPECT_FALSE(zk::test::waitUntil(300, [&] { return zk::test::stateOf(night.pid()) == 'T'; }));
    (void)night.signal(SIGCONT); // in case it stopped after all
    EXPECT_EQ(night.join().status, 0);
    EXPECT_EQ(idleOfAna(dir.path()), 5);
}

// A flock is no lock for zkmaint: an emulator takes one on the game's files around each of its
// own lock calls, and a sysop's flock(1) keeps nothing away either.
TEST(RunLock, AFlockOnBothFilesKeepsNeitherANightNorARestoreAway) {
    TempDir dir;
    writeGame(dir.path());
    ASSERT_EQ(maint(dir.path(), {"--keep=1"}).status, 0);
    for (const char* file : {"player.dat", "zkday.dat"}) {
        const int fd = ::open((dir / file).c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0) << file; // held until the test ends
    }
    const auto night = maint(dir.path(), {});
    EXPECT_EQ(night.status, 0) << night.error;
    EXPECT_EQ(idleOfAna(dir.path()), 6);
    const auto restore = maint(dir.path(), {"--restore"});
    EXPECT_EQ(restore.status, 0) << restore.error;
    EXPECT_EQ(idleOfAna(dir.path()), 4);
}

// Under the emulator's own lock protocol: a player who holds slot 3 and leaves while a night
// waits is never held up (the unlock's flock returns at once), and the night runs within a
// second of the unlock.
TEST(EmulatorLocks, APlayerWhoLeavesDuringAWaitIsNeverHeldUp) {
    TempDir dir;
    writeGame(dir.path());
    Background player(emulatorLocks(), RunOptions{.args = {"hold", dir / "player.dat", "900", "450",
                                                           dir / "held", dir / "leave"}});
    ASSERT_TRUE(zk::test::waitUntil(5000, [&] { return zk::test::exists(dir / "held"); }));
    Background night(zk::test::kMaintPath, in(dir.path(), {"--wait=20"}));
    ASSERT_TRUE(zk::test::waitUntil(5000, [&] { return night.asleep(); }));
    EXPECT_EQ(idleOfAna(dir.path()), 4); // nothing changed while the player is there
    zk::test::writeFile(dir / "leave", "");
    const RunResult left = player.join();
    const auto nightResult = night.join();
    const auto ended =
        std::chrono::duration<double, std::milli>(Clock::now().time_since_epoch()).count();
    double flockMs = -1, unlockedAt = -1;
    ASSERT_EQ(std::sscanf(left.output.c_str(), "%lf %lf", &flockMs, &unlockedAt), 2)
        << left.output << left.error;
    EXPECT_LT(flockMs, 100) << "the player's unlock waited in flock";
    EXPECT_EQ(nightResult.status, 0) << nightResult.error;
    EXPECT_LT(ended - unlockedAt, 1000) << "the night ran long after the player left";
    EXPECT_EQ(idleOfAna(dir.path()), 5);
}

// A game that reads its slots in a loop, each read under the emulator's flock, through thirty
// nights in a row: every night finishes, and no read of the game waits for a night.
TEST(EmulatorLocks, AGameReadingInALoopNeverFailsANight) {
    TempDir dir;
    writeGame(dir.path(), 0);
    Background game(
        emulatorLocks(),
        RunOptions{.args = {"read", dir / "player.dat", "450", dir / "stop"}, .timeoutMs = 300000});
    for (int night = 0; night < 30; ++night) {
        const auto r = maint(dir.path(), {});
        EXPECT_EQ(r.status, 0) << "night " << night << ": " << r.error;
    }
    zk::test::writeFile(dir / "stop", "");
    const RunResult played = game.join();
    double longest = -1;
    long reads = 0;
    ASSERT_EQ(std::sscanf(played.output.c_str(), "%lf %ld", &longest, &reads), 2)
        << played.output << played.error;
    EXPECT_GT(reads, 0);
    EXPECT_LT(longest, 100) << "a read of the game waited in flock";
    EXPECT_EQ(idleOfAna(dir.path()), 30);
}

namespace {

struct LockFromBelowCase {
    const char* name;
    std::vector<std::string> args;
    off_t start;
    std::string error;
};

void PrintTo(const LockFromBelowCase& c, std::ostream* os) {
    *os << c.name;
}

} // namespace

// Another program's lock that reaches the run lock's byte from below (a DOS lock of length 0,
// to the end of the file) is named by its slot, one past the slots by its first byte: never
// as a run or a door, and never by a slot number computed from it.
class ALockReachingTheByteFromBelow : public testing::TestWithParam<LockFromBelowCase> {};

TEST_P(ALockReachingTheByteFromBelow, IsNamedByItsSlotOrFirstByte) {
    const LockFromBelowCase& c = GetParam();
    TempDir dir;
    writeGame(dir.path());
    ASSERT_EQ(maint(dir.path(), {"--keep=1"}).status, 0);
    const auto before = zk::test::snapshot(dir.path());
    HeldLock game(dir / "player.dat", F_WRLCK, c.start, 0);
    const auto r = maint(dir.path(), c.args);
    EXPECT_EQ(r.status, 70);
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(zk::test::snapshot(dir.path()), before);
}

INSTANTIATE_TEST_SUITE_P(RunLock, ALockReachingTheByteFromBelow,
                         testing::ValuesIn(std::vector<LockFromBelowCase>{
                             {"a night, slot 3 to the end of the file",
                              {},
                              900,
                              "zkmaint: player.dat: slot 3 is locked by another program\n"},
                             {"a restore, slot 3 to the end of the file",
                              {"--restore"},
                              900,
                              "zkmaint: player.dat: slot 3 is locked by another program\n"},
                             {"a night, a lock past the slots",
                              {},
                              12000,
                              "zkmaint: player.dat: byte 12000 is locked by another program\n"},
                             {"a restore, a lock past the slots",
                              {"--restore"},
                              12000,
                              "zkmaint: player.dat: byte 12000 is locked by another program\n"},
                         }),
                         zk::test::byName);

// A night under --wait waits for every door that holds the nights off (any number at once),
// and runs once all have ended; without --wait it is refused.
TEST(Door, ANightWaitsForTwoDoorsAndRunsOnceBothHaveEnded) {
    TempDir dir;
    writeGame(dir.path());
    ASSERT_EQ(maint(dir.path(), {"--keep=1"}).status, 0);
    // A player on each node, in the game until told to leave (or for a minute at most).
    const auto node = [&](const std::string& n) {
        return door(dir.path(),
                    "touch in" + n + "; i=0; while [ ! -e out" + n +
                        " ] && [ $i -lt 3000 ]; do sleep 0.02; i=$((i+1)); done; echo node " + n,
                    RunOptions{.timeoutMs = 90000});
    };
    std::optional<RunResult> first, second;
    std::thread one([&] { first = node("1"); });
    std::thread two([&] { second = node("2"); });
    // However the test ends, both players leave and both doors are waited for.
    struct Leave {
        const TempDir& dir;
        std::thread &one, &two;
        ~Leave() {
            zk::test::writeFile(dir / "out1", "");
            zk::test::writeFile(dir / "out2", "");
            if (one.joinable()) one.join();
            if (two.joinable()) two.join();
        }
    } leave{dir, one, two};
    ASSERT_TRUE(zk::test::waitUntil(
        5000, [&] { return zk::test::exists(dir / "in1") && zk::test::exists(dir / "in2"); }));
    EXPECT_EQ(locksOn(dir / "player.dat"),
              (std::vector<std::string>{"OFDLCK READ 1099511627776 1099511627776",
                                        "OFDLCK READ 1099511627776 1099511627776"}));
    const auto before = zk::test::snapshot(dir.path());
    for (const std::vector<std::string>& work :
         {std::vector<std::string>{}, std::vector<std::string>{"--restore"}}) {
        const auto refused = maint(dir.path(), work);
        EXPECT_EQ(refused.status, 70);
        EXPECT_EQ(refused.error,
                  "zkmaint: player.dat: a player is in the game (zkmaint --door holds it)\n");
    }
    EXPECT_EQ(zk::test::snapshot(dir.path()), before);

    RunOptions waiting = in(dir.path(), {"--wait=60"});
    waiting.timeoutMs = 90000;
    Background night(zk::test::kMaintPath, waiting);
    ASSERT_TRUE(zk::test::waitUntil(5000, [&] { return night.asleep(); }));
    zk::test::writeFile(dir / "out1", "");
    one.join();
    EXPECT_EQ(first->status, 0);
    EXPECT_EQ(first->output, "node 1\n");
    EXPECT_FALSE(night.done());
    EXPECT_EQ(idleOfAna(dir.path()), 5); // still held off by the second node
    zk::test::writeFile(dir / "out2", "");
    two.join();
    EXPECT_EQ(second->status, 0);
    const auto ran = night.join();
    EXPECT_EQ(ran.status, 0) << ran.error;
    EXPECT_EQ(idleOfAna(dir.path()), 6);
}

// A door that starts while a night works waits for it (milliseconds).
TEST(Door, WaitsForANightThatWorks) {
    TempDir dir;
    writeGame(dir.path());
    // The night pauses at its first write and is stopped there until the door waits for it.
    Background night(
        zk::test::kMaintPath,
        zk::test::pausedAt(dir, zk::test::Fault{"pwrite", 1, 0, 1, "zkday.dat", 1500}));
    ASSERT_TRUE(zk::test::pauseBegins(dir));
    ASSERT_TRUE(night.stop());
    // The door's command sees the files as the night left them.
    const auto r =
        door(dir.path(), "cp zkday.dat seen", RunOptions{.signalWhen = night.goesOnOnceAsleep()});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(night.join().status, 0);
    EXPECT_EQ(zk::test::readFile(dir / "seen"), zk::test::readFile(dir / "zkday.dat"));
    EXPECT_EQ(idleOfAna(dir.path()), 5);
}

// A door that starts while a night waits (for a player's slot lock) never waits for that night.
TEST(Door, NeverWaitsForANightThatWaits) {
    TempDir dir;
    writeGame(dir.path());
    std::optional<HeldLock> player;
    player.emplace(dir / "zkday.dat", F_WRLCK, 2 * 34, 34); // slot 3
    Background night(zk::test::kMaintPath, in(dir.path(), {"--wait=30"}));
    ASSERT_TRUE(zk::test::waitUntil(5000, [&] { return night.asleep(); }));
    const auto start = Clock::now();
    const auto r = door(dir.path(), "touch ran");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.error, "");
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(2000));
    player.reset();
    EXPECT_EQ(night.join().status, 0);
    EXPECT_EQ(idleOfAna(dir.path()), 5);
}

// The door ends with its command's status, 128 + n after a signal, and 127 and 126 as env(1)
// when the command cannot be found or run. It passes SIGTERM and SIGHUP on to the command and
// ignores SIGINT and SIGQUIT, which the terminal sends the command itself.
struct DoorEnd {
    const char* name;
    std::vector<std::string> command;
    int signal; // sent to the door once the command has begun (then the file "sent" appears)
    int status;
    std::string error;
};
void PrintTo(const DoorEnd& c, std::ostream* os) {
    *os << c.name;
}
class DoorEnds : public testing::TestWithParam<DoorEnd> {};

TEST_P(DoorEnds, WithItsCommandsStatus) {
    const DoorEnd& c = GetParam();
    TempDir dir;
    writeGame(dir.path());
    zk::test::writeFile(dir / "data.txt", "not a program\n");
    // A script without "#!", and a file that looks like a binary, both executable.
    zk::test::writeFile(dir / "script", "echo \"$0 $1\" > ran; exit 6\n");
    zk::test::writeFile(dir / "binary", std::string("\x7f"
                                                    "ELF\x02\x01\x01\0\0\0",
                                                    10));
    for (const char* file : {"script", "binary"}) ::chmod((dir / file).c_str(), 0755);
    std::vector<std::string> args{"--door", "--"};
    args.insert(args.end(), c.command.begin(), c.command.end());
    RunOptions options = in(dir.path(), args);
    options.env = {{"PATH", dir.path() + ":/usr/bin:/bin"}};
    if (c.signal != 0)
        // Once the command has begun: the signal, and then the mark "sent" that a command
        // waiting for it may end on.
        options.signalWhen = [&](const zk::test::Process& p) {
            if (!zk::test::exists(dir / "started")) return false;
            ::kill(p.pid, c.signal);
            zk::test::writeFile(dir / "sent", "");
            return true;
        };
    const auto r = zk::test::run(zk::test::kMaintPath, options);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.error, c.error);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, DoorEnds,
    testing::ValuesIn(std::vector<DoorEnd>{
        {"ExitsThree", {"sh", "-c", "exit 3"}, 0, 3, ""},
        {"KilledBySigtermPassedOn", {"sh", "-c", "touch started; exec sleep 30"}, SIGTERM, 143, ""},
        {"SighupReachesTheCommand",
         {"sh", "-c", "trap 'exit 7' HUP; touch started; while :; do sleep 0.02; done"},
         SIGHUP,
         7,
         ""},
        {"SigintIsTheCommandsOwn",
         {"sh", "-c",
          "trap 'exit 9' INT; touch started; i=0; "
          "while [ ! -e sent ] && [ $i -lt 1000 ]; do sleep 0.02; i=$((i+1)); done; exit 4"},
         SIGINT,
         4,
         ""},
        {"MissingCommand",
         {"no-such-door"},
         0,
         127,
         "zkmaint: no-such-door: No such file or directory\n"},
        {"NotAProgram", {"./data.txt"}, 0, 126, "zkmaint: ./data.txt: Permission denied\n"},
        {"AScriptWithoutAShebangLine", {"./script", "one"}, 0, 6, ""},
        {"AScriptWithoutAShebangLineOnPath", {"script"}, 0, 6, ""},
        {"ABinaryLookingFile", {"./binary"}, 0, 126, "zkmaint: ./binary: Exec format error\n"},
        {"ANameWithControlBytes",
         {"no-\x1b[2Jdoor\a"},
         0,
         127,
         "zkmaint: no-?[2Jdoor?: No such file or directory\n"},
    }),
    [](const testing::TestParamInfo<DoorEnd>& info) { return std::string(info.param.name); });

// A command whose end cannot be learnt (the wait fails) never ends the door with a success.
TEST(Door, ACommandWhoseEndCannotBeLearntIsNoSuccess) {
    if (!zk::test::exists("/usr/bin/strace")) GTEST_SKIP() << "needs strace";
    TempDir dir;
    writeGame(dir.path());
    const auto r = zk::test::run(
        "/usr/bin/strace", RunOptions{.dir = dir.path(),
                                      .args = {"-qq", "-o", "/dev/null", "-e", "trace=wait4", "-e",
                                               "inject=wait4:error=ECHILD", zk::test::kMaintPath,
                                               "--door", "--", "true"}});
    EXPECT_EQ(r.status, 125);
    EXPECT_EQ(r.error, "zkmaint: true: how it ended could not be learnt (No child processes)\n");
}

// The command runs where zkmaint was started (where the BBS put its drop file), with the
// environment and every descriptor the BBS passed (a socket for the door), and none of
// zkmaint's own but one: the hold, player.dat open for reading on the descriptor above those
// the BBS passed.
TEST(Door, RunsTheCommandAsTheBbsStartedIt) {
    TempDir game, node;
    writeGame(game.path());
    const std::string script = "pwd; echo \"$ZKNODE\"; ls /proc/self/fd";
    const auto started = [&](bool throughTheDoor, const std::string& command) {
        int socketLike[2];
        EXPECT_EQ(::pipe2(socketLike, O_CLOEXEC), 0);
        std::vector<std::string> args = {"-c", command};
        if (throughTheDoor) args = {"-C", game.path(), "--door", "--", "/bin/sh", "-c", command};
        // The BBS hands it down as descriptor 7, open across the start.
        const auto r = zk::test::run(throughTheDoor ? zk::test::kMaintPath : "/bin/sh",
                                     RunOptions{.dir = node.path(),
                                                .env = {{"ZKNODE", "node 2"}},
                                                .handedDown = {{socketLike[0], 7}},
                                                .args = args});
        ::close(socketLike[0]);
        ::close(socketLike[1]);
        EXPECT_EQ(r.status, 0) << r.error;
        return r.output;
    };
    const std::string direct = started(false, script);
    EXPECT_NE(direct.find("\n7\n"), std::string::npos) << direct;
    // Through the door: the same, and one more descriptor above all of them.
    const auto numbers = [](const std::string& output) {
        std::set<int> fds;
        const auto lines = zk::test::linesOf(output);
        for (std::size_t i = 2; i < lines.size(); ++i) fds.insert(std::stoi(lines[i]));
        return fds;
    };
    const std::string through = started(true, script);
    EXPECT_EQ(through.substr(0, through.find("\n0\n")), direct.substr(0, direct.find("\n0\n")));
    std::set<int> more = numbers(through);
    for (int fd : numbers(direct)) EXPECT_EQ(more.erase(fd), 1u) << fd << " is gone";
    ASSERT_EQ(more.size(), 1u) << through;
    EXPECT_GT(*more.begin(), *numbers(direct).rbegin());
    // That descriptor is player.dat, open for reading only (the access mode's bits are 0).
    EXPECT_EQ(started(true, "for f in /proc/$$/fd/*; do case $(readlink $f) in */player.dat) "
                            "echo ${f##*/}; grep ^flags /proc/$$/fdinfo/${f##*/} | tail -c 2;; "
                            "esac; done"),
              std::to_string(*more.begin()) + "\n0\n");
}

namespace {

// A door whose command, and what it started, stays in the game until the file "leave"
// appears (or for half a minute): the command marks "started" once it runs. Its output goes to
// /dev/null, so that a command left running holds no pipe of the test.
std::string stayingCommand(const std::string& what) {
    return "exec >/dev/null; " + what;
}
constexpr const char* kLingers =
    "i=0; while [ ! -e leave ] && [ $i -lt 1500 ]; do sleep 0.02; i=$((i+1)); done";

// Whether a night can run now: a night without --wait on the game in dir, with its status.
int nightStatus(const std::string& dir) {
    return maint(dir, {}).status;
}

} // namespace

// The hold follows the game: the emulator behind a wrapper script keeps it after the wrapper
// has ended on the BBS's hang-up (SIGHUP) or SIGTERM, so no night runs beside an emulator that
// is still ending.
class AWrapperThatKeepsItsChild : public testing::TestWithParam<int> {};

TEST_P(AWrapperThatKeepsItsChild, HoldsTheNightOffUntilTheChildHasEnded) {
    TempDir dir;
    writeGame(dir.path());
    struct Leave {
        const TempDir& dir;
        ~Leave() { zk::test::writeFile(dir / "leave", ""); }
    } leave{dir};
    // The wrapper starts the emulator, and ends when the signal reaches it; the emulator
    // lingers, as one that is still ending.
    Background door(
        zk::test::kMaintPath,
        in(dir.path(),
           {"--door", "--", "/bin/sh", "-c",
            stayingCommand("(trap '' HUP TERM; touch child; " + std::string(kLingers) +
                           "; rm child) & " + "trap 'exit 0' HUP TERM; touch started; wait")}));
    ASSERT_TRUE(zk::test::waitUntil(5000, [&] {
        return zk::test::exists(dir / "started") && zk::test::exists(dir / "child");
    }));
    ASSERT_EQ(nightStatus(dir.path()), 70);
    ASSERT_TRUE(door.signal(GetParam()));
    const RunResult ended = door.join();
    EXPECT_EQ(ended.status, 0) << ended.error;
    ASSERT_TRUE(zk::test::exists(dir / "child"));
    const auto refused = maint(dir.path(), {});
    EXPECT_EQ(refused.status, 70);
    EXPECT_EQ(refused.error,
              "zkmaint: player.dat: a player is in the game (zkmaint --door holds it)\n");
    EXPECT_EQ(idleOfAna(dir.path()), 4);
    // Once the emulator has ended, a night waits for no one.
    zk::test::writeFile(dir / "leave", "");
    ASSERT_TRUE(zk::test::waitUntil(5000, [&] { return !zk::test::exists(dir / "child"); }));
    const auto ran = maint(dir.path(), {"--wait=5"});
    EXPECT_EQ(ran.status, 0) << ran.error;
    EXPECT_EQ(idleOfAna(dir.path()), 5);
}

INSTANTIATE_TEST_SUITE_P(Door, AWrapperThatKeepsItsChild, testing::Values(SIGHUP, SIGTERM),
                         zk::test::bySignal);

// A BBS's hang-up sequence that ends in SIGKILL kills the door, not its command: the command
// keeps the hold until it has ended.
TEST(Door, KilledWithSigkillItsCommandKeepsTheHold) {
    TempDir dir;
    writeGame(dir.path());
    struct Leave {
        const TempDir& dir;
        ~Leave() { zk::test::writeFile(dir / "leave", ""); }
    } leave{dir};
    Background door(zk::test::kMaintPath,
                    in(dir.path(), {"--door", "--", "/bin/sh", "-c",
                                    stayingCommand("touch started; " + std::string(kLingers) +
                                                   "; rm started")}));
    ASSERT_TRUE(zk::test::waitUntil(5000, [&] { return zk::test::exists(dir / "started"); }));
    ASSERT_TRUE(door.signal(SIGKILL));
    EXPECT_EQ(door.join().status, 128 + SIGKILL);
    ASSERT_TRUE(zk::test::exists(dir / "started"));
    EXPECT_EQ(nightStatus(dir.path()), 70);
    RunOptions waiting = in(dir.path(), {"--wait=20"});
    Background night(zk::test::kMaintPath, waiting);
    ASSERT_TRUE(zk::test::waitUntil(5000, [&] { return night.asleep(); }));
    EXPECT_EQ(idleOfAna(dir.path()), 4);
    zk::test::writeFile(dir / "leave", "");
    const auto ran = night.join();
    EXPECT_EQ(ran.status, 0) << ran.error;
    EXPECT_FALSE(zk::test::exists(dir / "started")); // the night ran after the command ended
    EXPECT_EQ(idleOfAna(dir.path()), 5);
}

namespace {

struct UnenterableCase {
    const char* name;
    std::string directory; // under the test's directory
    std::string cause;
};
void PrintTo(const UnenterableCase& c, std::ostream* os) {
    *os << c.name;
}

} // namespace

// A game directory that cannot be entered is a bad command line, as for a night: a typo in the
// BBS's door line shows at the first caller, and the command does not run.
class AGameDirectoryThatCannotBeEntered : public testing::TestWithParam<UnenterableCase> {};

TEST_P(AGameDirectoryThatCannotBeEntered, IsRefusedAndTheCommandDoesNotRun) {
    const UnenterableCase& c = GetParam();
    TempDir dir;
    writeGame(dir.path());
    const std::string game = dir / c.directory;
    const auto r = maint(dir.path(), {"-C", game, "--door", "--", "sh", "-c", "touch ran"});
    EXPECT_EQ(r.status, 64);
    EXPECT_EQ(r.output, "");
    EXPECT_EQ(r.error, "zkmaint: cannot work in '" + game + "': " + c.cause +
                           "; usage: zkmaint [-C DIR] --door -- COMMAND [ARG...]\n");
    EXPECT_FALSE(zk::test::exists(dir / "ran"));
}

INSTANTIATE_TEST_SUITE_P(Door, AGameDirectoryThatCannotBeEntered,
                         testing::ValuesIn(std::vector<UnenterableCase>{
                             {"a typo", "zelkran", "No such file or directory"},
                             {"a file", "player.dat", "Not a directory"},
                         }),
                         zk::test::byName);

namespace {

struct NoHoldCase {
    const char* name;
    std::function<void(const TempDir&, std::optional<HeldLock>&)> setUp;
    std::string why;
};

void PrintTo(const NoHoldCase& c, std::ostream* os) {
    *os << c.name;
}

} // namespace

// When the hold cannot be had the command runs all the same (a player is never kept out), and
// one line says why.
class WithoutTheHold : public testing::TestWithParam<NoHoldCase> {};

TEST_P(WithoutTheHold, TheCommandRunsAllTheSame) {
    const NoHoldCase& c = GetParam();
    TempDir game, node;
    writeGame(game.path());
    std::optional<HeldLock> held;
    c.setUp(game, held);
    const auto r =
        maint(node.path(), {"-C", game.path(), "--door", "--", "sh", "-c", "echo ran; exit 5"});
    EXPECT_EQ(r.status, 5);
    EXPECT_EQ(r.output, "ran\n");
    EXPECT_EQ(r.error, "zkmaint: " + game.path() + "/player.dat: " + c.why +
                           "; the door runs without holding the night off\n");
}

INSTANTIATE_TEST_SUITE_P(
    Door, WithoutTheHold,
    testing::ValuesIn(std::vector<NoHoldCase>{
        {"no player.dat", [](const TempDir& d, auto&) { ::unlink((d / "player.dat").c_str()); },
         "No such file or directory"},
        {"a FIFO as player.dat",
         [](const TempDir& d, auto&) {
             ::unlink((d / "player.dat").c_str());
             ::mkfifo((d / "player.dat").c_str(), 0644);
         },
         "not a regular file"},
        {"a game's lock to the end of the file",
         [](const TempDir& d, auto& held) { held.emplace(d / "player.dat", F_WRLCK, 900, 0); },
         "slot 3 is locked by another program"},
    }),
    zk::test::byName);

// In the journal the door's line that it runs without the hold is a warning (<4>): the
// command runs, and nothing failed.
TEST(Door, RunningWithoutTheHoldIsAWarningInTheJournal) {
    TempDir game, node;
    writeGame(game.path());
    ::unlink((game / "player.dat").c_str());
    zk::test::JournalSocket journal;
    const auto r = maint(node.path(), {"-C", game.path(), "--door", "--", "true"},
                         RunOptions{.env = {{"JOURNAL_STREAM", journal.stream()}},
                                    .handedDown = {{journal.program(), 2}}});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(journal.readAll(),
              "<4>zkmaint: " + game.path() +
                  "/player.dat: No such file or directory; the door runs without "
                  "holding the night off\n");
}

// A night that holds the byte for the whole patience (10 s) lets the door run without the hold;
// a break signal while it waits ends the door, and nothing runs.
TEST(Door, WaitsAtMostTenSecondsForANightAndHearsABreakSignalMeanwhile) {
    TempDir dir;
    writeGame(dir.path());
    HeldLock night(dir / "player.dat");
    const auto start = Clock::now();
    const auto r = door(dir.path(), "echo ran");
    const auto took = Clock::now() - start;
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, "ran\n");
    EXPECT_EQ(r.error, "zkmaint: player.dat: a zkmaint run held it for 10 s; the door runs "
                       "without holding the night off\n");
    EXPECT_GE(took, std::chrono::milliseconds(9900));
    EXPECT_LT(took, std::chrono::milliseconds(12000));

    const auto broken =
        door(dir.path(), "echo ran", RunOptions{.signalWhen = zk::test::asleep, .signal = SIGTERM});
    EXPECT_EQ(broken.status, 128 + SIGTERM);
    EXPECT_EQ(broken.output, "");
}

// zkconfig holds the nights off while the player editor runs, as a door does.
TEST(Door, ThePlayerEditorHoldsTheNightsOff) {
    TempDir dir;
    writeGame(dir.path());
    zk::test::writeFile(dir / "zelkarn.cfg", "Sysop\r\nBBS\r\n\r\n\r\n\r\n");
    zk::test::writeFile(
        dir / "zkedit.exe",
        "#!/bin/sh\ntouch editing\ni=0\n"
        "while [ ! -e done ] && [ $i -lt 1000 ]; do sleep 0.02; i=$((i+1)); done\n");
    ::chmod((dir / "zkedit.exe").c_str(), 0755);
    Background config(zk::test::kConfigPath, RunOptions{.dir = dir.path(), .input = "p\nq\n"});
    ASSERT_TRUE(zk::test::waitUntil(5000, [&] { return zk::test::exists(dir / "editing"); }));
    const auto refused = maint(dir.path(), {});
    EXPECT_EQ(refused.status, 70);
    EXPECT_EQ(refused.error,
              "zkmaint: player.dat: a player is in the game (zkmaint --door holds it)\n");
    zk::test::writeFile(dir / "done", "");
    EXPECT_EQ(config.join().status, 0);
    EXPECT_EQ(locksOn(dir / "player.dat"), std::vector<std::string>{});
    EXPECT_EQ(maint(dir.path(), {}).status, 0);
}

namespace {

// The game's own files: both data files and everything in zkmaint.d.
std::vector<std::pair<std::string, std::string>> gameState(const std::string& dir) {
    auto all = zk::test::snapshot(dir);
    std::erase_if(all, [](const auto& file) {
        return file.first != "player.dat" && file.first != "zkday.dat" &&
               !file.first.starts_with("zkmaint.d");
    });
    return all;
}

struct GiveWayCase {
    const char* name;
    std::vector<std::string> args;
    std::string refusal; // the stderr line of a run that does not wait; "" for one that waits
};
void PrintTo(const GiveWayCase& c, std::ostream* os) {
    *os << c.name;
}

// A door started from the node directory for the game in dir, which stays in until the file
// "leave" appears in the node directory.
RunOptions doorFor(const std::string& game, const std::string& node) {
    return RunOptions{.dir = node,
                      .args = {"-C", game, "--door", "--", "/bin/sh", "-c",
                               stayingCommand("touch started; " + std::string(kLingers))}};
}

struct LeaveAtTheEnd {
    std::string node;
    ~LeaveAtTheEnd() { zk::test::writeFile(node + "/leave", ""); }
};

} // namespace

// A door that arrives while a night or a restore holds the run lock but has not yet written
// (here, while it takes its generation) is let in at once: the run gives way, nothing changed,
// the generation it took gone; with --wait it runs once the player has left.
class ADoorArrivingBeforeTheFirstWrite : public testing::TestWithParam<GiveWayCase> {};

TEST_P(ADoorArrivingBeforeTheFirstWrite, IsLetInAndTheRunChangesNothing) {
    const GiveWayCase& c = GetParam();
    TempDir game, node;
    writeGame(game.path());
    ASSERT_EQ(maint(game.path(), {"--keep=1"}).status, 0);
    const auto before = gameState(game.path());
    LeaveAtTheEnd leave{node.path()};
    // The run pauses as it flushes its generation, holding the run lock, and is stopped there
    // until the door waits for it.
    Background work(zk::test::kMaintPath,
                    zk::test::pausedAt(game, zk::test::Fault{"fsync", 1, 0, 1, "zkmaint.d", 300},
                                       RunOptions{.args = c.args}));
    ASSERT_TRUE(zk::test::pauseBegins(game));
    ASSERT_TRUE(work.stop());
    const auto arrived = Clock::now();
    Background door(zk::test::kMaintPath, doorFor(game, node));
    ASSERT_TRUE(zk::test::waitUntil(5000, [&] { return door.asleep(); }));
    (void)work.signal(SIGCONT);
    ASSERT_TRUE(zk::test::waitUntil(5000, [&] { return zk::test::exists(node / "started"); }));
    EXPECT_LT(Clock::now() - arrived, std::chrono::milliseconds(1000));
    if (!c.refusal.empty()) {
        const RunResult refused = work.join();
        EXPECT_EQ(refused.status, 70);
        EXPECT_EQ(refused.error, c.refusal);
    } else {
        EXPECT_TRUE(zk::test::waitUntil(5000, [&] { return work.asleep(); }));
        EXPECT_FALSE(work.done());
    }
    EXPECT_EQ(gameState(game.path()), before);
    zk::test::writeFile(node / "leave", "");
    const RunResult left = door.join();
    EXPECT_EQ(left.status, 0);
    EXPECT_EQ(left.error, "");
    if (c.refusal.empty()) {
        const RunResult ran = work.join();
        EXPECT_EQ(ran.status, 0) << ran.error;
        EXPECT_NE(gameState(game.path()), before);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Door, ADoorArrivingBeforeTheFirstWrite,
    testing::ValuesIn(std::vector<GiveWayCase>{
        {"a night that waits", {"--keep=1", "--wait=20"}, ""},
        {"a night", {"--keep=1"}, "zkmaint: player.dat: a player arrived (zkmaint --door)\n"},
        {"a restore that waits", {"--restore", "--wait=20"}, ""},
        {"a restore", {"--restore"}, "zkmaint: player.dat: a player arrived (zkmaint --door)\n"},
    }),
    zk::test::byName);

// A night that finds a killed night to finish passes the same give-way point before the
// finishing writes anything: a door that waits is let in at once, the killed night stays to
// be finished, and the next night finishes it.
TEST(Door, ANightFinishingAKilledOneGivesWayBeforeItsFirstWrite) {
    TempDir game, node;
    writeGame(game.path());
    const RunResult killed =
        maint(game.path(), {"--keep=5"},
              RunOptions{.faults = {zk::test::Fault{"pwrite", 1, 0, 1, "zkday.dat", 5000}},
                         .signalWhen = zk::test::asleep,
                         .signal = SIGKILL});
    ASSERT_EQ(killed.status, 128 + SIGKILL);
    const auto before = gameState(game.path());
    LeaveAtTheEnd leave{node.path()};
    // The next night pauses as it opens the killed night's generation, holding the run lock,
    // and is stopped there until the door waits for it.
    Background work(zk::test::kMaintPath,
                    zk::test::pausedAt(game, zk::test::Fault{"open", 1, 0, 1, "1_20", 300},
                                       RunOptions{.args = {"--keep=5"}}));
    ASSERT_TRUE(zk::test::pauseBegins(game));
    ASSERT_TRUE(work.stop());
    Background door(zk::test::kMaintPath, doorFor(game, node));
    ASSERT_TRUE(zk::test::waitUntil(5000, [&] { return door.asleep(); }));
    (void)work.signal(SIGCONT);
    const RunResult refused = work.join();
    EXPECT_EQ(refused.status, 70);
    EXPECT_EQ(refused.error, "zkmaint: player.dat: a player arrived (zkmaint --door)\n");
    EXPECT_EQ(gameState(game.path()), before);
    ASSERT_TRUE(zk::test::waitUntil(5000, [&] { return zk::test::exists(node / "started"); }));
    zk::test::writeFile(node / "leave", "");
    EXPECT_EQ(door.join().status, 0);
    const RunResult next = maint(game.path(), {"--keep=5"});
    EXPECT_EQ(next.status, 0) << next.error;
    EXPECT_NE(next.error.find("was cut short before its first slot; it is finished now"),
              std::string::npos)
        << next.error;
    EXPECT_EQ(idleOfAna(game.path()), 6);
}

// A pass that stalls for longer than a door waits lets the player in beside it: the night sees
// the door at its commit and says so, on standard error and in its summary.
class ANightThatStalledPastTheDoorsWait : public testing::TestWithParam<std::vector<std::string>> {
};

TEST_P(ANightThatStalledPastTheDoorsWait, SaysAPlayerCameIn) {
    TempDir game, node;
    writeGame(game.path());
    LeaveAtTheEnd leave{node.path()};
    // The night stalls at its first slot write, past the door's ten seconds.
    Background night(zk::test::kMaintPath,
                     zk::test::pausedAt(game,
                                        zk::test::Fault{"pwrite", 1, 0, 1, "zkday.dat", 11000},
                                        RunOptions{.args = GetParam(), .timeoutMs = 30000}));
    ASSERT_TRUE(zk::test::pauseBegins(game));
    RunOptions comes = doorFor(game, node);
    comes.timeoutMs = 60000;
    Background door(zk::test::kMaintPath, comes);
    const RunResult ran = night.join();
    EXPECT_EQ(ran.status, 0) << ran.error;
    ASSERT_TRUE(zk::test::exists(node / "started"));
    const std::string cameIn =
        "a player came in during the night (the door waited 10 s); slot 1 changed beside the game";
    EXPECT_EQ(ran.error, "zkmaint: " + cameIn + "\n");
    const auto lines = zk::test::linesOf(ran.output);
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines.back().ends_with(": 23 free, 1 idle; " + cameIn)) << lines.back();
    // The door holds the nights off from now on, on the run lock's byte alone.
    EXPECT_TRUE(zk::test::waitUntil(2000, [&] {
        return locksOn(game / "player.dat") ==
               std::vector<std::string>{"OFDLCK READ 1099511627776 1099511627776"};
    })) << locksOn(game / "player.dat").size();
    EXPECT_EQ(maint(game.path(), {}).error,
              "zkmaint: player.dat: a player is in the game (zkmaint --door holds it)\n");
    zk::test::writeFile(node / "leave", "");
    const RunResult left = door.join();
    EXPECT_EQ(left.status, 0);
    EXPECT_EQ(left.error, "zkmaint: " + game.path() +
                              "/player.dat: a zkmaint run held it for 10 s; the door runs without "
                              "holding the night off\n");
}

INSTANTIATE_TEST_SUITE_P(Door, ANightThatStalledPastTheDoorsWait,
                         testing::Values(std::vector<std::string>{"--summary"},
                                         std::vector<std::string>{"--keep=1", "--summary"}),
                         [](const auto& info) {
                             return zk::test::caseName(info.param.size() == 1 ? "a night"
                                                                              : "a kept night");
                         });

// A night whose title blocks (an output nobody reads, here paused past the door's ten seconds)
// has taken its generation and prepared its record but changed no slot: the door's command runs
// once its wait is out, and the night, its title out at last, gives way before its first slot
// write. Nothing in zkmaint.d is left of it; under --wait it runs once the player has left,
// with its title shown once and its dots as an undisturbed night shows them.
class ANightWhoseTitleBlocks : public testing::TestWithParam<GiveWayCase> {};

TEST_P(ANightWhoseTitleBlocks, GivesWayToTheDoorThatWentIn) {
    const GiveWayCase& c = GetParam();
    TempDir game, node, alone;
    writeGame(game.path());
    ASSERT_EQ(maint(game.path(), {"--keep=1"}).status, 0);
    writeGame(alone.path());
    ASSERT_EQ(maint(alone.path(), {"--keep=1"}).status, 0);
    const std::string undisturbed = maint(alone.path(), {"--keep=1"}).output;
    const auto before = gameState(game.path());
    LeaveAtTheEnd leave{node.path()};
    RunOptions options{.args = c.args, .timeoutMs = 60000};
    Background night(zk::test::kMaintPath,
                     zk::test::pausedAt(game, zk::test::Fault{"write", 1, 0, 1, "pipe:", 11000},
                                        std::move(options)));
    ASSERT_TRUE(zk::test::pauseBegins(game));
    RunOptions comes = doorFor(game, node);
    comes.timeoutMs = 60000;
    Background door(zk::test::kMaintPath, comes);
    ASSERT_TRUE(zk::test::waitUntil(15000, [&] { return zk::test::exists(node / "started"); }));
    if (!c.refusal.empty()) {
        const RunResult refused = night.join();
        EXPECT_EQ(refused.status, 70);
        EXPECT_EQ(refused.error, c.refusal);
        EXPECT_TRUE(refused.output.starts_with("Updating ZK Data File")) << refused.output;
    } else {
        // The night let go: the door holds the run lock's byte alone, and the night waits.
        EXPECT_TRUE(zk::test::waitUntil(15000, [&] {
            return locksOn(game / "player.dat") ==
                   std::vector<std::string>{"OFDLCK READ 1099511627776 1099511627776"};
        }));
        EXPECT_FALSE(night.done());
    }
    EXPECT_EQ(gameState(game.path()), before);
    zk::test::writeFile(node / "leave", "");
    EXPECT_EQ(door.join().status, 0);
    if (c.refusal.empty()) {
        const RunResult ran = night.join();
        EXPECT_EQ(ran.status, 0) << ran.error;
        EXPECT_EQ(ran.output, undisturbed);
        EXPECT_EQ(idleOfAna(game.path()), 6);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Door, ANightWhoseTitleBlocks,
    testing::ValuesIn(std::vector<GiveWayCase>{
        {"a night that waits", {"--keep=1", "--wait=60"}, ""},
        {"a night", {"--keep=1"}, "zkmaint: player.dat: a player arrived (zkmaint --door)\n"},
    }),
    zk::test::byName);

// The player editor or the reset program beside a night that has not yet written: waiting, it
// says so on the terminal, and the night gives way to it.
TEST(Door, ThePlayerEditorBesideANightSaysItWaitsAndTheNightGivesWay) {
    TempDir dir;
    writeGame(dir.path());
    zk::test::writeFile(dir / "zelkarn.cfg", "Sysop\r\nBBS\r\n\r\n\r\n\r\n");
    zk::test::writeFile(
        dir / "zkedit.exe",
        "#!/bin/sh\ntouch editing\ni=0\n"
        "while [ ! -e done ] && [ $i -lt 1000 ]; do sleep 0.02; i=$((i+1)); done\n");
    ::chmod((dir / "zkedit.exe").c_str(), 0755);
    ASSERT_EQ(maint(dir.path(), {"--keep=1"}).status, 0);
    const auto before = gameState(dir.path());
    Background night(zk::test::kMaintPath,
                     zk::test::pausedAt(dir, zk::test::Fault{"fsync", 1, 0, 1, "zkmaint.d", 300},
                                        RunOptions{.args = {"--keep=1", "--wait=20"}}));
    ASSERT_TRUE(zk::test::pauseBegins(dir));
    ASSERT_TRUE(night.stop());
    const auto arrived = Clock::now();
    Background config(zk::test::kConfigPath, RunOptions{.dir = dir.path(), .input = "p\nq\n"});
    ASSERT_TRUE(zk::test::waitUntil(5000, [&] { return config.asleep(); }));
    (void)night.signal(SIGCONT);
    ASSERT_TRUE(zk::test::waitUntil(5000, [&] { return zk::test::exists(dir / "editing"); }));
    EXPECT_LT(Clock::now() - arrived, std::chrono::milliseconds(1000));
    EXPECT_TRUE(zk::test::waitUntil(5000, [&] { return night.asleep(); }));
    EXPECT_EQ(gameState(dir.path()), before);
    zk::test::writeFile(dir / "done", "");
    const RunResult edited = config.join();
    EXPECT_EQ(edited.status, 0);
    EXPECT_NE(edited.output.find("\nWaiting for zkmaint's night to end...\n"), std::string::npos)
        << edited.output;
    const RunResult ran = night.join();
    EXPECT_EQ(ran.status, 0) << ran.error;
    EXPECT_EQ(idleOfAna(dir.path()), 6);
}

// While the player editor waits for a night that holds the run lock's byte, the terminal says
// so and the byte after it says that a door waits; once the night has gone the editor runs.
TEST(Door, ThePlayerEditorWaitingForANightSaysSoOnTheTerminal) {
    TempDir dir;
    writeGame(dir.path());
    zk::test::writeFile(dir / "zelkarn.cfg", "Sysop\r\nBBS\r\n\r\n\r\n\r\n");
    zk::test::writeFile(dir / "zkedit.exe", "#!/bin/sh\ntouch editing\n");
    ::chmod((dir / "zkedit.exe").c_str(), 0755);
    std::optional<HeldLock> night;
    night.emplace(dir / "player.dat");
    Background config(zk::test::kConfigPath, RunOptions{.dir = dir.path(), .input = "p\nq\n"});
    ASSERT_TRUE(zk::test::waitUntil(5000, [&] { return config.asleep(); }));
    EXPECT_TRUE(zk::test::waitUntil(2000, [&] {
        const auto locks = locksOn(dir / "player.dat");
        return std::find(locks.begin(), locks.end(), "OFDLCK READ 1099511627777 1099511627777") !=
               locks.end();
    }));
    EXPECT_FALSE(zk::test::exists(dir / "editing"));
    night.reset();
    const RunResult edited = config.join();
    EXPECT_EQ(edited.status, 0);
    EXPECT_TRUE(zk::test::exists(dir / "editing"));
    EXPECT_NE(edited.output.find("\nWaiting for zkmaint's night to end...\n"), std::string::npos)
        << edited.output;
}
