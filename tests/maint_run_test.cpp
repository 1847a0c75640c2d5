// zkmaint run end to end over real files: the slot decisions, the failure reports, and the
// way out after a signal.
#include "maint/slot_file.h"
#include "tests/support.h"

#include <cerrno>
#include <csignal>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace zk::maint;
using zk::test::Fault;
using zk::test::RunOptions;
using zk::test::TempDir;

namespace {

const std::string kTitle = "Updating ZK Data File";

std::string padded(const std::string& name) {
    return name + std::string(30 - name.size(), ' ');
}

std::string playerRecord(const std::string& name30, unsigned seed) {
    std::string r(name30);
    for (std::size_t i = 30; i < player::kRecordLength; ++i)
        r += static_cast<char>((i * 13 + seed) % 251 + 1);
    return r;
}

std::string int16(int v) {
    return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)};
}

std::string dayRecord(const std::string& name30, int played, int idle) {
    return name30 + int16(played) + int16(idle);
}

// 24 slots: free players everywhere, with day records that must never be touched.
struct GameFiles {
    std::vector<std::string> players, days;
    GameFiles() {
        for (unsigned n = 1; n <= 24; ++n) {
            players.push_back(playerRecord(std::string(kBlankName), n));
            days.push_back(dayRecord(padded("Free Slot " + std::to_string(n)), 1, 99));
        }
    }
    void writeTo(const TempDir& dir) const {
        std::string p, d;
        for (const auto& r : players) p += r;
        for (const auto& r : days) d += r;
        zk::test::writeFile(dir / "player.dat", p);
        zk::test::writeFile(dir / "zkday.dat", d);
    }
};

std::string dots(int n) {
    return std::string(static_cast<std::size_t>(n), '.');
}

std::string wipedPlayer(std::string record) {
    auto* bytes = reinterpret_cast<unsigned char*>(record.data());
    std::string day(34, '\0');
    ResetSlot(Bytes(bytes, record.size()), Bytes(reinterpret_cast<unsigned char*>(day.data()), 34));
    return record;
}

std::string report(const std::string& message, const std::string& location) {
    return "\r\n" + message + " in module ZKMAINT  at address " + location + "\r\n";
}

} // namespace

enum class PlayerAfter { Unchanged, Refreshed, Wiped };

struct SlotCase {
    const char* name;
    std::string playerName, dayName;
    int played, idle;
    PlayerAfter playerAfter;
    int playedAfter, idleAfter; // ignored when wiped
    bool dayWritten, playerWritten;
};

class SlotDecision : public testing::TestWithParam<SlotCase> {};

TEST_P(SlotDecision, LeavesExactlyTheseBytes) {
    const SlotCase& c = GetParam();
    TempDir dir;
    GameFiles files;
    const std::string player = playerRecord(c.playerName, 77);
    files.players[2] = player;
    files.days[2] = dayRecord(c.dayName, c.played, c.idle);
    files.writeTo(dir);
    zk::test::ageFile(dir / "player.dat");
    zk::test::ageFile(dir / "zkday.dat");

    const auto result = zk::test::run(zk::test::kMaintPath, RunOptions{.dir = dir.path()});
    EXPECT_EQ(result.status, 0);

    GameFiles expected = files;
    const bool wiped = c.playerAfter == PlayerAfter::Wiped;
    if (c.playerAfter == PlayerAfter::Refreshed)
        expected.players[2].replace(112, 6, std::string("\x04\0\x04\0\x01\0", 6));
    if (wiped) {
        expected.players[2] = wipedPlayer(player);
        expected.days[2] = dayRecord(std::string(kBlankName), 0, 0);
    } else {
        expected.days[2] = dayRecord(c.dayName, c.playedAfter, c.idleAfter);
    }
    std::string p, d;
    for (const auto& r : expected.players) p += r;
    for (const auto& r : expected.days) d += r;
    EXPECT_EQ(zk::test::readFile(dir / "player.dat"), p);
    EXPECT_EQ(zk::test::readFile(dir / "zkday.dat"), d);
    EXPECT_EQ(zk::test::wasWritten(dir / "player.dat"), c.playerWritten);
    EXPECT_EQ(zk::test::wasWritten(dir / "zkday.dat"), c.dayWritten);
    EXPECT_EQ(result.output, kTitle + dots(3) + (wiped ? "resetting\r\n" : "") + dots(21));
}

const std::string kAlice = padded("Alice of Zelkarn");
const std::string kZero30(30, '\0');

