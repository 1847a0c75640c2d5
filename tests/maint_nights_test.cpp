// zkmaint's safe nights over real files: generations kept and put back, once a day, waiting
// for another run and for a player's locks, the summary line, an unfinished run, zkmaint.d
// that no planted link can lead astray, and which options go together.
#include "maint/slot_file.h"
#include "tests/support.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <regex>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>

using zk::maint::kBlankName;
using zk::test::dayRecord;
using zk::test::Fault;
using zk::test::HeldLock;
using zk::test::linesOf;
using zk::test::padded;
using zk::test::playerRecord;
using zk::test::RunOptions;
using zk::test::TempDir;

namespace {

using Clock = std::chrono::steady_clock;

const std::string kTitle = "Updating ZK Data File";
// What a restore adds when the last finished night is of today.
const std::string kStillCounted =
    "; today stays counted for --once-a-day \\(run zkmaint without it to count the night "
    "again\\)\n";
const std::string kPlain = kTitle + std::string(24, '.') + "\n";

// A zone whose local time is now about noon, and one where it is the next day, just after
// midnight: the real clock, two calendar days.
int utcHour() {
    const std::time_t now = std::time(nullptr);
    struct tm utc {};
    ::gmtime_r(&now, &utc);
    return utc.tm_hour;
}
std::string zoneAt(int localHour) {
    // "ZKT-3" is three hours ahead of UTC.
    return "ZKT" + std::to_string(utcHour() - localHour);
}
const std::string kNoon = zoneAt(12);
const std::string kNextDay = zoneAt(24);

// The local time now in zone, as zkmaint writes it.
std::time_t localNow(const std::string& zone, struct tm& local) {
    const std::string before = ::getenv("TZ") ? ::getenv("TZ") : "";
    ::setenv("TZ", zone.c_str(), 1);
    ::tzset();
    const std::time_t now = std::time(nullptr);
    ::localtime_r(&now, &local);
    ::setenv("TZ", before.c_str(), 1);
    ::tzset();
    return now;
}

// A game of 24 slots: Ana plays every night, Bo is idle, Cael is at the idle limit with a
// CP437 name, the rest are free.
struct Game {
    std::string players, days;
    Game() {
        for (int n = 1; n <= 24; ++n) {
            std::string p = playerRecord(std::string(kBlankName), static_cast<unsigned>(n));
            std::string d = dayRecord(padded("Free " + std::to_string(n)), 1, 99);
            if (n == 1) p = playerRecord(padded("Ana"), 1), d = dayRecord(padded("Ana"), 1, 0);
            if (n == 2) p = playerRecord(padded("Bo"), 2), d = dayRecord(padded("Bo"), 0, 3);
            if (n == 3)
                p = playerRecord(padded("Cael the Quiet\x82"), 3),
                d = dayRecord(padded("Cael the Quiet\x82"), 0, 30);
            players += p;
            days += d;
        }
    }
    void writeTo(const TempDir& dir) const { writeTo(dir.path()); }
    void writeTo(const std::string& dir) const { zk::test::writeGame(dir, players, days); }
};

struct Pair {
    std::string player, day;
    bool operator==(const Pair&) const = default;
};

Pair filesIn(const std::string& dir) {
    return {zk::test::readFile(dir + "/player.dat"), zk::test::readFile(dir + "/zkday.dat")};
}
Pair filesOf(const TempDir& dir) {
    return filesIn(dir.path());
}

ino_t inodeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_ino;
}

// zkmaint as these tests run it: where it is now about noon, unless the options give the
// environment.
zk::test::RunResult zkmaint(const TempDir& dir, std::vector<std::string> args,
                            RunOptions options = {}) {
    if (options.env.empty()) options.env.emplace_back("TZ", kNoon);
    return zk::test::maint(dir, std::move(args), std::move(options));
}

// A date and time as zkmaint dates its lines: "2026-12-23 04:05:11".
const std::string kStamp = "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d";

bool matches(const std::string& text, const std::string& pattern) {
    return std::regex_match(text, std::regex(pattern));
}

// The game directory a run in dir names: where it runs, as the host names its current
// directory.
std::string gameIn(const std::string& dir) {
    return std::filesystem::canonical(dir).string();
}

// text as a regular expression that matches exactly it.
std::string quoted(const std::string& text) {
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    return std::regex_replace(text, special, R"(\$&)");
}

// The generation lines of --list.
std::vector<std::string> generationLines(const TempDir& dir) {
    std::vector<std::string> out;
    for (const std::string& line : linesOf(zkmaint(dir, {"--list"}).output))
        if (line.starts_with("generation ")) out.push_back(line);
    return out;
}

int generationDirectories(const TempDir& dir) {
    int n = 0;
    for (const auto& [name, bytes] : zk::test::snapshot(dir / "zkmaint.d"))
        if (name.ends_with("/player.dat") && name[0] != '.') ++n;
    return n;
}

} // namespace

TEST(MaintNights, SixRunsKeepFiveGenerationsAndARestoreCanItselfBeUndone) {
    TempDir dir;
    Game().writeTo(dir);
    std::vector<Pair> before;
    for (int run = 1; run <= 6; ++run) {
        before.push_back(filesOf(dir));
        const auto result = zkmaint(dir, {"--keep=5"});
        ASSERT_EQ(result.status, 0) << run << result.error;
        EXPECT_EQ(result.error, "") << run;
        EXPECT_NE(filesOf(dir), before.back()) << "every run changes the files: " << run;
    }
    const Pair afterSixth = filesOf(dir);
    EXPECT_EQ(generationDirectories(dir), 5);
    const auto listed = generationLines(dir);
    ASSERT_EQ(listed.size(), 5u);
    // Each generation keeps the number it was taken with, newest first: the first is gone.
    const std::regex line("generation [2-6]  \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d");
    for (std::size_t i = 0; i < listed.size(); ++i) {
        EXPECT_TRUE(std::regex_match(listed[i], line)) << listed[i];
        EXPECT_EQ(listed[i].substr(0, 12), "generation " + std::to_string(6 - i));
    }

    const ino_t player = inodeOf(dir / "player.dat"), day = inodeOf(dir / "zkday.dat");
    auto restore = zkmaint(dir, {"--restore=5"});
    ASSERT_EQ(restore.status, 0) << restore.error;
    // Generation 5, taken before the fifth run, undoes the fifth and the sixth; the files as
    // they were are kept as generation 7.
    EXPECT_TRUE(std::regex_match(
        restore.output,
        std::regex("zkmaint: generation 5 \\(\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\) "
                   "restored, undoing 2 nights; generation 7 holds the files from before "
                   "\\(zkmaint --restore=7\\)" +
                   kStillCounted)))
        << restore.output;
    EXPECT_EQ(filesOf(dir), before[4]);
    EXPECT_EQ(inodeOf(dir / "player.dat"), player);
    EXPECT_EQ(inodeOf(dir / "zkday.dat"), day);
    // A restore removes no generation.
    EXPECT_EQ(generationDirectories(dir), 6);

    restore = zkmaint(dir, {"--restore=7"});
    ASSERT_EQ(restore.status, 0) << restore.error;
    // The undo of a restore takes back no night.
    EXPECT_TRUE(std::regex_match(
        restore.output,
        std::regex("zkmaint: generation 7 \\(\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\) "
                   "restored, undoing 0 nights; generation 8 holds the files from before "
                   "\\(zkmaint --restore=8\\)" +
                   kStillCounted)))
        << restore.output;
    EXPECT_EQ(filesOf(dir), afterSixth);
    EXPECT_EQ(inodeOf(dir / "player.dat"), player);

    // The next finished run with --keep removes those beyond the number: 9 and 8 stay.
    ASSERT_EQ(zkmaint(dir, {"--keep=2"}).status, 0);
    EXPECT_EQ(generationDirectories(dir), 2);

    const auto missing = zkmaint(dir, {"--restore=7"});
    EXPECT_EQ(missing.status, 64);
    EXPECT_EQ(missing.error, "zkmaint: no generation 7 (zkmaint --list shows them)\n");
}

// A generation's number is its own for good: the one a night's message gives still puts back
// those files after more nights and a restore, and a restore alone takes the newest night's.
TEST(MaintNights, AGenerationKeepsItsNumberAndARestoreAloneSkipsARestoresGeneration) {
    TempDir dir;
    Game().writeTo(dir);
    const Pair first = filesOf(dir);
    // Killed before it records: its number is named on standard error by the next night.
    const auto failed =
        zkmaint(dir, {"--keep=9"}, RunOptions{.faults = {Fault{"pwrite", 2, EIO, 1, "zkday.dat"}}});
    ASSERT_EQ(failed.status, 75);
    ASSERT_EQ(failed.error.substr(failed.error.find('\n') + 1),
              "zkmaint: generation 1 holds the files from before this run (zkmaint --restore=1)\n");
    for (int night = 0; night < 3; ++night) ASSERT_EQ(zkmaint(dir, {"--keep=9"}).status, 0);
    const Pair afterNights = filesOf(dir);
    ASSERT_EQ(zkmaint(dir, {"--restore=3"}).status, 0);
    const auto again = zkmaint(dir, {"--restore=1"});
    ASSERT_EQ(again.status, 0) << again.error;
    EXPECT_TRUE(again.output.starts_with("zkmaint: generation 1 (")) << again.output;
    EXPECT_NE(again.output.find("restored, undoing 4 nights; generation 6 holds the files from "
                                "before (zkmaint --restore=6)"),
              std::string::npos)
        << again.output;
    EXPECT_EQ(filesOf(dir), first);

    // --restore alone: generation 4, the newest a night took, not 5 or 6 of the restores.
    const auto newest = zkmaint(dir, {"--restore"});
    ASSERT_EQ(newest.status, 0) << newest.error;
    EXPECT_TRUE(newest.output.starts_with("zkmaint: generation 4 (")) << newest.output;
    EXPECT_NE(newest.output.find("undoing 1 night; generation 7 holds"), std::string::npos)
        << newest.output;
    ASSERT_EQ(zkmaint(dir, {"--restore=5"}).status, 0); // the state before the first restore
    EXPECT_EQ(filesOf(dir), afterNights);
}