INSTANTIATE_TEST_SUITE_P(
    Rows, SlotDecision,
    testing::Values(
        SlotCase{"IdleDayCounted", kAlice, kAlice, 0, 5, PlayerAfter::Unchanged, 0, 6, true, false},
        SlotCase{"ThirtyFirstIdleDayWipes", kAlice, kAlice, 0, 30, PlayerAfter::Wiped, 0, 0, true,
                 true},
        SlotCase{"PlayedClearsAndRefreshes", kAlice, kAlice, 1, 40, PlayerAfter::Refreshed, 0, 0,
                 true, true},
        SlotCase{"PlayedAtLimitIsNotWiped", kAlice, kAlice, 1, 31, PlayerAfter::Refreshed, 0, 0,
                 true, true},
        SlotCase{"OtherPlayedValueAtLimitWipes", kAlice, kAlice, 2, 31, PlayerAfter::Wiped, 0, 0,
                 true, true},
        SlotCase{"NegativePlayedAtLimitWipes", kAlice, kAlice, -1, 31, PlayerAfter::Wiped, 0, 0,
                 true, true},
        SlotCase{"OtherPlayedValueBelowLimitIsLeft", kAlice, kAlice, 2, 10, PlayerAfter::Unchanged,
                 2, 10, false, false},
        SlotCase{"IdleCountWrapsWithoutWipe", kAlice, kAlice, 0, 32767, PlayerAfter::Unchanged, 0,
                 -32768, true, false},
        SlotCase{"NegativeIdleCountGrows", kAlice, kAlice, 0, -5, PlayerAfter::Unchanged, 0, -4,
                 true, false},
        SlotCase{"BlankDayNameIsLeft", kAlice, std::string(kBlankName), 0, 30,
                 PlayerAfter::Unchanged, 0, 30, false, false},
        SlotCase{"OtherDayNameIsLeft", kAlice, padded("Bob"), 1, 3, PlayerAfter::Unchanged, 1, 3,
                 false, false},
        SlotCase{"NamesDifferingInCaseAreLeft", kAlice, padded("alice of zelkarn"), 0, 3,
                 PlayerAfter::Unchanged, 0, 3, false, false},
        SlotCase{"FreePlayerSlotIsLeft", std::string(kBlankName), std::string(kBlankName), 0, 30,
                 PlayerAfter::Unchanged, 0, 30, false, false},
        SlotCase{"ZeroFilledNamesMatch", kZero30, kZero30, 0, 0, PlayerAfter::Unchanged, 0, 1, true,
                 false}),
    [](const auto& info) { return info.param.name; });

TEST(MaintRun, MissingFilesAreCreatedAndEverySlotWipedOnThe31stRun) {
    TempDir dir;
    for (int run = 1; run <= 31; ++run) {
        const auto result = zk::test::run(zk::test::kMaintPath, RunOptions{.dir = dir.path()});
        ASSERT_EQ(result.status, 0);
        if (run == 1) {
            EXPECT_EQ(zk::test::readFile(dir / "player.dat"), "");
            std::string d;
            for (int n = 0; n < 24; ++n) d += kZero30 + int16(0) + int16(1);
            EXPECT_EQ(zk::test::readFile(dir / "zkday.dat"), d);
        }
        if (run < 31) {
            EXPECT_EQ(result.output, kTitle + dots(24));
            continue;
        }
        std::string shown = kTitle;
        for (int n = 0; n < 24; ++n) shown += ".resetting\r\n";
        EXPECT_EQ(result.output, shown);
    }
    const std::string wiped = wipedPlayer(std::string(450, '\0'));
    std::string p, d;
    for (int n = 0; n < 24; ++n) {
        p += wiped;
        d += dayRecord(std::string(kBlankName), 0, 0);
    }
    EXPECT_EQ(zk::test::readFile(dir / "player.dat"), p);
    EXPECT_EQ(zk::test::readFile(dir / "zkday.dat"), d);
}

TEST(MaintRun, ShortAndLongFilesKeepTheirUntouchedBytesAndLength) {
    TempDir dir;
    // player.dat: two whole slots and part of a third; zkday.dat: 26 slots.
    std::string p =
        playerRecord(kAlice, 1) + playerRecord(padded("Bob"), 2) + std::string(100, 'x');
    std::string d = dayRecord(kAlice, 1, 0) + dayRecord(padded("Bob"), 0, 2);
    for (int n = 3; n <= 26; ++n) d += dayRecord(padded("Ghost"), 0, 7);
    zk::test::writeFile(dir / "player.dat", p);
    zk::test::writeFile(dir / "zkday.dat", d);

    ASSERT_EQ(zk::test::run(zk::test::kMaintPath, RunOptions{.dir = dir.path()}).status, 0);

    std::string expectedP = p;
    expectedP.replace(112, 6, std::string("\x04\0\x04\0\x01\0", 6));
    std::string expectedD = dayRecord(kAlice, 0, 0) + dayRecord(padded("Bob"), 0, 3) + d.substr(68);
    EXPECT_EQ(zk::test::readFile(dir / "player.dat"), expectedP);
    EXPECT_EQ(zk::test::readFile(dir / "zkday.dat"), expectedD);
}