TEST(MaintNights, AShorterRestoredFileIsCutToItsGenerationsLength) {
    TempDir dir;
    zk::test::writeFile(dir / "player.dat", "");
    ASSERT_EQ(zkmaint(dir, {"--keep=1"}).status, 0); // keeps both files as they were: empty
    zk::test::writeFile(dir / "player.dat", Game().players);
    ASSERT_EQ(zkmaint(dir, {"--restore=1"}).status, 0);
    EXPECT_EQ(zk::test::readFile(dir / "player.dat"), "");
    EXPECT_EQ(zk::test::readFile(dir / "zkday.dat"), "");
}

TEST(MaintNights, ASecondRunOnTheSameDayChangesNothingAndTheNextDayRuns) {
    TempDir dir;
    Game().writeTo(dir);
    auto first = zkmaint(dir, {"--once-a-day"});
    ASSERT_EQ(first.status, 0);
    EXPECT_EQ(first.output.substr(0, kTitle.size()), kTitle);
    const auto state = zk::test::snapshot(dir.path());

    struct tm local {};
    localNow(kNoon, local);
    char clock[32];
    std::snprintf(clock, sizeof clock, "%02d:%02d", local.tm_hour, local.tm_min);
    const auto second = zkmaint(dir, {"--once-a-day", "--keep=3", "--summary"});
    EXPECT_EQ(second.status, 0);
    EXPECT_TRUE(std::regex_match(second.output,
                                 std::regex("zkmaint: already ran today at " + std::string(clock) +
                                            "; nothing changed.\n\\d{4}-\\d\\d-\\d\\d "
                                            "\\d\\d:\\d\\d:\\d\\d zkmaint: " +
                                            quoted(gameIn(dir)) +
                                            ": skipped, already "
                                            "ran today at " +
                                            clock + "\n")))
        << second.output;
    EXPECT_EQ(second.error, "");
    EXPECT_EQ(zk::test::snapshot(dir.path()), state) << "no generation, no record, no slot";

    // Just after midnight of the next day, by the real clock in another zone.
    const auto nextDay = zkmaint(dir, {"--once-a-day"}, RunOptions{.env = {{"TZ", kNextDay}}});
    EXPECT_EQ(nextDay.status, 0);
    EXPECT_EQ(nextDay.output.substr(0, kTitle.size()), kTitle);
    EXPECT_NE(filesOf(dir), (Pair{state[0].second, state[1].second}));
}

TEST(MaintNights, AFailedNightIsNotFinishedAndNamesItsGeneration) {
    TempDir dir;
    Game().writeTo(dir);
    const Pair before = filesOf(dir);
    // Slot 2's day record fails to be written: slot 1 was written already.
    const auto failed = zkmaint(dir, {"--keep=3", "--once-a-day", "--summary"},
                                RunOptions{.faults = {Fault{"pwrite", 2, EIO, 1, "zkday.dat"}}});
    EXPECT_EQ(failed.status, 75);
    EXPECT_EQ(failed.output.find("zkmaint: 2"), std::string::npos) << "no summary";
    EXPECT_EQ(failed.error,
              "zkmaint: zkday.dat: Input/output error\n"
              "zkmaint: generation 1 holds the files from before this run (zkmaint --restore=1)\n");
    EXPECT_NE(filesOf(dir), before);

    // It reported itself, so the next run goes ahead without naming it as unfinished.
    const auto next = zkmaint(dir, {"--once-a-day"});
    EXPECT_EQ(next.status, 0);
    EXPECT_EQ(next.error, "");
    EXPECT_EQ(next.output.substr(0, kTitle.size()), kTitle);

    ASSERT_EQ(zkmaint(dir, {"--restore=1"}).status, 0);
    EXPECT_EQ(filesOf(dir), before);

    // A title that cannot be written ends the run before any slot: nothing to name either.
    const auto noScreen = zkmaint(dir, {"--keep=3"}, RunOptions{.outputTo = "/dev/full"});
    EXPECT_EQ(noScreen.status, 75);
    EXPECT_EQ(filesOf(dir), before);
    EXPECT_EQ(zkmaint(dir, {"--keep=3"}).error, "");
}

namespace {

// A --keep night of the game in dir paused before its second day write (slot 1 done, slot 2
// not begun), then killed.
void killMidPass(const TempDir& dir) {
    const auto killed = zkmaint(dir, {"--keep=5"},
                                RunOptions{.faults = {Fault{"pwrite", 2, 0, 1, "zkday.dat", 5000}},
                                           .signalWhen = zk::test::asleep,
                                           .signal = SIGKILL});
    ASSERT_EQ(killed.status, 128 + SIGKILL);
}

// The game's files after the pass applied `passes` times to every slot, by plain nights in a
// directory of their own.
Pair afterPasses(int passes) {
    TempDir clean;
    Game().writeTo(clean);
    for (int i = 0; i < passes; ++i) EXPECT_EQ(zkmaint(clean, {}).status, 0);
    return filesOf(clean);
}

// "2026-12-23 04:05": the local minute now where it is about noon.
std::string minuteNow() {
    struct tm local {};
    localNow(kNoon, local);
    char minute[64];
    std::snprintf(minute, sizeof minute, "%04d-%02d-%02d %02d:%02d", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min);
    return minute;
}

struct KilledNightCase {
    const char* name;
    std::vector<std::string> args; // of the night after the killed one
    std::string zone;              // its local time: the same day or the next
    bool changeSlot3;              // the game changes slot 3 in between
    int passes;                    // the passes its files show, the finishing's included
    std::string output;            // its transcript; "" for the pass's
};

void PrintTo(const KilledNightCase& c, std::ostream* os) {
    *os << c.name;
}

} // namespace

// A night killed mid-pass has written slot 1 and not slots 2 and 3. The next night, with or
// without --keep, finishes it first (each slot at a state of the killed pass gets the writes
// that remain, a slot the game changed since stays and is named), records it on its day, and
// only then counts its own night: every slot gets each night exactly once.
class AKilledNight : public testing::TestWithParam<KilledNightCase> {};

TEST_P(AKilledNight, IsFinishedByTheNextNotCountedOver) {
    const KilledNightCase& c = GetParam();
    TempDir dir;
    Game().writeTo(dir);
    const Pair original = filesOf(dir);
    const std::string minute = minuteNow();
    killMidPass(dir);
    ASSERT_NE(filesOf(dir), original);
    ASSERT_EQ(linesOf(zkmaint(dir, {"--list"}).output).back(),
              "the run of " + minute + " did not finish");

    Pair want = afterPasses(c.passes);
    std::string changed3;
    if (c.changeSlot3) {
        // Cael played in between: slot 3's day record is the game's now.
        std::string days = zk::test::readFile(dir / "zkday.dat");
        changed3 = dayRecord(padded("Cael the Quiet\x82"), 1, 30);
        days.replace(2 * 34, 34, changed3);
        zk::test::writeFile(dir / "zkday.dat", days);
        want.day.replace(2 * 34, 34, changed3);
        want.player.replace(2 * 450, 450, original.player.substr(2 * 450, 450));
    }
    const auto next = zkmaint(dir, c.args, RunOptions{.env = {{"TZ", c.zone}}});
    ASSERT_EQ(next.status, 0) << next.error;
    std::string error = "zkmaint: the run of " + minute +
                        " was cut short after slot 1; it is finished now (slots 2 to " +
                        (c.changeSlot3 ? "2" : "3") + ")\n";
    if (c.changeSlot3) {
        error = "zkmaint: the run of " + minute +
                " was cut short after slot 1; it is finished now (slot 2)\n"
                "zkmaint: slot 3 changed since; it is left as it is (zkmaint --restore=1 puts "
                "back the files from before that run)\n";
    }
    EXPECT_EQ(next.error, error);
    if (!c.output.empty()) {
        EXPECT_TRUE(matches(next.output, c.output)) << next.output;
    } else {
        EXPECT_EQ(next.output.substr(0, kTitle.size()), kTitle) << next.output;
    }
    EXPECT_EQ(filesOf(dir), want);
    // Finished once: the mark is gone, and the run after says nothing of it.
    EXPECT_NE(linesOf(zkmaint(dir, {"--list"}).output).back().substr(0, 11), "the run of ");
    EXPECT_EQ(zkmaint(dir, {"--once-a-day"}, RunOptions{.env = {{"TZ", c.zone}}}).error, "");

    // Its generation still holds the files from before it.
    ASSERT_EQ(zkmaint(dir, {"--restore=1"}).status, 0);
    EXPECT_EQ(filesOf(dir), original);
}

// A restore after a night cut short puts back what it is asked for, and the cut-short night
// is not finished over it: the next night is one whole night.
TEST(MaintNights, ARestoreAfterAKilledNightLeavesNothingToFinish) {
    TempDir dir;
    Game().writeTo(dir);
    killMidPass(dir);
    ASSERT_EQ(zkmaint(dir, {"--restore=1"}).status, 0);
    EXPECT_NE(linesOf(zkmaint(dir, {"--list"}).output).back().substr(0, 11), "the run of ");
    const auto next = zkmaint(dir, {"--keep=5"});
    EXPECT_EQ(next.status, 0);
    EXPECT_EQ(next.error, "");
    EXPECT_EQ(filesOf(dir), afterPasses(1));
}

INSTANTIATE_TEST_SUITE_P(
    MaintNights, AKilledNight,
    testing::ValuesIn(std::vector<KilledNightCase>{
        {"a kept night after it", {"--keep=5"}, kNoon, false, 2, ""},
        {"a plain night after it", {}, kNoon, false, 2, ""},
        {"once a day on the same day",
         {"--once-a-day", "--keep=5"},
         kNoon,
         false,
         1,
         "zkmaint: already ran today at \\d\\d:\\d\\d; the cut-short run is finished now\\.\n"},
        {"once a day on the next day", {"--once-a-day", "--keep=5"}, kNextDay, false, 2, ""},
        {"a slot the game changed since",
         {"--once-a-day"},
         kNoon,
         true,
         1,
         "zkmaint: already ran today at \\d\\d:\\d\\d; the cut-short run is finished now\\.\n"},
    }),
    zk::test::byName);

// A night killed after its last slot, before its record: the next records it, and writes
// nothing.
TEST(MaintNights, ANightKilledBeforeItsRecordIsRecordedByTheNext) {
    TempDir dir;
    Game().writeTo(dir);
    const std::string minute = minuteNow();
    // Paused at the flush of player.dat, the commit's first step (the first flush of a file of
    // that name is the generation's copy).
    const auto killed = zkmaint(dir, {"--keep=5"},
                                RunOptions{.faults = {Fault{"fsync", 2, 0, 1, "/player.dat", 5000}},
                                           .signalWhen = zk::test::asleep,
                                           .signal = SIGKILL});
    ASSERT_EQ(killed.status, 128 + SIGKILL);
    ASSERT_EQ(filesOf(dir), afterPasses(1));
    const auto next = zkmaint(dir, {"--once-a-day"});
    EXPECT_EQ(next.status, 0);
    EXPECT_EQ(next.error,
              "zkmaint: the run of " + minute + " ended before its record; it is recorded now\n");
    EXPECT_EQ(filesOf(dir), afterPasses(1));
}

// A restore killed half-way (player.dat back, zkday.dat not): the next run puts the generation
// back whole before anything else.
TEST(MaintNights, ARestoreKilledHalfWayIsFinishedByTheNextRun) {
    TempDir dir;
    Game().writeTo(dir);
    const Pair original = filesOf(dir);
    ASSERT_EQ(zkmaint(dir, {"--keep=5", "--once-a-day"}).status, 0);
    const auto killed = zkmaint(dir, {"--restore=1"},
                                RunOptions{.faults = {Fault{"pwrite", 1, 0, 1, "/zkday.dat", 5000}},
                                           .signalWhen = zk::test::asleep,
                                           .signal = SIGKILL});
    ASSERT_EQ(killed.status, 128 + SIGKILL);
    ASSERT_EQ(filesOf(dir).player, original.player);
    ASSERT_NE(filesOf(dir).day, original.day);
    EXPECT_EQ(linesOf(zkmaint(dir, {"--list"}).output).back(),
              "the restore of generation 1 did not finish");

    const auto next = zkmaint(dir, {"--once-a-day"});
    EXPECT_EQ(next.status, 0);
    EXPECT_EQ(next.error, "zkmaint: the restore of generation 1 was cut short; it is finished now "
                          "(generation 2 holds the files from before it: zkmaint --restore=2)\n");
    EXPECT_EQ(filesOf(dir), original);
    EXPECT_EQ(zkmaint(dir, {"--once-a-day"}).error, "");
}

class TheSummary : public testing::TestWithParam<std::string> {};

TEST_P(TheSummary, IsDatedNowAndCountsWhatListSaidWithTheWipedByName) {
    const std::string& locale = GetParam();
    TempDir dir;
    Game().writeTo(dir);
    // The words --list gives, counted in its order.
    const auto list = zkmaint(dir, {"--list"});
    const char* words[] = {"free", "unmatched", "refresh", "idle", "wipe", "unchanged"};
    std::string counts;
    for (const char* word : words) {
        int n = 0;
        for (const std::string& line : linesOf(list.output))
            if (line.ends_with(std::string("  ") + word)) ++n;
        if (n == 0) continue;
        counts += (counts.empty() ? "" : ", ") + std::to_string(n) + " " + word;
        if (std::string(word) == "wipe")
            counts += locale == "C" ? " (3 Cael the Quiet?)" : " (3 Cael the Quiet\u00e9)";
    }
    EXPECT_EQ(counts, locale == "C"
                          ? "21 free, 1 refresh, 1 idle, 1 wipe (3 Cael the Quiet?)"
                          : "21 free, 1 refresh, 1 idle, 1 wipe (3 Cael the Quiet\u00e9)");

    struct tm local {};
    const std::time_t now = localNow(kNoon, local);
    const auto result = zkmaint(dir, {"--summary"}, RunOptions{.locale = locale});
    ASSERT_EQ(result.status, 0);
    const auto lines = linesOf(result.output);
    ASSERT_EQ(lines.size(), 3u) << result.output;
    EXPECT_EQ(lines[0], kTitle + "...resetting");
    EXPECT_EQ(lines[1], std::string(21, '.'));
    const std::string& summary = lines[2];
    ASSERT_GT(summary.size(), 20u);
    EXPECT_EQ(summary.substr(19), " zkmaint: " + gameIn(dir) + ": " + counts);
    struct tm shown {};
    ASSERT_NE(::strptime(summary.substr(0, 19).c_str(), "%Y-%m-%d %H:%M:%S", &shown), nullptr);
    shown.tm_isdst = 0;
    EXPECT_LE(std::abs(static_cast<long>(std::difftime(::timegm(&shown), ::timegm(&local)))), 5L)
        << summary << " at " << now;
    // Without options of state, nothing is made beside the two files.
    EXPECT_FALSE(zk::test::exists(dir / "zkmaint.d"));
}

INSTANTIATE_TEST_SUITE_P(MaintNights, TheSummary, testing::Values("C", "C.UTF-8"),
                         [](const auto& info) { return zk::test::caseName(info.param); });

namespace {

struct WaitCase {
    const char* name;
    bool runLock; // the run lock, else a slot's record lock
    bool released;
    int status;
    std::string error;
};

void PrintTo(const WaitCase& c, std::ostream* os) {
    *os << c.name;
}

} // namespace

class AWaitingNight : public testing::TestWithParam<WaitCase> {};

TEST_P(AWaitingNight, WaitsForAnotherRunAndForAPlayersLockThenFailsAsWithout) {
    const WaitCase& c = GetParam();
    TempDir dir;
    Game().writeTo(dir);
    const auto before = zk::test::snapshot(dir.path());
    // Slot 5 of zkday.dat, as a player inside the game would hold it.
    std::optional<HeldLock> lock;
    if (c.runLock)
        lock.emplace(dir / "player.dat");
    else
        lock.emplace(dir / "zkday.dat", F_WRLCK, 4 * 34, 34);
    const auto start = Clock::now();
    RunOptions options;
    if (c.released)
        // Let go once the night waits for it, a second after its start at the earliest: the
        // length of the wait is what is measured.
        options.signalWhen = [&](const zk::test::Process& p) {
            if (!zk::test::asleep(p)) return false;
            std::this_thread::sleep_until(start + std::chrono::milliseconds(1000));
            lock->release();
            return true;
        };
    const auto result = zkmaint(dir, {"--wait=2"}, options);
    const auto took = Clock::now() - start;
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.error, c.error);
    EXPECT_GE(took, std::chrono::milliseconds(c.released ? 900 : 1900));
    EXPECT_LT(took, std::chrono::milliseconds(c.released ? 1900 : 3500));
    if (c.released) {
        EXPECT_EQ(result.output, kTitle + "...resetting\n" + std::string(21, '.') + "\n");
    } else {
        // Nothing was written during the wait, and no slot changed.
        EXPECT_EQ(result.output.find(kTitle), std::string::npos);
        EXPECT_EQ(zk::test::snapshot(dir.path()), before);
    }
}

INSTANTIATE_TEST_SUITE_P(MaintNights, AWaitingNight,
                         testing::ValuesIn(std::vector<WaitCase>{
                             {"a run lock released after a second", true, true, 0, ""},
                             {"a slot lock released after a second", false, true, 0, ""},
                             {"a run lock held throughout", true, false, 70,
                              "zkmaint: player.dat: another zkmaint run holds it\n"},
                             {"a slot lock held throughout", false, false, 70,
                              "zkmaint: zkday.dat: slot 5 is locked by another program\n"},
                         }),
                         zk::test::byName);

namespace {

// The lock a waiting night waits for, by its test's name.
std::string byLock(const testing::TestParamInfo<bool>& info) {
    return info.param ? "AnotherRunsLock" : "APlayersLock";
}

} // namespace

class ABreakSignal : public testing::TestWithParam<bool> {};