struct FailureCase {
    const char* name;
    std::function<void(const TempDir&)> setup;
    RunOptions options; // dir is filled in
    std::string output;
    int status;
    std::function<void(const TempDir&)> check;
};

class MaintFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(MaintFailure, ReportsAndEndsWithTheMessageCode) {
    const FailureCase& c = GetParam();
    if (c.options.asNobody && !zk::test::permissionsApply())
        GTEST_SKIP() << "file permissions cannot be met here";
    TempDir dir;
    if (c.setup) c.setup(dir);
    RunOptions options = c.options;
    options.dir = dir.path();
    const auto result = zk::test::run(zk::test::kMaintPath, options);
    EXPECT_EQ(result.output, c.output);
    EXPECT_EQ(result.status, c.status);
    if (c.check) c.check(dir);
}

namespace {

// Slot 1 has played, slot 2 has not: a run writes player slot 1 first.
void playedFirst(const TempDir& dir) {
    GameFiles f;
    f.players[0] = playerRecord(kAlice, 1);
    f.days[0] = dayRecord(kAlice, 1, 4);
    f.players[1] = playerRecord(padded("Bob"), 2);
    f.days[1] = dayRecord(padded("Bob"), 0, 4);
    f.writeTo(dir);
}

// Slot 1 has not played, slot 2 has: the day file is written before the player file.
void idleFirst(const TempDir& dir) {
    GameFiles f;
    f.players[0] = playerRecord(kAlice, 1);
    f.days[0] = dayRecord(kAlice, 0, 4);
    f.players[1] = playerRecord(padded("Bob"), 2);
    f.days[1] = dayRecord(padded("Bob"), 1, 4);
    f.writeTo(dir);
}

void expectDaySlot(const TempDir& dir, int n, const std::string& record) {
    EXPECT_EQ(
        zk::test::readFile(dir / "zkday.dat").substr(static_cast<std::size_t>(n - 1) * 34, 34),
        record);
}

const std::string kOpenPlayer = "0001:0000";

} // namespace