TEST_P(ABreakSignal, EndsTheWaitWithNothingChanged) {
    const bool runLock = GetParam();
    TempDir dir;
    Game().writeTo(dir);
    const auto before = zk::test::snapshot(dir.path());
    const HeldLock lock =
        runLock ? HeldLock(dir / "player.dat") : HeldLock(dir / "player.dat", F_WRLCK, 0, 450);
    const auto result =
        zkmaint(dir, {"--wait=30"}, RunOptions{.signalWhen = zk::test::asleep, .signal = SIGTERM});
    EXPECT_EQ(result.status, 128 + SIGTERM);
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(zk::test::snapshot(dir.path()), before);
}

INSTANTIATE_TEST_SUITE_P(MaintNights, ABreakSignal, testing::Bool(), byLock);

namespace {

struct BlockedLineCase {
    const char* name;
    std::vector<std::string> before, args;
    bool roomForTheTranscript; // else the pipe takes nothing
    int status;
    bool changed; // the files are not those before the blocked run
};

void PrintTo(const BlockedLineCase& c, std::ostream* os) {
    *os << c.name;
}

} // namespace

// The line after the screen (the summary, a skipped night's, a restore's) may block on a pipe
// nobody reads: a signal still ends the program, with the status of what was done by then.
class ASignalWhileTheLastLineIsBlocked : public testing::TestWithParam<BlockedLineCase> {};

TEST_P(ASignalWhileTheLastLineIsBlocked, EndsTheProgram) {
    const BlockedLineCase& c = GetParam();
    TempDir dir, plain;
    Game().writeTo(dir);
    Game().writeTo(plain);
    const std::string transcript = zkmaint(plain, {}).output;
    if (!c.before.empty()) {
        ASSERT_EQ(zkmaint(dir, c.before).status, 0);
    }
    const Pair before = filesOf(dir);
    const auto result = zkmaint(
        dir, c.args,
        RunOptions{.fullOutputPipe = true,
                   .outputRoom = c.roomForTheTranscript ? static_cast<int>(transcript.size()) : 0,
                   .signalWhen = zk::test::asleep,
                   .signal = SIGTERM,
                   .timeoutMs = 5000});
    EXPECT_EQ(result.status, c.status);
    // A summary that standard output does not take goes to standard error.
    if (c.args == std::vector<std::string>{"--summary"})
        EXPECT_TRUE(std::regex_match(
            result.error,
            std::regex("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d zkmaint: " + quoted(gameIn(dir)) +
                       ": 21 free, 1 refresh, 1 idle, 1 wipe .*\n")))
            << result.error;
    else
        EXPECT_EQ(result.error, "");
    EXPECT_EQ(filesOf(dir) != before, c.changed);
}

INSTANTIATE_TEST_SUITE_P(
    MaintNights, ASignalWhileTheLastLineIsBlocked,
    testing::ValuesIn(std::vector<BlockedLineCase>{
        {"the summary after a counted night", {}, {"--summary"}, true, 0, true},
        {"a skipped night's line", {"--once-a-day"}, {"--once-a-day"}, false, 128 + SIGTERM, false},
        {"the line of a restore done", {"--keep=1"}, {"--restore"}, false, 0, true},
    }),
    zk::test::byName);

TEST(MaintNights, ASecondRunThatWaitedForTheFirstSeesTheDayDone) {
    TempDir dir;
    Game().writeTo(dir);
    // The first run is paused in its pass by the shim and stopped there, holding the run lock;
    // the second starts meanwhile, and once it waits for the lock the first goes on.
    zk::test::Background first(
        zk::test::kMaintPath,
        zk::test::pausedAt(dir, Fault{"pread", 3, 0, 1, "player.dat", 1500},
                           RunOptions{.env = {{"TZ", kNoon}}, .args = {"--once-a-day"}}));
    ASSERT_TRUE(zk::test::pauseBegins(dir));
    ASSERT_TRUE(first.stop());
    const auto second = zkmaint(dir, {"--once-a-day", "--wait=20"},
                                RunOptions{.signalWhen = first.goesOnOnceAsleep()});
    EXPECT_EQ(first.join().status, 0);
    EXPECT_EQ(second.status, 0);
    EXPECT_TRUE(second.output.starts_with("zkmaint: already ran today at ")) << second.output;
}

class ARestoreWhileTheFilesAreLocked : public testing::TestWithParam<bool> {};

TEST_P(ARestoreWhileTheFilesAreLocked, IsRefused) {
    const bool runLock = GetParam();
    TempDir dir;
    Game().writeTo(dir);
    ASSERT_EQ(zkmaint(dir, {"--keep=2"}).status, 0);
    const auto kept = zk::test::snapshot(dir.path());
    HeldLock lock(dir / "zkday.dat", F_WRLCK, 500, 1); // in slot 15
    std::optional<HeldLock> anotherRun;
    if (runLock) anotherRun.emplace(dir / "player.dat");
    const auto refused = zkmaint(dir, {"--restore"});
    EXPECT_EQ(refused.status, 70);
    EXPECT_EQ(refused.error, runLock
                                 ? "zkmaint: player.dat: another zkmaint run holds it\n"
                                 : "zkmaint: zkday.dat: slot 15 is locked by another program\n");
    EXPECT_EQ(zk::test::snapshot(dir.path()), kept);
}

INSTANTIATE_TEST_SUITE_P(MaintNights, ARestoreWhileTheFilesAreLocked, testing::Bool(), byLock);

// zkday.dat cannot be written: player.dat goes back to what it was.
TEST(MaintNights, ARestoreNeverSplitsThePair) {
    TempDir dir;
    Game().writeTo(dir);
    ASSERT_EQ(zkmaint(dir, {"--keep=2"}).status, 0);
    const Pair now = filesOf(dir);
    const auto failed = zkmaint(dir, {"--restore"},
                                RunOptions{.faults = {Fault{"pwrite", 1, EIO, 1, "zkday.dat"}}});
    EXPECT_EQ(failed.status, 75);
    EXPECT_EQ(failed.error, "zkmaint: zkday.dat: Input/output error\n");
    EXPECT_EQ(filesOf(dir), now);
}

TEST(MaintNights, AGenerationThatCannotBeTakenStopsTheRunBeforeAnySlot) {
    TempDir dir;
    Game().writeTo(dir);
    const Pair before = filesOf(dir);
    const auto result = zkmaint(dir, {"--keep=1"},
                                RunOptions{.faults = {Fault{"write", 1, ENOSPC, 1, "zkmaint.d"}}});
    EXPECT_EQ(result.status, 61);
    EXPECT_EQ(result.output, "\nDisk full in module ZKMAINT  at address 0003:0200\n");
    EXPECT_TRUE(result.error.ends_with("/player.dat: No space left on device\n")) << result.error;
    EXPECT_EQ(filesOf(dir), before);
    EXPECT_TRUE(generationLines(dir).empty());
}

namespace {

struct PlantCase {
    const char* name;
    std::function<void(const TempDir& game, const TempDir& elsewhere)> plant;
    int status;
    std::string error;
};

void PrintTo(const PlantCase& c, std::ostream* os) {
    *os << c.name;
}

} // namespace

class NoLinkInOrAsTheStateDirectory : public testing::TestWithParam<PlantCase> {};

TEST_P(NoLinkInOrAsTheStateDirectory, LeadsARunElsewhere) {
    const PlantCase& c = GetParam();
    if (::geteuid() != 0) GTEST_SKIP() << "the owner case needs root";
    TempDir game, elsewhere;
    Game().writeTo(game);
    ::mkdir((elsewhere / "victim").c_str(), 0755);
    zk::test::writeFile(elsewhere / "victim/player.dat", "keep me");
    c.plant(game, elsewhere);
    const Pair before = filesOf(game);
    const auto outside = zk::test::snapshot(elsewhere.path());
    const auto result = zkmaint(game, {"--keep=1", "--once-a-day"});
    EXPECT_EQ(result.status, c.status);
    EXPECT_TRUE(result.error.ends_with(c.error)) << result.error;
    if (c.status != 0) {
        EXPECT_EQ(filesOf(game), before);
        EXPECT_EQ(result.output.substr(0, 24), "\nPath/File access error ");
    }
    EXPECT_EQ(zk::test::snapshot(elsewhere.path()), outside);
}

INSTANTIATE_TEST_SUITE_P(
    MaintNights, NoLinkInOrAsTheStateDirectory,
    testing::ValuesIn(std::vector<PlantCase>{
        {"zkmaint.d a link to a directory",
         [](const TempDir& g, const TempDir& e) {
             ::symlink(e.path().c_str(), (g / "zkmaint.d").c_str());
         },
         75, "zkmaint: zkmaint.d: a symbolic link, not a directory\n"},
        {"zkmaint.d writable by others",
         [](const TempDir& g, const TempDir&) {
             ::mkdir((g / "zkmaint.d").c_str(), 0755);
             ::chmod((g / "zkmaint.d").c_str(), 0757);
         },
         75, "zkmaint: zkmaint.d: writable by others (chmod o-w zkmaint.d)\n"},
        {"zkmaint.d writable by group",
         [](const TempDir& g, const TempDir&) {
             ::mkdir((g / "zkmaint.d").c_str(), 0755);
             ::chmod((g / "zkmaint.d").c_str(), 0775);
         },
         75, "zkmaint: zkmaint.d: writable by group (chmod g-w zkmaint.d)\n"},
        {"zkmaint.d owned by another user",
         [](const TempDir& g, const TempDir&) {
             ::mkdir((g / "zkmaint.d").c_str(), 0755);
             EXPECT_EQ(::chown((g / "zkmaint.d").c_str(), 65534, 65534), 0);
         },
         75,
         "zkmaint: zkmaint.d: belongs to nobody; this run is user root's (chown root "
         "zkmaint.d)\n"},
        {"a link as the record",
         [](const TempDir& g, const TempDir& e) {
             ::mkdir((g / "zkmaint.d").c_str(), 0755);
             ::symlink((e / "victim").c_str(), (g / "zkmaint.d/finished").c_str());
         },
         75, "zkmaint: zkmaint.d/finished: not a regular file\n"},
        {"half-made work that links elsewhere",
         [](const TempDir& g, const TempDir& e) {
             ::mkdir((g / "zkmaint.d").c_str(), 0755);
             for (const char* name :
                  {".new-running", ".new-2000-01-01_000000", ".old-1_2000-01-01_000000", "running"})
                 ::symlink((e / "victim").c_str(), (g / "zkmaint.d/" + name).c_str());
         },
         0, ""},
    }),
    zk::test::byName);

class NightCommandLine : public testing::TestWithParam<zk::test::CommandCase> {};

TEST_P(NightCommandLine, RefusesWhatDoesNotGoTogetherWithoutTouchingTheGame) {
    TempDir dir;
    Game().writeTo(dir);
    zk::test::expectAnswer(zk::test::kMaintPath, dir, GetParam(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, NightCommandLine,
    testing::Values(
        zk::test::CommandCase{"ListWithKeep", {"--list", "--keep=1"}, {}, 64, false, true},
        zk::test::CommandCase{"ListWithWait", {"--wait=5", "--list"}, {}, 64, false, true},
        zk::test::CommandCase{"RestoreWithKeep", {"--restore", "--keep=1"}, {}, 64, false, true},
        zk::test::CommandCase{
            "RestoreWithSummary", {"--summary", "--restore=2"}, {}, 64, true, true},
        zk::test::CommandCase{
            "RestoreOnceADay", {"--restore", "--once-a-day"}, {}, 64, false, true},
        zk::test::CommandCase{"KeepNone", {"--keep=0"}, {}, 64, false, true},
        zk::test::CommandCase{"KeepTooMany", {"--keep=100"}, {}, 64, false, true},
        zk::test::CommandCase{"KeepWord", {"--keep=five"}, {}, 64, false, true},
        zk::test::CommandCase{"KeepSigned", {"--keep=+5"}, {}, 64, false, true},
        zk::test::CommandCase{"KeepWithoutNumber", {"--keep"}, {}, 64, false, true},
        zk::test::CommandCase{"WaitTooLong", {"--wait=86401"}, {}, 64, false, true},
        zk::test::CommandCase{"WaitNegative", {"--wait=-1"}, {}, 64, false, true},
        zk::test::CommandCase{"RestoreZero", {"--restore=0"}, {}, 64, false, true},
        zk::test::CommandCase{"KeepWeeklyWithoutKeep", {"--keep-weekly=2"}, {}, 64, false, true},
        zk::test::CommandCase{
            "KeepWeeklyZero", {"--keep=1", "--keep-weekly=0"}, {}, 64, false, true},
        zk::test::CommandCase{
            "KeepWeekly53", {"--keep=1", "--keep-weekly=53"}, {}, 64, false, true},
        zk::test::CommandCase{"RestoreEmpty", {"--restore="}, {}, 64, false, true},
        zk::test::CommandCase{"OnceADayTakesNoValue", {"--once-a-day=1"}, {}, 64, false, true},
        // No generation kept yet: told before any file is touched.
        zk::test::CommandCase{
            "RestoreWithNoGeneration", {"--restore", "--wait=3"}, {}, 64, false, true}),
    [](const auto& info) { return info.param.name; });

TEST(NightCommandLine, NamesTheValueItRefuses) {
    TempDir dir;
    const auto result = zkmaint(dir, {"--keep=100"});
    EXPECT_EQ(result.error,
              "zkmaint: '--keep' takes a number from 1 to 99, not '100'; usage: zkmaint [-C DIR] "
              "[--list | --restore[=K] | [--keep=N [--keep-weekly=W]] [--once-a-day] [--summary]] "
              "[--wait=SECONDS]\n");
    EXPECT_EQ(zkmaint(dir, {"--keep"}).error.substr(0, 40),
              "zkmaint: option '--keep' needs a number;");
}

// Generations are ordered by when they were taken, never by the clock: nights whose local time
// goes back (NTP, a bad RTC, the repeated DST hour) keep the newest by taking, and a failure
// names the generation that holds the files from before it.
TEST(MaintNights, AClockSetBackNeitherReordersGenerationsNorRemovesTheOneJustTaken) {
    TempDir dir;
    Game().writeTo(dir);
    std::vector<Pair> before;
    // Each night's local time is hours earlier than the night before's.
    for (const char* zone : {"ZKT-14", "ZKT+0", "ZKT+10"}) {
        before.push_back(filesOf(dir));
        const auto night = zkmaint(dir, {"--keep=2"}, RunOptions{.env = {{"TZ", zone}}});
        ASSERT_EQ(night.status, 0) << zone << night.error;
    }
    ASSERT_EQ(generationLines(dir).size(), 2u);
    const Pair afterNights = filesOf(dir);
    ASSERT_EQ(zkmaint(dir, {"--restore=2"}).status, 0);
    EXPECT_EQ(filesOf(dir), before[1]);
    ASSERT_EQ(zkmaint(dir, {"--restore=4"}).status, 0); // the restore undone
    EXPECT_EQ(filesOf(dir), afterNights);

    // Slot 3's day record fails to be written, later again on the clock: slots 1 and 2 changed.
    Game().writeTo(dir);
    const Pair beforeFailed = filesOf(dir);
    const auto failed = zkmaint(
        dir, {"--keep=2"},
        RunOptions{.faults = {Fault{"pwrite", 3, EIO, 1, "zkday.dat"}}, .env = {{"TZ", "ZKT+12"}}});
    EXPECT_EQ(failed.status, 75);
    EXPECT_EQ(failed.error, "zkmaint: zkday.dat: Input/output error\n"
                            "zkmaint: generation 6 holds the files from before this run "
                            "(zkmaint --restore=6)\n");
    ASSERT_EQ(zkmaint(dir, {"--restore=6"}).status, 0);
    EXPECT_EQ(filesOf(dir), beforeFailed);
}

// Nothing planted in zkmaint.d is trusted: a FIFO, a device, a link or a directory where the
// state directory, the record, a temporary name or a generation's file should be is never
// waited on, never followed out of it, and is named; the data files are a game's or get no
// generation.
enum class Planted { Fifo, Device, Link, Directory, Sparse };
struct PlantedCase {
    const char* name;
    std::string where; // in the game directory; GEN is the name of generation 1
    Planted what;
    std::vector<std::string> args;
    int status;
    std::string error; // the end of standard error
};
void PrintTo(const PlantedCase& c, std::ostream* os) {
    *os << c.name;
}
class PlantedInTheState : public testing::TestWithParam<PlantedCase> {};

TEST_P(PlantedInTheState, IsNeverWaitedOnOrFollowedAndIsNamed) {
    const PlantedCase& c = GetParam();
    if ((c.what == Planted::Device) && ::geteuid() != 0) GTEST_SKIP() << "a device needs root";
    TempDir dir, outside;
    Game().writeTo(dir);
    // A first night leaves a generation and a record.
    ASSERT_EQ(
        zkmaint(dir, {"--keep=3", "--once-a-day"}, RunOptions{.env = {{"TZ", kNextDay}}}).status,
        0);
    std::string generation;
    for (const auto& [name, bytes] : zk::test::snapshot(dir / "zkmaint.d"))
        if (name.find('_') != std::string::npos && name.find('/') == std::string::npos)
            generation = name;
    ASSERT_FALSE(generation.empty());
    std::string where = c.where;
    if (const auto at = where.find("GEN"); at != std::string::npos)
        where.replace(at, 3, generation);
    const std::string path = dir / where;
    std::filesystem::remove_all(path);
    zk::test::writeFile(outside / "victim", "keep me");
    switch (c.what) {
    case Planted::Fifo:
        ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
        break;
    case Planted::Device:
        ASSERT_EQ(::mknod(path.c_str(), S_IFCHR | 0644, ::makedev(1, 3)), 0); // as /dev/null
        break;
    case Planted::Link:
        ASSERT_EQ(::symlink((outside / "victim").c_str(), path.c_str()), 0);
        break;
    case Planted::Directory:
        ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
        break;
    case Planted::Sparse: {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_EQ(::ftruncate(fd, 2 << 20), 0) << path;
        ::close(fd);
        break;
    }
    }
    const auto game = zk::test::snapshot(dir.path());
    const auto victim = zk::test::snapshot(outside.path());
    const auto r = zkmaint(dir, c.args, RunOptions{.timeoutMs = 5000});
    EXPECT_EQ(r.status, c.status) << r.error;
    EXPECT_TRUE(r.error.ends_with(c.error)) << r.error;
    if (c.status != 0 && c.args != std::vector<std::string>{"--list"}) {
        EXPECT_EQ(zk::test::snapshot(dir.path()), game) << "nothing changed";
    }
    EXPECT_EQ(zk::test::snapshot(outside.path()), victim) << "nothing outside touched";
}

INSTANTIATE_TEST_SUITE_P(
    Places, PlantedInTheState,
    testing::ValuesIn(std::vector<PlantedCase>{
        {"StateDirAsFifoForAKeptNight",
         "zkmaint.d",
         Planted::Fifo,
         {"--keep=3"},
         75,
         "zkmaint: zkmaint.d: not a directory\n"},
        {"StateDirAsLinkForARestore",
         "zkmaint.d",
         Planted::Link,
         {"--restore"},
         75,
         "zkmaint: zkmaint.d: a symbolic link, not a directory\n"},
        {"StateDirAsFifoForAList",
         "zkmaint.d",
         Planted::Fifo,
         {"--list"},
         75,
         "zkmaint: zkmaint.d: not a directory\n"},
        {"StateDirAsFifoForAPlainNight", "zkmaint.d", Planted::Fifo, {}, 0, ""},
        {"RecordAsFifoOnceADay",
         "zkmaint.d/finished",
         Planted::Fifo,
         {"--once-a-day"},
         75,
         "zkmaint: zkmaint.d/finished: not a regular file\n"},
        {"RecordAsDeviceForAKeptNight",
         "zkmaint.d/finished",
         Planted::Device,
         {"--keep=3"},
         75,
         "zkmaint: zkmaint.d/finished: not a regular file\n"},
        {"RecordAsLinkForARestore",
         "zkmaint.d/finished",
         Planted::Link,
         {"--restore"},
         75,
         "zkmaint: zkmaint.d/finished: not a regular file\n"},
        {"RecordAsDirectoryOnceADay",
         "zkmaint.d/finished",
         Planted::Directory,
         {"--once-a-day", "--keep=3"},
         75,
         "zkmaint: zkmaint.d/finished: not a regular file\n"},
        {"RecordAsFifoForAList", "zkmaint.d/finished", Planted::Fifo, {"--list"}, 0, ""},
        {"TemporaryRecordAsFifo",
         "zkmaint.d/.new-finished",
         Planted::Fifo,
         {"--once-a-day"},
         75,
         "zkmaint: zkmaint.d/.new-finished: not a regular file\n"},
        {"TemporaryGenerationAsFifo",
         "zkmaint.d/.new-9_2000-01-01_000000",
         Planted::Fifo,
         {"--keep=3"},
         0,
         ""},
        {"GenerationFileAsFifoForARestore",
         "zkmaint.d/GEN/player.dat",
         Planted::Fifo,
         {"--restore"},
         75,
         "/player.dat: not a regular file\n"},
        {"GenerationFileAsDeviceForARestore",
         "zkmaint.d/GEN/zkday.dat",
         Planted::Device,
         {"--restore"},
         75,
         "/zkday.dat: not a regular file\n"},
        {"GenerationFileAsLinkForARestore",
         "zkmaint.d/GEN/zkday.dat",
         Planted::Link,
         {"--restore"},
         75,
         "/zkday.dat: not a regular file\n"},
        {"GenerationFileAsFifoForAKeptNight",
         "zkmaint.d/GEN/player.dat",
         Planted::Fifo,
         {"--keep=3"},
         0,
         ""},
        {"GenerationAsFifoIsNoGeneration",
         "zkmaint.d/GEN",
         Planted::Fifo,
         {"--restore"},
         64,
         "zkmaint: no generation that a night took (zkmaint --list shows them)\n"},
        {"SparsePlayerFileForAKeptNight",
         "player.dat",
         Planted::Sparse,
         {"--keep=3"},
         75,
         "zkmaint: player.dat: 2097152 bytes, larger than a game's file; no generation kept\n"},
        {"DeviceAsDayFileForAKeptNight",
         "zkday.dat",
         Planted::Device,
         {"--keep=3"},
         75,
         "zkmaint: zkday.dat: not a regular file\n"},
        {"SparsePlayerFileForARestore",
         "player.dat",
         Planted::Sparse,
         {"--restore"},
         75,
         "zkmaint: player.dat: 2097152 bytes, larger than a game's file; no generation kept\n"},
    }),
    [](const testing::TestParamInfo<PlantedCase>& info) { return std::string(info.param.name); });

// A break signal while a generation is copied (a 1 MiB file, its reads slowed) ends the run at
// once, with no generation counted and nothing changed.
TEST(MaintNights, ASignalWhileAGenerationIsCopiedEndsTheRunAtOnce) {
    TempDir dir;
    zk::test::writeFile(dir / "player.dat", std::string(1 << 20, 'x'));
    zk::test::writeFile(dir / "zkday.dat", "");
    const auto before = zk::test::snapshot(dir.path());
    const auto start = Clock::now();
    const auto r =
        zkmaint(dir, {"--keep=2"},
                zk::test::pausedAt(dir, Fault{"pread", 2, 0, 30, "player.dat", 300},
                                   RunOptions{.env = {{"TZ", kNoon}},
                                              .signalWhen = zk::test::fileAppears(dir / "paused"),
                                              .signal = SIGTERM}));
    EXPECT_EQ(r.status, 128 + SIGTERM);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(3000)) << "not at once";
    ::unlink((dir / "paused").c_str());
    auto after = zk::test::snapshot(dir.path());
    std::erase_if(after, [](const auto& e) { return e.first == "zkmaint.d"; });
    EXPECT_EQ(after, before);
    EXPECT_TRUE(generationLines(dir).empty());
}

// Root never locks the game out: what a run as root (a sysop's sudo) creates in the game user's
// directory is that user's, group-writable where the directory is, and that user's next nights
// run.
TEST(MaintNights, ARunAsRootLeavesEveryNewFileToTheGamesUser) {
    if (::geteuid() != 0 || !zk::test::permissionsApply()) GTEST_SKIP() << "needs root";
    TempDir base;
    const std::string game = base / "game";
    ASSERT_NO_FATAL_FAILURE(zk::test::makeGameDirectoryOfNobody(game));
    ASSERT_EQ(::chmod(base.path().c_str(), 0755), 0);
    const auto asRoot = zk::test::run(
        zk::test::kMaintPath, RunOptions{.dir = game, .args = {"--keep=2", "--once-a-day"}});
    ASSERT_EQ(asRoot.status, 0) << asRoot.error;
    for (const auto& [name, bytes] : zk::test::snapshot(game)) {
        struct stat st {};
        ASSERT_EQ(::lstat((game + "/" + name).c_str(), &st), 0) << name;
        EXPECT_EQ(st.st_uid, 65534u) << name;
        EXPECT_EQ(st.st_gid, 65534u) << name;
        if (name == "player.dat" || name == "zkday.dat") {
            EXPECT_EQ(st.st_mode & 0777, 0664u) << name;
        }
        if (name == "zkmaint.d") {
            EXPECT_EQ(st.st_mode & 0777, 0755u) << name;
        }
    }
    const auto asTheGame = zk::test::run(
        zk::test::kMaintPath,
        RunOptions{.dir = game, .asNobody = true, .args = {"--keep=2"}, .locale = "C"});
    EXPECT_EQ(asTheGame.status, 0) << asTheGame.error;
    EXPECT_EQ(asTheGame.error, "");

    // A zkmaint.d that an earlier version left to root: named, with what to do.
    ASSERT_EQ(::chown((game + "/zkmaint.d").c_str(), 0, 0), 0);
    const auto refused = zk::test::run(
        zk::test::kMaintPath, RunOptions{.dir = game, .asNobody = true, .args = {"--keep=2"}});
    EXPECT_EQ(refused.status, 75);
    EXPECT_EQ(refused.error, "zkmaint: zkmaint.d: belongs to root; this run is user nobody's "
                             "(chown nobody zkmaint.d)\n");
}

namespace {

const std::string kCounts = "21 free, 1 refresh, 1 idle, 1 wipe \\(3 Cael the Quiet\\?\\)";

RunOptions plainGame(const TempDir& d) {
    Game().writeTo(d);
    return RunOptions{};
}

struct SummaryCase {
    const char* name;
    std::function<RunOptions(const TempDir&)> setUp; // before the run with --summary
    std::vector<std::string> args;
    int status;
    std::string summary; // the last line, after its date and time
};

void PrintTo(const SummaryCase& c, std::ostream* os) {
    *os << c.name;
}

} // namespace

// Every night given --summary ends with one dated line, whatever its end.
class TheSummaryOfANight : public testing::TestWithParam<SummaryCase> {};

TEST_P(TheSummaryOfANight, TellsEveryKindOfEnd) {
    const SummaryCase& c = GetParam();
    TempDir dir;
    RunOptions options = c.setUp(dir);
    std::vector<std::string> args = c.args;
    std::optional<HeldLock> held;
    if (std::erase(args, "--held") != 0) held.emplace(dir / "player.dat");
    // Held until the night waits for it, then let go.
    std::optional<HeldLock> released;
    if (std::erase(args, "--run") != 0) released.emplace(dir / "player.dat");
    if (std::erase(args, "--player") != 0) released.emplace(dir / "zkday.dat", F_WRLCK, 0, 34);
    if (released)
        options.signalWhen = [&](const zk::test::Process& p) {
            if (zk::test::asleep(p)) released->release();
            return false;
        };
    args.push_back("--summary");
    const auto r = zkmaint(dir, args, options);
    EXPECT_EQ(r.status, c.status) << r.error;
    const auto lines = linesOf(r.output);
    ASSERT_FALSE(lines.empty()) << r.output;
    // "zkmaint: " and the game directory, then what the case says.
    EXPECT_TRUE(matches(lines.back(), kStamp + " zkmaint: " + quoted(gameIn(dir)) + ": " +
                                          c.summary.substr(std::string("zkmaint: ").size())))
        << lines.back();
}

INSTANTIATE_TEST_SUITE_P(
    MaintNights, TheSummaryOfANight,
    testing::ValuesIn(std::vector<SummaryCase>{
        {"finished", plainGame, {}, 0, "zkmaint: " + kCounts},
        {"a new game",
         [](const TempDir&) { return RunOptions{}; },
         {},
         0,
         "zkmaint: 24 idle; new game: player.dat and zkday.dat created"},
        {"one file created",
         [](const TempDir& d) {
             zk::test::writeFile(d / "player.dat", "");
             return RunOptions{};
         },
         {},
         0,
         "zkmaint: 24 idle; zkday.dat created"},
        {"skipped",
         [](const TempDir& d) {
             Game().writeTo(d);
             EXPECT_EQ(zkmaint(d, {"--once-a-day"}).status, 0);
             return RunOptions{};
         },
         {"--once-a-day"},
         0,
         "zkmaint: skipped, already ran today at \\d\\d:\\d\\d"},
        {"failed at slot 3 after a generation",
         [](const TempDir& d) {
             Game().writeTo(d);
             return RunOptions{.faults = {Fault{"pwrite", 3, EIO, 1, "zkday.dat"}}};
         },
         {"--keep=2"},
         75,
         "zkmaint: failed: zkday.dat: Input/output error; slots 1 to 2 changed; generation 1 "
         "holds the files from before \\(zkmaint --restore=1\\)"},
        {"failed at the first write after a generation",
         [](const TempDir& d) {
             Game().writeTo(d);
             return RunOptions{.faults = {Fault{"pwrite", 1, ENOSPC, 1, "/player.dat"}}};
         },
         {"--keep=2"},
         61,
         "zkmaint: failed: player.dat: No space left on device; nothing changed"},
        {"gave up waiting",
         [](const TempDir& d) {
             Game().writeTo(d);
             return RunOptions{};
         },
         {"--wait=1", "--held"},
         70,
         "zkmaint: failed: player.dat: another zkmaint run holds it; nothing changed; not "
         "counted, after waiting 1 s"},
        {"failed at the first write",
         [](const TempDir& d) {
             Game().writeTo(d);
             return RunOptions{.faults = {Fault{"pwrite", 1, ENOSPC, 1, "player.dat"}}};
         },
         {},
         61,
         "zkmaint: failed: player.dat: No space left on device; nothing changed"},
        {"failed after one slot",
         [](const TempDir& d) {
             Game().writeTo(d);
             return RunOptions{.faults = {Fault{"pwrite", 2, EIO, 1, "zkday.dat"}}};
         },
         {},
         75,
         "zkmaint: failed: zkday.dat: Input/output error; slot 1 changed"},
        {"ended by a signal",
         [](const TempDir& d) {
             Game().writeTo(d);
             return RunOptions{.faults = {Fault{"pwrite", 2, 0, 1, "zkday.dat", 5000}},
                               .signalWhen = zk::test::asleep,
                               .signal = SIGTERM};
         },
         {},
         143,
         "zkmaint: failed: ended by signal 15; slots 1 to 2 changed"},
        {"another run's lock",
         [](const TempDir& d) {
             Game().writeTo(d);
             return RunOptions{};
         },
         {"--held"},
         70,
         "zkmaint: failed: player.dat: another zkmaint run holds it; nothing changed"},
        {"waited for another run",
         [](const TempDir& d) {
             Game().writeTo(d);
             return RunOptions{};
         },
         {"--wait=10", "--run"},
         0,
         "zkmaint: " + kCounts + ", after waiting \\d+ s for another run"},
        {"waited for a player",
         [](const TempDir& d) {
             Game().writeTo(d);
             return RunOptions{};
         },
         {"--wait=10", "--player"},
         0,
         "zkmaint: " + kCounts + ", after waiting \\d+ s for a player"},
        {"after an unfinished run",
         [](const TempDir& d) {
             Game().writeTo(d);
             EXPECT_EQ(zkmaint(d, {"--keep=3"},
                               RunOptions{.faults = {Fault{"pwrite", 2, 0, 1, "zkday.dat", 5000}},
                                          .signalWhen = zk::test::asleep,
                                          .signal = SIGKILL})
                           .status,
                       128 + SIGKILL);
             return RunOptions{};
         },
         {"--keep=3"},
         0,
         "zkmaint: 22 free, 2 idle; the run of \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d was cut short "
         "after slot 1 and is finished now"},
    }),
    zk::test::byName);

// Several games share one log: each line names its game directory, made absolute without
// resolving links, and a bad command line that holds --summary writes its line too.
TEST(MaintNights, TwoGamesAndABadCommandLineWriteWholeLinesToOneLog) {
    TempDir base;
    for (const char* name : {"a", "real-b"}) {
        ASSERT_EQ(::mkdir((base / name).c_str(), 0755), 0);
        Game().writeTo(base / name);
    }
    ASSERT_EQ(::symlink("real-b", (base / "b").c_str()), 0);
    const std::string log = base / "night.log";
    const auto night = [&](std::vector<std::string> args) {
        return zkmaint(base, std::move(args),
                       RunOptions{.env = {{"TZ", kNoon}}, .outputTo = log, .appendOutput = true});
    };
    EXPECT_EQ(night({"-C", "a", "--summary"}).status, 0);
    EXPECT_EQ(night({"--summary", "--directory=./b/../b"}).status, 0);
    EXPECT_EQ(night({"-C", "missing", "--summary"}).status, 64);
    EXPECT_EQ(night({"--summary", "--bogus"}).status, 64);
    EXPECT_EQ(night({"--bogus"}).status, 64); // without --summary: no line

    std::vector<std::string> dated;
    for (const std::string& line : linesOf(zk::test::readFile(log)))
        if (std::regex_search(line, std::regex("^" + kStamp + " ")))
            dated.push_back(line.substr(20));
    const std::string where = gameIn(base);
    EXPECT_EQ(dated, (std::vector<std::string>{
                         "zkmaint: " + where +
                             "/a: 21 free, 1 refresh, 1 idle, 1 wipe (3 Cael the "
                             "Quiet?)",
                         "zkmaint: " + where +
                             "/b: 21 free, 1 refresh, 1 idle, 1 wipe (3 Cael the "
                             "Quiet?)",
                         "zkmaint: " + where +
                             ": failed: cannot work in missing: No such file or directory",
                         "zkmaint: " + where +
                             ": failed: bad command line: unknown option "
                             "'--bogus'",
                     }));
}

namespace {

struct WeeklyCase {
    const char* name;
    std::string weeks;             // --keep-weekly's value
    std::vector<std::string> kept; // the --list lines of the generations that stay
};

void PrintTo(const WeeklyCase& c, std::ostream* os) {
    *os << c.name;
}

} // namespace

// --keep-weekly over faked weeks: generations named for the nights of four weeks of November
// (one a restore took, first in its week), then tonight's --keep=2 night. The two newest stay,
// and the first that a night took in each of the newest weeks; a restore's is never weekly.
class KeepWeekly : public testing::TestWithParam<WeeklyCase> {};

TEST_P(KeepWeekly, KeepsTheFirstOfEachOfTheNewestWeeks) {
    const WeeklyCase& c = GetParam();
    TempDir dir;
    Game().writeTo(dir);
    ASSERT_EQ(::mkdir((dir / "zkmaint.d").c_str(), 0755), 0);
    for (const char* name : {"1_2026-11-03_040500", "2_2026-11-05_040500",
                             "3_2026-11-09_120000_before-restore", "4_2026-11-10_040500",
                             "5_2026-11-17_040500", "6_2026-11-18_040500", "7_2026-11-24_040500"}) {
        const std::string g = dir / ("zkmaint.d/" + std::string(name));
        ASSERT_EQ(::mkdir(g.c_str(), 0755), 0);
        Game().writeTo(g);
    }
    const auto night = zkmaint(dir, {"--keep=2", "--keep-weekly=" + c.weeks});
    ASSERT_EQ(night.status, 0) << night.error;
    EXPECT_EQ(night.error, "");
    std::vector<std::string> kept;
    for (const std::string& line : generationLines(dir))
        kept.push_back(line.substr(0, 10) == "generation" && line.starts_with("generation 8")
                           ? "generation 8"
                           : line);
    EXPECT_EQ(kept, c.kept);
    // The next night keeps them too: weekly generations are kept, not counted as the newest.
    ASSERT_EQ(zkmaint(dir, {"--keep=2", "--keep-weekly=" + c.weeks}).status, 0);
    EXPECT_EQ(generationLines(dir).size(), c.kept.size() + 1 - (c.weeks == "1" ? 1 : 0));
}

INSTANTIATE_TEST_SUITE_P(
    MaintNights, KeepWeekly,
    testing::ValuesIn(std::vector<WeeklyCase>{
        {"one week", "1", {"generation 8", "generation 7  2026-11-24 04:05:00"}},
        {"four weeks",
         "4",
         {"generation 8", "generation 7  2026-11-24 04:05:00",
          "generation 5  2026-11-17 04:05:00  weekly",
          "generation 4  2026-11-10 04:05:00  weekly"}},
    }),
    zk::test::byName);

namespace {

// The lines zkmaint writes about itself ("zkmaint: ..."), with or without a priority before.
std::vector<std::string> ownLines(const std::string& text) {
    std::vector<std::string> out;
    for (const std::string& line : linesOf(text))
        if (line.find("zkmaint: ") != std::string::npos) out.push_back(line);
    return out;
}

struct JournalCase {
    const char* name;
    bool game; // a game, or an empty directory (a new game)
    std::vector<Fault> faults;
    std::vector<std::string> lines; // zkmaint's own lines in the journal, as patterns
};

void PrintTo(const JournalCase& c, std::ostream* os) {
    *os << c.name;
}

} // namespace

// In the journal (standard output and error are the socket JOURNAL_STREAM names, as systemd
// makes them) every line zkmaint writes of itself starts with its syslog priority: <3> for a
// cause line and a failed night's summary, <4> for a warning, <6> else. The same run on pipes
// writes no prefix.
class TheJournal : public testing::TestWithParam<JournalCase> {};

TEST_P(TheJournal, GetsEachLinesPriorityAndAPipeNone) {
    const JournalCase& c = GetParam();
    zk::test::JournalSocket socket;
    const auto setUp = [&](const TempDir& dir) {
        if (c.game) Game().writeTo(dir);
    };
    TempDir journalled, piped;
    setUp(journalled);
    setUp(piped);
    const std::vector<std::pair<std::string, std::string>> env = {
        {"TZ", kNoon}, {"JOURNAL_STREAM", socket.stream()}};
    const auto inJournal =
        zkmaint(journalled, {"--keep=2", "--summary"},
                RunOptions{.faults = c.faults,
                           .env = env,
                           .handedDown = {{socket.program(), 1}, {socket.program(), 2}}});
    const std::string journal = socket.readAll();
    const auto lines = ownLines(journal);
    ASSERT_EQ(lines.size(), c.lines.size()) << journal;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string want =
            zk::test::expanded(c.lines[i], {{'@', quoted(gameIn(journalled))}});
        EXPECT_TRUE(matches(lines[i], want)) << lines[i] << "\n" << want;
    }

    const auto onPipes =
        zkmaint(piped, {"--keep=2", "--summary"}, RunOptions{.faults = c.faults, .env = env});
    EXPECT_EQ(onPipes.status, inJournal.status);
    const auto plain = ownLines(onPipes.output + onPipes.error);
    ASSERT_EQ(plain.size(), c.lines.size()) << onPipes.output << onPipes.error;
    for (const std::string& line : plain) EXPECT_NE(line[0], '<') << line;
}