INSTANTIATE_TEST_SUITE_P(
    Rows, MaintFailure,
    testing::Values(
        FailureCase{"DirectoryGone", nullptr, RunOptions{.removeDirFirst = true},
                    report("Path not found", kOpenPlayer), 76, nullptr},
        FailureCase{"DirectoryFullOnCreate", nullptr,
                    RunOptions{.faults = {Fault{"open", 2, ENOSPC, 1, "player.dat"}}},
                    report("Too many files", kOpenPlayer), 67,
                    [](const TempDir& d) { EXPECT_FALSE(zk::test::exists(d / "zkday.dat")); }},
        FailureCase{"CreateRefused",
                    [](const TempDir& d) { ::chmod(d.path().c_str(), 0555); },
                    RunOptions{.asNobody = true}, report("Path/File access error", kOpenPlayer), 75,
                    nullptr},
        FailureCase{"CreatedFileGone", nullptr,
                    RunOptions{.faults = {Fault{"open", 3, ENOENT, 1, "player.dat"}}},
                    report("File not found", kOpenPlayer), 53, nullptr},
        FailureCase{"LockedInEveryMode", playedFirst,
                    RunOptions{.faults = {Fault{"open", 1, EAGAIN, 3, "player.dat"}}},
                    report("Permission denied", kOpenPlayer), 70, nullptr},
        FailureCase{"RefusedInEveryMode",
                    [](const TempDir& d) {
                        playedFirst(d);
                        ::chmod((d / "player.dat").c_str(), 0);
                    },
                    RunOptions{.asNobody = true}, report("Path/File access error", kOpenPlayer), 75,
                    nullptr},
        FailureCase{"NoHandleLeft", nullptr,
                    RunOptions{.faults = {Fault{"open", 1, EMFILE, 1, "player.dat"}}},
                    report("Path/File access error", kOpenPlayer), 75, nullptr},
        FailureCase{"DayFileIsADirectory",
                    [](const TempDir& d) { ::mkdir((d / "zkday.dat").c_str(), 0755); }, RunOptions{},
                    report("Path/File access error", "0002:0000"), 75, nullptr},
        FailureCase{"ReadOnlyPlayerFileFailsAtFirstWrite",
                    [](const TempDir& d) {
                        idleFirst(d);
                        ::chmod((d / "player.dat").c_str(), 0444);
                        ::chmod((d / "zkday.dat").c_str(), 0666);
                    },
                    RunOptions{.asNobody = true},
                    kTitle + ".." + report("Path/File access error", "0001:0202"), 75,
                    [](const TempDir& d) { expectDaySlot(d, 1, dayRecord(kAlice, 0, 5)); }},
        FailureCase{"ReadOnlyFileSystemFallsBackToReading", playedFirst,
                    RunOptions{.faults = {Fault{"open", 1, EROFS, 2, "player.dat"}}},
                    kTitle + "." + report("Path/File access error", "0001:0201"), 75, nullptr},
        FailureCase{"WriteOnlyAccessFailsAtFirstRead", playedFirst,
                    RunOptions{.faults = {Fault{"open", 1, EACCES, 1, "player.dat"}}},
                    kTitle + "." + report("Path/File access error", "0001:0101"), 75, nullptr},
        FailureCase{"DiskFullDevice",
                    [](const TempDir& d) {
                        // /dev/full reads as zero bytes: a zero-named player who has played.
                        zk::test::writeFile(d / "zkday.dat", dayRecord(kZero30, 1, 0));
                        ::symlink("/dev/full", (d / "player.dat").c_str());
                    },
                    RunOptions{}, kTitle + "." + report("Disk full", "0001:0201"), 61, nullptr},
        FailureCase{"ShortWriteAtTheSizeLimit", nullptr, RunOptions{.fileSizeLimit = 100},
                    kTitle + "..." + report("Disk full", "0002:0203"), 61,
                    [](const TempDir& d) {
                        const std::string day = zk::test::readFile(d / "zkday.dat");
                        ASSERT_EQ(day.size(), 100u);
                        EXPECT_EQ(day.substr(0, 68), dayRecord(kZero30, 0, 1) + dayRecord(kZero30, 0, 1));
                    }},
        FailureCase{"WriteIoError", idleFirst,
                    RunOptions{.faults = {Fault{"pwrite", 2, EIO, 1, "zkday.dat"}}},
                    kTitle + ".." + report("Path/File access error", "0002:0202"), 75,
                    [](const TempDir& d) { expectDaySlot(d, 1, dayRecord(kAlice, 0, 5)); }},
        FailureCase{"ReadIoError", playedFirst,
                    RunOptions{.faults = {Fault{"pread", 2, EIO, 1, "player.dat"}}},
                    kTitle + ".." + report("Path/File access error", "0001:0102"), 75, nullptr},
        FailureCase{"ReadLocked", playedFirst,
                    RunOptions{.faults = {Fault{"pread", 1, EAGAIN, 1, "zkday.dat"}}},
                    kTitle + "." + report("Permission denied", "0002:0101"), 70, nullptr},
        FailureCase{"FlushFailsAtTheEnd", playedFirst,
                    RunOptions{.faults = {Fault{"fsync", 1, EIO, 1, "player.dat"}}},
                    kTitle + dots(24) + report("Path/File access error", "0001:0300"), 75,
                    nullptr},
        FailureCase{"QuotaOnWrite", playedFirst,
                    RunOptions{.faults = {Fault{"pwrite", 1, EDQUOT, 1, "player.dat"}}},
                    kTitle + "." + report("Disk full", "0001:0201"), 61, nullptr}),
    [](const auto& info) { return info.param.name; });

TEST(MaintRun, ASignalMidRunClosesTheFilesAndEndsWith128PlusTheSignal) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        TempDir dir;
        RunOptions options{.dir = dir.path(),
                           .faults = {Fault{"pread", 3, 0, 1, "player.dat", 4000}},
                           .signalAfterMs = 700,
                           .signal = sig};
        const auto result = zk::test::run(zk::test::kMaintPath, options);
        EXPECT_EQ(result.status, 128 + sig) << sig;
        EXPECT_EQ(result.output, kTitle + dots(3));
        // Slot 3 was finished; nothing after it was touched.
        EXPECT_EQ(zk::test::readFile(dir / "zkday.dat").size(), 3u * 34);
    }
}

TEST(MaintRun, AScreenThatCannotBeWrittenIsAFailureButTheSlotsAreStored) {
    TempDir dir;
    const auto result =
        zk::test::run(zk::test::kMaintPath, RunOptions{.dir = dir.path(), .outputTo = "/dev/full"});
    EXPECT_EQ(result.status, 75);
    EXPECT_EQ(zk::test::readFile(dir / "zkday.dat").size(), 24u * 34);
}