INSTANTIATE_TEST_SUITE_P(
    MaintNights, TheJournal,
    testing::ValuesIn(std::vector<JournalCase>{
        {"a finished night", true, {}, {"<6>" + kStamp + " zkmaint: @: 21 free, .*"}},
        {"a new game",
         false,
         {},
         {"<4>zkmaint: no player.dat or zkday.dat in @; a new game was started there",
          "<6>" + kStamp + " zkmaint: @: 24 idle; new game: .*"}},
        {"a failed night",
         true,
         {Fault{"pwrite", 1, ENOSPC, 1, "/player.dat"}},
         {"<3>zkmaint: player.dat: No space left on device",
          "<3>" + kStamp +
              " zkmaint: @: failed: player.dat: No space left on device; nothing "
              "changed"}},
    }),
    zk::test::byName);

namespace {

struct RestoreFaultCase {
    const char* name;
    Fault fault;
    int status;
};

void PrintTo(const RestoreFaultCase& c, std::ostream* os) {
    *os << c.name;
}

} // namespace

// A restore puts back exactly generation K or nothing: whichever write, cut or flush of either
// file fails, both files are put back on the descriptors still open; once both are flushed
// the restore is done, whatever closing them says.
class ARestoreUnderAnyOneFault : public testing::TestWithParam<RestoreFaultCase> {};

TEST_P(ARestoreUnderAnyOneFault, LeavesThePairWhole) {
    const RestoreFaultCase& c = GetParam();
    TempDir base;
    const std::string game = base / "game";
    ASSERT_EQ(::mkdir(game.c_str(), 0755), 0);
    Game().writeTo(game);
    auto withArgs = [&](std::vector<std::string> args, std::vector<Fault> faults = {}) {
        return zk::test::maint(game, std::move(args),
                               RunOptions{.faults = std::move(faults), .env = {{"TZ", kNoon}}});
    };
    ASSERT_EQ(withArgs({"--keep=3"}).status, 0);
    const Pair generation2 = filesIn(game);
    ASSERT_EQ(withArgs({"--keep=3"}).status, 0);
    const Pair now = filesIn(game);
    const auto r = withArgs({"--restore=2"}, {c.fault});
    EXPECT_EQ(r.status, c.status) << r.error;
    EXPECT_EQ(filesIn(game), c.status == 0 ? generation2 : now);
}

INSTANTIATE_TEST_SUITE_P(
    MaintNights, ARestoreUnderAnyOneFault,
    testing::ValuesIn(std::vector<RestoreFaultCase>{
        {"the first write of player.dat", Fault{"pwrite", 1, EIO, 1, "/player.dat"}, 75},
        {"the write of zkday.dat", Fault{"pwrite", 1, ENOSPC, 1, "/zkday.dat"}, 61},
        {"the flush of player.dat", Fault{"fsync", 1, EIO, 1, "game/player.dat"}, 75},
        {"the flush of zkday.dat", Fault{"fsync", 1, EIO, 1, "game/zkday.dat"}, 75},
        {"closing player.dat once both are back", Fault{"close", 1, EIO, 1, "game/player.dat"}, 0},
    }),
    zk::test::byName);

// --list marks a restore's own generation, names what is no generation, and the run that did
// not finish.
TEST(MaintNights, TheListMarksARestoresGenerationAndAnUnfinishedRun) {
    TempDir dir;
    Game().writeTo(dir);
    ASSERT_EQ(zkmaint(dir, {"--keep=5"}).status, 0);
    ASSERT_EQ(zkmaint(dir, {"--restore"}).status, 0);
    ASSERT_EQ(::mkdir((dir / "zkmaint.d/1234567890_2026-01-01_000000").c_str(), 0755), 0);
    ASSERT_EQ(zkmaint(dir, {"--keep=5"},
                      RunOptions{.faults = {Fault{"pwrite", 2, 0, 1, "zkday.dat", 5000}},
                                 .signalWhen = zk::test::asleep,
                                 .signal = SIGKILL})
                  .status,
              128 + SIGKILL);
    std::vector<std::string> tail;
    for (const std::string& line : linesOf(zkmaint(dir, {"--list"}).output))
        if (!line.starts_with(" ") && !line.starts_with("Slot")) tail.push_back(line);
    ASSERT_EQ(tail.size(), 5u);
    EXPECT_TRUE(matches(tail[0], "generation 3  " + kStamp)) << tail[0];
    EXPECT_TRUE(matches(tail[1], "generation 2  " + kStamp + "  before a restore")) << tail[1];
    EXPECT_TRUE(matches(tail[2], "generation 1  " + kStamp)) << tail[2];
    EXPECT_EQ(tail[3], "not a generation: zkmaint.d/1234567890_2026-01-01_000000 (its number "
                       "has more than nine digits)");
    EXPECT_TRUE(matches(tail[4], "the run of \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d did not finish"))
        << tail[4];
}

// A --keep night flushes what its promise needs and no more: the generation's two files, its
// directory, zkmaint.d after the generation's rename, the two data files, the record, and
// zkmaint.d after the record's rename; removing an old generation adds one.
TEST(MaintNights, AKeptNightMakesEightFlushes) {
    if (!zk::test::exists("/usr/bin/strace")) GTEST_SKIP() << "needs strace";
    TempDir dir;
    Game().writeTo(dir);
    const auto flushes = [&](const std::string& keep) {
        const std::string log = dir / "strace.log";
        const auto r = zk::test::run(
            "/usr/bin/strace",
            RunOptions{.dir = dir.path(),
                       .args = {"-f", "-o", log, "-e", "trace=fsync", zk::test::kMaintPath, keep}});
        EXPECT_EQ(r.status, 0) << r.error;
        int n = 0;
        for (const std::string& line : linesOf(zk::test::readFile(log)))
            if (line.find("fsync(") != std::string::npos) ++n;
        ::unlink(log.c_str());
        return n;
    };
    EXPECT_EQ(flushes("--keep=2"), 8);
    EXPECT_EQ(flushes("--keep=2"), 8);
    EXPECT_EQ(flushes("--keep=2"), 9); // the oldest goes
}

// A generation that is removed is renamed first: a removal cut short never leaves a named
// generation that is not whole, and the next run removes what it left.
TEST(MaintNights, PruningRenamesAGenerationBeforeItsFilesGo) {
    if (!zk::test::exists("/usr/bin/strace")) GTEST_SKIP() << "needs strace";
    TempDir dir;
    Game().writeTo(dir);
    ASSERT_EQ(zkmaint(dir, {"--keep=1"}).status, 0);
    // The first unlinkat of the next run's pruning (a file inside the old generation) fails.
    const auto r = zk::test::run(
        "/usr/bin/strace",
        RunOptions{.dir = dir.path(),
                   .args = {"-f", "-o", "/dev/null", "-e", "trace=unlinkat", "-e",
                            "inject=unlinkat:error=EIO:when=3", zk::test::kMaintPath, "--keep=1"}});
    EXPECT_EQ(r.status, 0) << r.error;
    EXPECT_NE(r.error.find("Input/output error"), std::string::npos) << r.error;
    ASSERT_EQ(generationLines(dir).size(), 1u);
    bool leftover = false;
    for (const auto& [name, bytes] : zk::test::snapshot(dir / "zkmaint.d"))
        leftover = leftover || name.starts_with(".old-");
    EXPECT_TRUE(leftover);
    ASSERT_EQ(zkmaint(dir, {"--keep=1"}).status, 0);
    for (const auto& [name, bytes] : zk::test::snapshot(dir / "zkmaint.d"))
        EXPECT_FALSE(name.starts_with(".old-")) << name;
}
