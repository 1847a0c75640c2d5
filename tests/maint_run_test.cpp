// zkmaint run end to end over real files: the slot decisions (and --list's word for each),
// the failure reports, the command line, and every way out.
#include "maint/slot_file.h"
#include "tests/support.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <ostream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

using zk::maint::kBlankName;
using zk::test::CommandCase;
using zk::test::dayRecord;
using zk::test::Fault;
using zk::test::int16;
using zk::test::maint;
using zk::test::padded;
using zk::test::playerRecord;
using zk::test::RunOptions;
using zk::test::TempDir;
using zk::test::wipedPlayer;

namespace {

// The expected outputs are built from this, and its length also serves as the pipe room that lets
// the title through and nothing after it, so a changed title needs changing only here.
const std::string kTitle = "Updating ZK Data File";

// 24 slots: free players everywhere, with day records that must never be touched.
struct GameFiles {
    // Slot n is element n - 1 of both vectors, and a player and a day record belong together only
    // by that position. Tests overwrite elements by index, then join them into file images.
    std::vector<std::string> players, days;
    // The day names ("Free Slot 1" and so on) differ from the blank player names, and the counts 1
    // and 99 are ones a run would clear or act on if it handled the slot. Any stray write to a
    // free slot therefore shows up when whole files are compared.
    GameFiles() {
        for (unsigned n = 1; n <= 24; ++n) {
            players.push_back(playerRecord(std::string(kBlankName), n));
            days.push_back(dayRecord(padded("Free Slot " + std::to_string(n)), 1, 99));
        }
    }
    // Joins the records in slot order with nothing between them. A record is 450 bytes, so slot n
    // starts at (n - 1) * 450: slot 3 at 900.
    std::string playerBytes() const {
        std::string p;
        for (const auto& r : players) p += r;
        return p;
    }
    // A day record is 34 bytes, a 30-byte name and two 16-bit counts, so slot n starts at (n - 1)
    // * 34: slot 3 at 68.
    std::string dayBytes() const {
        std::string d;
        for (const auto& r : days) d += r;
        return d;
    }
    void writeTo(const TempDir& dir) const { zk::test::writeGame(dir, playerBytes(), dayBytes()); }
};

// The program prints one dot as it begins a slot, before that slot's first read. A failure in slot
// 2 therefore comes after two dots, and a full night shows 24.
std::string dots(int n) {
    return std::string(static_cast<std::size_t>(n), '.');
}

// The leading newline is part of the report even when nothing was printed before it, as when a
// file cannot be opened. The two spaces before "at" are part of the expected text too, since
// callers compare the whole output.
std::string report(const std::string& message, const std::string& location) {
    return "\n" + message + " in module ZKMAINT  at address " + location + "\n";
}

// The --list line of slot n (1-based), the heading being line 0.
std::string listLine(const std::string& list, int n) {
    // Each turn moves past one newline, so n = 3 skips the heading and two slots. If a newline is
    // missing, npos + 1 wraps to 0 and the search starts again at the heading, so a listing that
    // is too short gives a wrong line, not an exception.
    std::size_t start = 0;
    for (int i = 0; i < n; ++i) start = list.find('\n', start) + 1;
    return list.substr(start, list.find('\n', start) - start);
}

// The decision is the last column of a list line. Without any space npos + 1 is 0 and the whole
// line comes back.
std::string lastWord(const std::string& line) {
    return line.substr(line.find_last_of(' ') + 1);
}

} // namespace

// What the run does to the 450-byte player record: leaves it, sets the six bytes at offset 112, or
// replaces it with the wiped form. What happens to the day record is given separately in SlotCase,
// because it can change while the player record does not.
enum class PlayerAfter { Unchanged, Refreshed, Wiped };

// One row of the decision table: the names and counts slot 3 starts with, and the state, the
// writes and the list word expected afterwards.
struct SlotCase {
    const char* name;
    // The two names are compared with each other by the run, so a row sets them apart to test an
    // unmatched slot. Both must be full 30-byte fields, hence padded() or kBlankName in the rows.
    std::string playerName, dayName;
    int played, idle;
    PlayerAfter playerAfter;
    int playedAfter, idleAfter; // ignored when wiped
    // Kept apart from the expected bytes because equal bytes do not show whether a file was
    // written. An unmatched slot must cause no write at all, not merely a rewrite of the same
    // record.
    bool dayWritten, playerWritten;
    const char* listWord; // what zkmaint --list says the run will do
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// SlotCase. Without it a failing row would be printed as a dump of the object's bytes.
void PrintTo(const SlotCase& c, std::ostream* os) {
    *os << c.name;
}

class SlotDecision : public testing::TestWithParam<SlotCase> {};

// Runs --list and then a real night over the same files, with the row's case in slot 3 and free
// players in the other 23. Comparing both whole files also proves that the neighbouring slots were
// left alone.
TEST_P(SlotDecision, LeavesExactlyTheseBytesAndListSaidSoBefore) {
    const SlotCase& c = GetParam();
    TempDir dir;
    GameFiles files;
    const std::string player = playerRecord(c.playerName, 77);
    // Index 2 is slot 3, so there are slots before and after it and a record written at a wrong
    // offset would damage one of them.
    files.players[2] = player;
    files.days[2] = dayRecord(c.dayName, c.played, c.idle);
    files.writeTo(dir);
    // Ageing has to come after the files are written and before the first run, because the
    // wasWritten checks below must see only what zkmaint itself did.
    zk::test::ageFile(dir / "player.dat");
    zk::test::ageFile(dir / "zkday.dat");

    // --list first: it must change nothing, and name what the run is about to do.
    const auto list = maint(dir, {"--list"});
    // A fatal check, since the line lookup that follows makes no sense on a listing that was not
    // produced.
    ASSERT_EQ(list.status, 0) << list.error;
    EXPECT_EQ(lastWord(listLine(list.output, 3)), c.listWord);
    EXPECT_FALSE(zk::test::wasWritten(dir / "player.dat"));
    EXPECT_FALSE(zk::test::wasWritten(dir / "zkday.dat"));

    const auto result = maint(dir);
    EXPECT_EQ(result.status, 0);

    // Starts from the files as they were before the run, so only slot 3 has to be changed to
    // describe the expected result.
    GameFiles expected = files;
    const bool wiped = c.playerAfter == PlayerAfter::Wiped;
    // The six bytes are three little-endian 16-bit values, 4, 4 and 1, at offsets 112, 114 and
    // 116. The explicit length 6 is needed because the literal contains zero bytes, at the first
    // of which a plain C string would end.
    if (c.playerAfter == PlayerAfter::Refreshed)
        expected.players[2].replace(112, 6, std::string("\x04\0\x04\0\x01\0", 6));
    // A wipe changes both files: the player record becomes the wiped form of what it was, and the
    // day record gets the blank name with both counts at zero. The row's playedAfter and idleAfter
    // play no part here.
    if (wiped) {
        expected.players[2] = wipedPlayer(player);
        expected.days[2] = dayRecord(std::string(kBlankName), 0, 0);
    } else {
        // Holds for the untouched rows as well, because they repeat their starting counts as the
        // expected ones.
        expected.days[2] = dayRecord(c.dayName, c.playedAfter, c.idleAfter);
    }
    EXPECT_EQ(zk::test::readFile(dir / "player.dat"), expected.playerBytes());
    EXPECT_EQ(zk::test::readFile(dir / "zkday.dat"), expected.dayBytes());
    EXPECT_EQ(zk::test::wasWritten(dir / "player.dat"), c.playerWritten);
    EXPECT_EQ(zk::test::wasWritten(dir / "zkday.dat"), c.dayWritten);
    // Slot 3's own dot is the third one, then "resetting" ends the line and the other 21 dots
    // start a new one: 3 + 21 = 24.
    EXPECT_EQ(result.output, kTitle + dots(3) + (wiped ? "resetting\n" : "") + dots(21) + "\n");
}

const std::string kAlice = padded("Alice of Zelkarn");
// Round brackets matter here: they give 30 zero bytes, while braces would choose the initializer
// list and make a string of two characters.
const std::string kZero30(30, '\0');

// Together the rows pin these rules. A blank player name is free, and names that differ in any
// byte are unmatched. Played 1 refreshes, whatever the idle count. Played 0 adds a day first: 30
// becomes 31 and wipes, while 32767 wraps to -32768 and does not. Any other played value leaves
// the count alone, so 2 with 31 idle days wipes and 2 with 10 changes nothing. Names of zero bytes
// are not blank; they match each other and are counted.
INSTANTIATE_TEST_SUITE_P(
    Rows, SlotDecision,
    testing::Values(SlotCase{"IdleDayCounted", kAlice, kAlice, 0, 5, PlayerAfter::Unchanged, 0, 6,
                             true, false, "idle"},
                    SlotCase{"ThirtyFirstIdleDayWipes", kAlice, kAlice, 0, 30, PlayerAfter::Wiped,
                             0, 0, true, true, "wipe"},
                    SlotCase{"PlayedClearsAndRefreshes", kAlice, kAlice, 1, 40,
                             PlayerAfter::Refreshed, 0, 0, true, true, "refresh"},
                    SlotCase{"PlayedAtLimitIsNotWiped", kAlice, kAlice, 1, 31,
                             PlayerAfter::Refreshed, 0, 0, true, true, "refresh"},
                    SlotCase{"OtherPlayedValueAtLimitWipes", kAlice, kAlice, 2, 31,
                             PlayerAfter::Wiped, 0, 0, true, true, "wipe"},
                    SlotCase{"NegativePlayedAtLimitWipes", kAlice, kAlice, -1, 31,
                             PlayerAfter::Wiped, 0, 0, true, true, "wipe"},
                    SlotCase{"OtherPlayedValueBelowLimitIsLeft", kAlice, kAlice, 2, 10,
                             PlayerAfter::Unchanged, 2, 10, false, false, "unchanged"},
                    SlotCase{"IdleCountWrapsWithoutWipe", kAlice, kAlice, 0, 32767,
                             PlayerAfter::Unchanged, 0, -32768, true, false, "idle"},
                    SlotCase{"NegativeIdleCountGrows", kAlice, kAlice, 0, -5,
                             PlayerAfter::Unchanged, 0, -4, true, false, "idle"},
                    SlotCase{"BlankDayNameIsLeft", kAlice, std::string(kBlankName), 0, 30,
                             PlayerAfter::Unchanged, 0, 30, false, false, "unmatched"},
                    SlotCase{"OtherDayNameIsLeft", kAlice, padded("Bob"), 1, 3,
                             PlayerAfter::Unchanged, 1, 3, false, false, "unmatched"},
                    SlotCase{"NamesDifferingInCaseAreLeft", kAlice, padded("alice of zelkarn"), 0,
                             3, PlayerAfter::Unchanged, 0, 3, false, false, "unmatched"},
                    SlotCase{"FreePlayerSlotIsLeft", std::string(kBlankName),
                             std::string(kBlankName), 0, 30, PlayerAfter::Unchanged, 0, 30, false,
                             false, "free"},
                    SlotCase{"ZeroFilledNamesMatch", kZero30, kZero30, 0, 0, PlayerAfter::Unchanged,
                             0, 1, true, false, "idle"}),
    [](const auto& info) { return info.param.name; });

// Missing data reads as zero bytes, so all 24 slots are zero-named players who have not played.
// Run k leaves the idle count at k until run 31 takes it past 30 and wipes every slot.
TEST(MaintRun, MissingFilesAreCreatedAndEverySlotWipedOnThe31stRun) {
    TempDir dir;
    for (int run = 1; run <= 31; ++run) {
        const auto result = maint(dir);
        ASSERT_EQ(result.status, 0);
        // After the first run player.dat exists but is empty, because counting an idle day writes
        // only the day record. The day file has already grown to 24 records of 34 bytes, each with
        // a zero name, played 0 and idle 1.
        if (run == 1) {
            EXPECT_EQ(zk::test::readFile(dir / "player.dat"), "");
            std::string d;
            for (int n = 0; n < 24; ++n) d += kZero30 + int16(0) + int16(1);
            EXPECT_EQ(zk::test::readFile(dir / "zkday.dat"), d);
        }
        if (run < 31) {
            EXPECT_EQ(result.output, kTitle + dots(24) + "\n");
            continue;
        }
        // Each "resetting" ends its line, so every slot's dot stands on a line of its own. No
        // further newline follows the last one: the closing newline is printed only when dots have
        // left a line open.
        std::string shown = kTitle;
        for (int n = 0; n < 24; ++n) shown += ".resetting\n";
        EXPECT_EQ(result.output, shown);
    }
    // The old player record is 450 zero bytes, since player.dat was still empty when the wipe read
    // it.
    const std::string wiped = wipedPlayer(std::string(450, '\0'));
    std::string p, d;
    for (int n = 0; n < 24; ++n) {
        p += wiped;
        d += dayRecord(std::string(kBlankName), 0, 0);
    }
    EXPECT_EQ(zk::test::readFile(dir / "player.dat"), p);
    EXPECT_EQ(zk::test::readFile(dir / "zkday.dat"), d);
}

namespace {

// The directory reads of a night (or of --list) in a game directory of 5,000 entries, with these
// names for the two files; with them, the looks at a data file's name.
std::pair<int, int> directoryPasses(const std::string& playerName, const std::string& dayName,
                                    const std::vector<std::string>& args) {
    // The 5,000 entries make one listing take many getdents64 calls, so a second pass would show
    // clearly in the count. The files are created empty and closed at once; only their names
    // matter.
    TempDir dir;
    for (int i = 0; i < 5000; ++i)
        ::close(::open((dir / std::to_string(i)).c_str(), O_WRONLY | O_CREAT, 0644));
    const GameFiles game;
    zk::test::writeFile(dir / playerName, game.playerBytes());
    zk::test::writeFile(dir / dayName, game.dayBytes());
    // The log lies in the traced directory and is one more entry there. Its presence is the same
    // for each call of this function, so counts from different calls can be compared.
    const std::string log = dir / "strace.log";
    // Only the two calls of interest are traced, so opens of the data files do not appear and
    // cannot be taken for looks at a name. What follows the program's path is passed on to
    // zkmaint.
    std::vector<std::string> traced = {
        "-qq", "-o", log, "-e", "trace=getdents64,newfstatat", zk::test::kMaintPath};
    traced.insert(traced.end(), args.begin(), args.end());
    const auto r = zk::test::run("/usr/bin/strace", RunOptions{.dir = dir.path(), .args = traced});
    EXPECT_EQ(r.status, 0) << r.error;
    // The files must still have the names they were given: a variant is used in place, neither
    // renamed nor joined by a second, lower-case file.
    EXPECT_TRUE(zk::test::exists(dir / playerName));
    EXPECT_FALSE(zk::test::exists(dir / "player.dat") && playerName != "player.dat");
    EXPECT_FALSE(zk::test::exists(dir / "zkday.dat") && dayName != "zkday.dat");
    // The default constructor of the pair sets both counts to zero.
    std::pair<int, int> counts; // directory reads, and looks at a data file's name
    for (const std::string& line : zk::test::linesOf(zk::test::readFile(log))) {
        // rfind with position 0 matches only at the start of the line, where strace puts the
        // call's name. That works because strace runs without -f and so writes no process id in
        // front.
        if (line.rfind("getdents64(", 0) == 0) ++counts.first;
        // The quotes are part of the search, so only a call given exactly this relative name
        // counts. Calls about other paths, such as those made while the program is being loaded,
        // are left out.
        if (line.find("\"player.dat\"") != std::string::npos ||
            line.find("\"zkday.dat\"") != std::string::npos)
            ++counts.second;
    }
    return counts;
}

// A run of zkmaint by its arguments: a night, or --list.
struct Work {
    // Used for failure output and for the test name; empty args in the same struct stand for a
    // normal night.
    const char* name;
    std::vector<std::string> args;
};

void PrintTo(const Work& w, std::ostream* os) {
    *os << w.name;
}

const Work kNightAndList[] = {{"Night", {}}, {"List", {"--list"}}};

} // namespace

// The data files' case variants (PLAYER.DAT and ZKDAY.DAT, as a DOS emulator makes them) among
// many other entries: one pass over the directory finds both, for a night and for --list.
class OneDirectoryPass : public testing::TestWithParam<Work> {};

// The first call, with one file under a variant name, sets the cost of a single pass. The other
// two calls, one with both files renamed and one with only the day file, must cost exactly the
// same; a separate search for each file would double the reads when both are renamed.
TEST_P(OneDirectoryPass, FindsBothCaseVariants) {
    if (!zk::test::exists("/usr/bin/strace")) GTEST_SKIP() << "needs strace";
    const auto& args = GetParam().args;
    const auto one = directoryPasses("PLAYER.DAT", "zkday.dat", args);
    // Even a directory that fits in one read takes two calls, the second returning nothing to mark
    // the end. More than two shows that the 5,000 entries really spread over several reads.
    ASSERT_GT(one.first, 2); // a pass takes many reads of this directory
    EXPECT_EQ(directoryPasses("PLAYER.DAT", "ZKDAY.DAT", args).first, one.first);
    EXPECT_EQ(directoryPasses("player.dat", "ZKDAY.DAT", args).first, one.first);
}

INSTANTIATE_TEST_SUITE_P(MaintRun, OneDirectoryPass, testing::ValuesIn(kNightAndList),
                         zk::test::byName);

// A plain night with the exact names looks for no variant: no directory read, and no look at a
// data file's name but the one before each is opened.
TEST(MaintRun, NoDirectoryPassIsMadeForTheExactNames) {
    if (!zk::test::exists("/usr/bin/strace")) GTEST_SKIP() << "needs strace";
    EXPECT_EQ(directoryPasses("player.dat", "zkday.dat", {}), std::make_pair(0, 2));
}

// Alice has played, so her player and day records change; Bob has not, so only his day record
// does. The 100 loose bytes of slot 3 and the day records past slot 24 must come through as they
// were.
TEST(MaintRun, ShortAndLongFilesKeepTheirUntouchedBytesAndLength) {
    TempDir dir;
    // player.dat: two whole slots and part of a third; zkday.dat: 26 slots.
    std::string p =
        playerRecord(kAlice, 1) + playerRecord(padded("Bob"), 2) + std::string(100, 'x');
    std::string d = dayRecord(kAlice, 1, 0) + dayRecord(padded("Bob"), 0, 2);
    // "Ghost" matches neither the 'x' bytes of the partial slot 3 nor the zero names read past the
    // end of player.dat, so slots 3 to 24 are unmatched. Slots 25 and 26 lie beyond the 24 that a
    // run handles.
    for (int n = 3; n <= 26; ++n) d += dayRecord(padded("Ghost"), 0, 7);
    zk::test::writeFile(dir / "player.dat", p);
    zk::test::writeFile(dir / "zkday.dat", d);

    ASSERT_EQ(maint(dir).status, 0);

    std::string expectedP = p;
    expectedP.replace(112, 6, std::string("\x04\0\x04\0\x01\0", 6));
    // 68 is two day records of 34 bytes, so everything from slot 3 on is compared with the
    // original bytes. Bob's count goes from 2 to 3.
    std::string expectedD = dayRecord(kAlice, 0, 0) + dayRecord(padded("Bob"), 0, 3) + d.substr(68);
    EXPECT_EQ(zk::test::readFile(dir / "player.dat"), expectedP);
    EXPECT_EQ(zk::test::readFile(dir / "zkday.dat"), expectedD);
}

// One way for a run to fail: how the directory is prepared, what is injected or restricted, and
// what the run must print, return and leave behind.
struct FailureCase {
    const char* name;
    // May be null, as may check; the test asks before calling either, because calling an empty
    // std::function throws.
    std::function<void(const TempDir&)> setup;
    RunOptions options; // dir is filled in
    std::string output;
    int status;
    std::function<void(const TempDir&)> check;
    // Left empty, standard error is not compared at all. It stands last and has a default so that
    // rows can leave it out.
    std::string error = ""; // the line on standard error, when the case checks it
};

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class MaintFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(MaintFailure, ReportsAndEndsWithTheMessageCode) {
    const FailureCase& c = GetParam();
    // These rows depend on file modes being enforced, so they are skipped where that cannot be
    // arranged. The test must decide this before setup changes any mode.
    if (c.options.asNobody && !zk::test::permissionsApply())
        GTEST_SKIP() << "file permissions cannot be met here";
    TempDir dir;
    if (c.setup) c.setup(dir);
    const auto result = maint(dir, {}, c.options);
    EXPECT_EQ(result.output, c.output);
    EXPECT_EQ(result.status, c.status);
    if (!c.error.empty()) {
        EXPECT_EQ(result.error, c.error);
    }
    // Runs last, since some checks change the directory's mode back before they look inside it.
    if (c.check) c.check(dir);
}

namespace {

// Slot 1 has played, slot 2 has not: a run writes player slot 1 first.
void playedFirst(const TempDir& dir) {
    GameFiles f;
    f.players[0] = playerRecord(kAlice, 1);
    // Played 1 means that a run refreshes Alice's player record and then sets her day counts to 0
    // and 0.
    f.days[0] = dayRecord(kAlice, 1, 4);
    f.players[1] = playerRecord(padded("Bob"), 2);
    // Bob's idle count goes from 4 to 5 and his player record is never written.
    f.days[1] = dayRecord(padded("Bob"), 0, 4);
    f.writeTo(dir);
}

// Slot 1 has not played, slot 2 has: the day file is written before the player file.
void idleFirst(const TempDir& dir) {
    GameFiles f;
    f.players[0] = playerRecord(kAlice, 1);
    // Alice's idle count goes from 4 to 5, in the day file alone. Tests look for that 5 to show
    // that slot 1 was finished before slot 2 failed.
    f.days[0] = dayRecord(kAlice, 0, 4);
    f.players[1] = playerRecord(padded("Bob"), 2);
    // Bob's slot is where player.dat is first written. His player record goes out before his day
    // record, so a refused player write leaves the day record as it was.
    f.days[1] = dayRecord(padded("Bob"), 1, 4);
    f.writeTo(dir);
}

// Compares the 34 bytes of slot n, counted from 1, with a whole record: slot 2 is bytes 34 to 67.
// The rest of the file is not looked at.
void expectDaySlot(const TempDir& dir, int n, const std::string& record) {
    EXPECT_EQ(
        zk::test::readFile(dir / "zkday.dat").substr(static_cast<std::size_t>(n - 1) * 34, 34),
        record);
}

// The first group names the file, 0001 for player.dat and 0002 for zkday.dat. In the second group
// the first two digits are the step (00 open, 01 read, 02 write, 03 flush) and the last two the
// slot in hexadecimal. So 0002:0203 is the write of day slot 3, and 0001:020D that of player slot
// 13.
const std::string kOpenPlayer = "0001:0000";

} // namespace

INSTANTIATE_TEST_SUITE_P(
    Rows, MaintFailure,
    testing::Values(
        FailureCase{"DirectoryGone", nullptr, RunOptions{.removeDirFirst = true},
                    report("Path not found", kOpenPlayer), 76, nullptr,
                    "zkmaint: player.dat: No such file or directory\n"},
        FailureCase{"DirectoryFullOnCreate", nullptr,
                    RunOptions{.faults = {Fault{"open", 1, ENOSPC, 1, "player.dat"}}},
                    report("Too many files", kOpenPlayer), 67,
                    [](const TempDir& d) { EXPECT_FALSE(zk::test::exists(d / "zkday.dat")); }},
        FailureCase{"CreateRefused",
                    [](const TempDir& d) { ::chmod(d.path().c_str(), 0555); },
                    RunOptions{.asNobody = true}, report("Path/File access error", kOpenPlayer), 75,
                    nullptr},
        FailureCase{"CreatedFileGone", nullptr,
                    RunOptions{.faults = {Fault{"open", 2, ENOENT, 1, "player.dat"}}},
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
        // A directory that cannot be searched for PLAYER.DAT may hold it: no player.dat is
        // made beside it.
        FailureCase{"DirectoryCannotBeSearchedForACaseVariant",
                    [](const TempDir& d) {
                        playedFirst(d);
                        ::rename((d / "player.dat").c_str(), (d / "PLAYER.DAT").c_str());
                        ::rename((d / "zkday.dat").c_str(), (d / "ZKDAY.DAT").c_str());
                        ::chmod(d.path().c_str(), 0333);
                    },
                    RunOptions{.asNobody = true}, report("Path/File access error", kOpenPlayer), 75,
                    [](const TempDir& d) {
                        ::chmod(d.path().c_str(), 0777);
                        EXPECT_FALSE(zk::test::exists(d / "player.dat"));
                        EXPECT_FALSE(zk::test::exists(d / "zkday.dat"));
                    },
                    "zkmaint: player.dat: Permission denied\n"},
        FailureCase{"NoHandleLeft", nullptr,
                    RunOptions{.faults = {Fault{"open", 1, EMFILE, 1, "player.dat"}}},
                    report("Path/File access error", kOpenPlayer), 75, nullptr},
        FailureCase{"DayFileIsADirectory",
                    [](const TempDir& d) { ::mkdir((d / "zkday.dat").c_str(), 0755); }, RunOptions{},
                    report("Path/File access error", "0002:0000"), 75, nullptr,
                    "zkmaint: zkday.dat: not a regular file\n"},
        FailureCase{"ReadOnlyPlayerFileFailsAtFirstWrite",
                    [](const TempDir& d) {
                        idleFirst(d);
                        ::chmod((d / "player.dat").c_str(), 0444);
                        ::chmod((d / "zkday.dat").c_str(), 0666);
                    },
                    RunOptions{.asNobody = true},
                    kTitle + ".." + report("Path/File access error", "0001:0202"), 75,
                    [](const TempDir& d) { expectDaySlot(d, 1, dayRecord(kAlice, 0, 5)); },
                    "zkmaint: player.dat: Permission denied\n"},
        // The open's refusal is the cause, not the EBADF of the write on the read-only handle.
        FailureCase{"ReadOnlyDayFileNamesTheRefusal",
                    [](const TempDir& d) {
                        idleFirst(d);
                        ::chmod((d / "player.dat").c_str(), 0666);
                        ::chmod((d / "zkday.dat").c_str(), 0444);
                    },
                    RunOptions{.asNobody = true},
                    kTitle + "." + report("Path/File access error", "0002:0201"), 75,
                    [](const TempDir& d) { expectDaySlot(d, 1, dayRecord(kAlice, 0, 4)); },
                    "zkmaint: zkday.dat: Permission denied\n"},
        FailureCase{"ReadOnlyFileSystemFallsBackToReading", playedFirst,
                    RunOptions{.faults = {Fault{"open", 1, EROFS, 2, "player.dat"}}},
                    kTitle + "." + report("Path/File access error", "0001:0201"), 75, nullptr,
                    "zkmaint: player.dat: Read-only file system\n"},
        FailureCase{"WriteOnlyAccessFailsAtFirstRead", playedFirst,
                    RunOptions{.faults = {Fault{"open", 1, EACCES, 1, "player.dat"}}},
                    kTitle + "." + report("Path/File access error", "0001:0101"), 75, nullptr,
                    "zkmaint: player.dat: Permission denied\n"},
        // A device in a data file's place is never opened (a serial port would drop its line).
        FailureCase{"PlayerFileIsALinkToADevice",
                    [](const TempDir& d) {
                        zk::test::writeFile(d / "zkday.dat", dayRecord(kZero30, 1, 0));
                        ::symlink("/dev/full", (d / "player.dat").c_str());
                    },
                    RunOptions{.faults = {Fault{.call = "open",
                                                .errnoValue = EIO,
                                                .times = 10,
                                                .match = "/dev/full",
                                                .neverMade = true}}},
                    report("Path/File access error", kOpenPlayer), 75, nullptr,
                    "zkmaint: player.dat: not a regular file\n"},
        // Part of slot 3 fits below the limit; the rest fails with EFBIG, and the part is
        // taken back: the file ends where it ended before.
        FailureCase{"ShortWriteAtTheSizeLimit", nullptr, RunOptions{.fileSizeLimit = 100},
                    kTitle + "..." + report("Disk full", "0002:0203"), 61,
                    [](const TempDir& d) {
                        EXPECT_EQ(zk::test::readFile(d / "zkday.dat"),
                                  dayRecord(kZero30, 0, 1) + dayRecord(kZero30, 0, 1));
                    },
                    "zkmaint: zkday.dat: File too large\n"},
        // A write that starts at the limit raises SIGXFSZ, which must not kill the run.
        FailureCase{"WriteAtTheSizeLimit", nullptr, RunOptions{.fileSizeLimit = 68},
                    kTitle + "..." + report("Disk full", "0002:0203"), 61,
                    [](const TempDir& d) {
                        EXPECT_EQ(zk::test::readFile(d / "zkday.dat"),
                                  dayRecord(kZero30, 0, 1) + dayRecord(kZero30, 0, 1));
                    },
                    "zkmaint: zkday.dat: File too large\n"},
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
                    nullptr, "zkmaint: player.dat: Input/output error\n"},
        FailureCase{"QuotaOnWrite", playedFirst,
                    RunOptions{.faults = {Fault{"pwrite", 1, EDQUOT, 1, "player.dat"}}},
                    kTitle + "." + report("Disk full", "0001:0201"), 61, nullptr}),
    [](const auto& info) { return info.param.name; });

// Another user who may write the game directory cannot make the sysop's nightly run write
// into a file of the sysop's through a link; a link to that user's own file is followed.
class AnotherUsersLink : public testing::TestWithParam<bool> {};

// The parameter says whether the link's target belongs to the user who planted the link. Only in
// that case may the run write through it; otherwise it must stop at the open, before the title.
TEST_P(AnotherUsersLink, IsFollowedOnlyToThatUsersFile) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to plant a link of another user";
    }
    const bool theirsToo = GetParam();
    TempDir dir;
    // Alice has played, so a run that follows the link must change the target. That makes
    // "changed" and "unchanged" a clear sign of whether it was followed.
    playedFirst(dir);
    ::rename((dir / "player.dat").c_str(), (dir / "target").c_str());
    if (theirsToo) {
        ASSERT_TRUE(zk::test::giveToNobody(dir / "target"));
    }
    ASSERT_TRUE(zk::test::plantLinkAsNobody("target", dir / "player.dat"));
    // Taken through the target's own name, so the comparison does not depend on how the link is
    // treated.
    const std::string before = zk::test::readFile(dir / "target");
    const auto r = maint(dir);
    if (theirsToo) {
        EXPECT_EQ(r.status, 0) << r.error;
        EXPECT_NE(zk::test::readFile(dir / "target"), before);
        return;
    }
    // The refusal is reported like any other access error on opening player.dat; only the line on
    // standard error says that the link's owner was the reason.
    EXPECT_EQ(r.status, 75);
    EXPECT_EQ(r.output, report("Path/File access error", kOpenPlayer));
    EXPECT_EQ(r.error, "zkmaint: player.dat: symbolic link owned by another user\n");
    EXPECT_EQ(zk::test::readFile(dir / "target"), before);
}

INSTANTIATE_TEST_SUITE_P(MaintRun, AnotherUsersLink, testing::Bool(), [](const auto& info) {
    return std::string(info.param ? "ToThatUsersOwnFile" : "ToTheSysopsFile");
});

TEST(MaintRun, AWriteCutShortByTheSizeLimitLeavesEverySlotWhollyOldOrWhollyNew) {
    // Slots 1 to 12 played (their player records are written), slot 13 is at its 31st idle
    // day, the rest idle. Slot 13's player record starts at 5400: 200 bytes fit below the
    // limit of 5600, the rest fails with EFBIG.
    TempDir dir;
    GameFiles files;
    for (unsigned n = 1; n <= 24; ++n) {
        const std::string name = padded("Player " + std::to_string(n));
        files.players[n - 1] = playerRecord(name, n);
        // Counts by slot: 1 to 12 have played 1 and idle 3, slot 13 has played 0 and idle 30, and
        // 14 to 24 have played 0 and idle 3. Only slot 13 reaches the limit.
        files.days[n - 1] = dayRecord(name, n <= 12 ? 1 : 0, n == 13 ? 30 : 3);
    }
    files.writeTo(dir);
    auto result = maint(dir, {}, RunOptions{.fileSizeLimit = 5600});
    EXPECT_EQ(result.status, 61);
    // "resetting" is printed before the player record is written, so it appears although the wipe
    // then fails. The 0D in the address is slot 13 in hexadecimal.
    EXPECT_EQ(result.output, kTitle + dots(13) + "resetting\n" + report("Disk full", "0001:020D"));
    EXPECT_EQ(result.error, "zkmaint: player.dat: File too large\n");
    const std::string players = zk::test::readFile(dir / "player.dat");
    // The file was already 10,800 bytes long, beyond the limit of 5,600, which stops writes past
    // that offset but does not shorten the file. A fatal check, because the loop below cuts out
    // all 24 records.
    ASSERT_EQ(players.size(), 24u * 450);
    for (std::size_t n = 1; n <= 24; ++n) {
        std::string refreshed = files.players[n - 1];
        refreshed.replace(112, 6, std::string("\x04\0\x04\0\x01\0", 6));
        // Slot 13 is expected in its old form, so the 200 bytes that did fit must have been put
        // back. A record that is part old and part wiped would fail here.
        EXPECT_EQ(players.substr((n - 1) * 450, 450), n <= 12 ? refreshed : files.players[n - 1])
            << "player slot " << n;
    }
    // The idle day was counted before the player record failed; the next night wipes.
    expectDaySlot(dir, 13, dayRecord(padded("Player 13"), 0, 31));
    // No size limit this time. The stored count of 31 goes to 32, which is still past the limit,
    // so the wipe that failed is carried out now.
    result = maint(dir);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(zk::test::readFile(dir / "player.dat").substr(12 * 450, 450),
              wipedPlayer(files.players[12]));
    expectDaySlot(dir, 13, dayRecord(std::string(kBlankName), 0, 0));
}

TEST(MaintRun, AWriteThatStoresPartOfARecordIsWrittenOnUntilWhole) {
    // The shim lets the first write of each file store 10 bytes: the rest follows.
    TempDir dir;
    playedFirst(dir);
    const auto result = maint(dir, {},
                              RunOptions{.faults = {Fault{"pwrite", 1, 0, 1, "player.dat", 0, 10},
                                                    Fault{"pwrite", 1, 0, 1, "zkday.dat", 0, 10}}});
    EXPECT_EQ(result.status, 0) << result.error;
    // The 440 bytes left of the player record and the 24 left of the day record must follow at the
    // right offsets. Starting again at the record's beginning, or giving up after 10 bytes, would
    // leave a different record.
    std::string alice = playerRecord(kAlice, 1);
    alice.replace(112, 6, std::string("\x04\0\x04\0\x01\0", 6));
    EXPECT_EQ(zk::test::readFile(dir / "player.dat").substr(0, 450), alice);
    expectDaySlot(dir, 1, dayRecord(kAlice, 0, 0));
    expectDaySlot(dir, 2, dayRecord(padded("Bob"), 0, 5));
}

// EINTR (NFS, FUSE, a stop and a continue) is not a failure: the call is made again.
class InterruptedCalls : public testing::TestWithParam<std::tuple<std::string, std::string>> {};

TEST_P(InterruptedCalls, AreMadeAgain) {
    const auto& [call, file] = GetParam();
    TempDir dir;
    playedFirst(dir);
    const auto result = maint(dir, {}, RunOptions{.faults = {Fault{call, 1, EINTR, 2, file}}});
    EXPECT_EQ(result.status, 0) << call << " " << file << ": " << result.error;
    // Both calls were interrupted and each was made again. Not a close: Linux releases the
    // descriptor all the same, so an interrupted close counts as done and is never made again.
    EXPECT_EQ(result.fired, std::vector<int>{call == "close" ? 1 : 2});
    expectDaySlot(dir, 1, dayRecord(kAlice, 0, 0));
    expectDaySlot(dir, 2, dayRecord(padded("Bob"), 0, 5));
}

INSTANTIATE_TEST_SUITE_P(MaintRun, InterruptedCalls,
                         testing::Combine(testing::Values("pread", "pwrite", "fsync", "close"),
                                          testing::Values("player.dat", "zkday.dat")),
                         [](const auto& info) {
                             // GoogleTest allows only letters, digits and underscores in these
                             // names, so the file name, with its dot, goes through caseName first.
                             return std::get<0>(info.param) + "_" +
                                    zk::test::caseName(std::get<1>(info.param));
                         });

TEST(MaintRun, AnInterruptedWriteWithABreakWaitingEndsTheRunAndTheSlotStaysAsItWas) {
    TempDir dir;
    idleFirst(dir);
    // Kept as whole bytes, because the interrupted write is the first of the run and so nothing in
    // the file may differ afterwards.
    const std::string days = zk::test::readFile(dir / "zkday.dat");
    // The first day write pauses, the signal comes, and the write returns EINTR.
    const auto result =
        maint(dir, {},
              RunOptions{.faults = {Fault{"pwrite", 1, EINTR, 1, "zkday.dat", 4000}},
                         .signalWhen = zk::test::asleep,
                         .signal = SIGTERM});
    // The interrupted write is not repeated when a break signal is pending: the run ends with 128
    // + 15 = 143 for SIGTERM.
    EXPECT_EQ(result.status, 128 + SIGTERM);
    EXPECT_EQ(zk::test::readFile(dir / "zkday.dat"), days);
}

// One run at a time: a run that finds another run's lock (on the byte of player.dat at 2^40,
// the case variant it uses included) starts nothing. --list takes none and is never kept away.
class ASecondRun : public testing::TestWithParam<std::string> {};

TEST_P(ASecondRun, IsKeptAwayByTheFirst) {
    const std::string playerFile = GetParam();
    TempDir dir;
    idleFirst(dir);
    if (playerFile != "player.dat")
        ::rename((dir / "player.dat").c_str(), (dir / playerFile).c_str());
    // A first run, paused in its pass by the shim: a timer's run and a manual one at once.
    zk::test::Background first(
        zk::test::kMaintPath, zk::test::pausedAt(dir, Fault{"pread", 2, 0, 1, "zkday.dat", 30000}));
    ASSERT_TRUE(zk::test::pauseBegins(dir));
    ASSERT_TRUE(zk::test::waitUntil(5000, [&] { return first.pid() != 0; }));
    ::unlink((dir / "paused").c_str());
    const auto before = zk::test::snapshot(dir.path());
    const auto result = maint(dir);
    const auto list = maint(dir, {"--list"});
    (void)first.signal(SIGKILL);
    first.join();
    EXPECT_EQ(result.status, 70);
    EXPECT_EQ(result.output, report("Permission denied", kOpenPlayer));
    EXPECT_EQ(result.error, "zkmaint: " + playerFile + ": another zkmaint run holds it\n");
    EXPECT_EQ(zk::test::snapshot(dir.path()), before);
    EXPECT_EQ(list.status, 0) << list.error;
}

INSTANTIATE_TEST_SUITE_P(MaintRun, ASecondRun, testing::Values("player.dat", "PLAYER.DAT"),
                         [](const auto& info) { return zk::test::caseName(info.param); });

namespace {

struct SlotLockCase {
    const char* name;
    const char* file;
    int command; // F_OFD_SETLK as dosemu2 locks, or F_SETLK, a POSIX lock naming its process
    short lockType;
    // The locked byte range, counted from the start of the file. 450 with length 450 is all of
    // player slot 2, 34 + 10 = 44 is one byte inside day slot 2, and 899 is the last byte of
    // player slot 2. A lock on any single byte of a slot must be enough to refuse it.
    off_t slotStart, length;
    std::string output;
};

void PrintTo(const SlotLockCase& c, std::ostream* os) {
    *os << c.name;
}

} // namespace

class AnotherProgramsLockOnASlot : public testing::TestWithParam<SlotLockCase> {};

// Slot 1 is free of the lock and is processed in full; slot 2 stops the run. A write lock already
// stops the read, while a read lock lets the slot be read and stops only the write, hence 0102 and
// 0202 in the rows.
TEST_P(AnotherProgramsLockOnASlot, RefusesItAndEarlierSlotsStayWritten) {
    const SlotLockCase& c = GetParam();
    TempDir dir;
    idleFirst(dir);
    // The lock is held here, by another process than zkmaint, as a DOS emulator holds one.
    zk::test::HeldLock lock(dir / c.file, c.lockType, c.slotStart, c.length, c.command);
    ASSERT_TRUE(lock.held());
    const auto result = maint(dir);
    // A POSIX lock goes as soon as its process closes any descriptor of that file, so the test
    // must not read the file itself until zkmaint has finished. The records are read back only
    // after this point.
    lock.release();
    EXPECT_EQ(result.status, 70);
    EXPECT_EQ(result.output, c.output);
    expectDaySlot(dir, 1, dayRecord(kAlice, 0, 5));
    // A POSIX lock carries its owner's process id, which is this test's own. An open file
    // description lock belongs to no process, so the message can name none.
    const std::string process =
        c.command == F_SETLK ? " (process " + std::to_string(::getpid()) + ")" : "";
    EXPECT_EQ(result.error, std::string("zkmaint: ") + c.file +
                                ": slot 2 is locked by another program" + process + "\n");
}

// idleFirst: slot 1 has not played (its day record is written), slot 2 has played.
INSTANTIATE_TEST_SUITE_P(
    MaintRun, AnotherProgramsLockOnASlot,
    testing::ValuesIn(std::vector<SlotLockCase>{
        {"a write lock stops the read of player slot 2", "player.dat", F_OFD_SETLK, F_WRLCK, 450,
         450, kTitle + ".." + report("Permission denied", "0001:0102")},
        {"a read lock stops the write of day slot 2", "zkday.dat", F_OFD_SETLK, F_RDLCK, 34 + 10, 1,
         kTitle + ".." + report("Permission denied", "0002:0202")},
        {"a process's lock on its last byte stops the read of player slot 2", "player.dat", F_SETLK,
         F_WRLCK, 899, 1, kTitle + ".." + report("Permission denied", "0001:0102")},
    }),
    zk::test::byName);

class ASignalMidRun : public testing::TestWithParam<int> {};

TEST_P(ASignalMidRun, ClosesTheFilesAndEndsWith128PlusTheSignal) {
    const int sig = GetParam();
    TempDir dir;
    // The fault has error 0, so the third read of player.dat is only delayed. The pause gives the
    // signal a known moment to arrive, while slot 3 is being worked on.
    RunOptions options{.faults = {Fault{"pread", 3, 0, 1, "player.dat", 4000}},
                       .signalWhen = zk::test::asleep,
                       .signal = sig};
    const auto result = maint(dir, {}, options);
    EXPECT_EQ(result.status, 128 + sig);
    // The dots have left a line open, so the run closes it with a newline before it ends.
    EXPECT_EQ(result.output, kTitle + dots(3) + "\n");
    // Slot 3 was finished; nothing after it was touched.
    EXPECT_EQ(zk::test::readFile(dir / "zkday.dat").size(), 3u * 34);
}

INSTANTIATE_TEST_SUITE_P(MaintRun, ASignalMidRun, testing::ValuesIn(zk::test::kBreakSignals),
                         zk::test::bySignal);

// The title is the first write, before any slot is touched; the rest goes out after both
// files are flushed, when the night is counted whatever the screen does.
class ASignalInABlockedScreenWrite : public testing::TestWithParam<int> {};

// The same signal arrives in two different screen writes over the same game. The first must end
// the run with nothing changed, the second must be ignored in the exit status, because both files
// are already on disk.
TEST_P(ASignalInABlockedScreenWrite, EndsTheRunOnlyBeforeTheFilesAreFlushed) {
    const int sig = GetParam();
    TempDir dir;
    idleFirst(dir);
    const std::string players = zk::test::readFile(dir / "player.dat");
    const std::string days = zk::test::readFile(dir / "zkday.dat");
    // No room: the title's write blocks, and the signal ends the run with no slot changed.
    auto result = maint(
        dir, {}, RunOptions{.fullOutputPipe = true, .signalWhen = zk::test::asleep, .signal = sig});
    EXPECT_EQ(result.status, 128 + sig);
    // These two checks also matter for the second half: it starts from unchanged files, so its
    // expected counts are those of a first night.
    EXPECT_EQ(zk::test::readFile(dir / "player.dat"), players);
    EXPECT_EQ(zk::test::readFile(dir / "zkday.dat"), days);

    // Room for the title alone: the last write blocks after the commit point.
    result = maint(dir, {},
                   RunOptions{.fullOutputPipe = true,
                              .outputRoom = static_cast<int>(kTitle.size()),
                              .signalWhen = zk::test::asleep,
                              .signal = sig});
    // The dots could not be shown, but the records are flushed, so the status is 0. A failure
    // status would suggest that the night has to be run again, and that would count the day twice.
    EXPECT_EQ(result.status, 0);
    expectDaySlot(dir, 1, dayRecord(kAlice, 0, 5));
    expectDaySlot(dir, 2, dayRecord(padded("Bob"), 0, 0));
}

INSTANTIATE_TEST_SUITE_P(MaintRun, ASignalInABlockedScreenWrite,
                         testing::ValuesIn(zk::test::kBreakSignals), zk::test::bySignal);

TEST(MaintRun, ASignalIgnoredAtStartStaysIgnored) {
    TempDir dir;
    // As under nohup: SIGHUP was ignored when zkmaint started, so the run goes on.
    const auto result = maint(dir, {},
                              RunOptions{.faults = {Fault{"pread", 3, 0, 1, "player.dat", 1500}},
                                         .ignoredSignals = {SIGHUP},
                                         .signalWhen = zk::test::asleep,
                                         .signal = SIGHUP});
    // The signal came during the delayed third read, yet all 24 slots are handled. A handler set
    // without looking at the inherited disposition would have ended the run there with 128 +
    // SIGHUP.
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, kTitle + dots(24) + "\n");
}

TEST(MaintRun, ASignalIgnoredAtStartIsNeverCaughtWhileTheHandlersAreSet) {
    TempDir dir;
    // SIGINT ignored, as for a job started with & by a shell without job control. Setting the
    // handlers at start pauses before the second change of a disposition; a SIGINT then
    // must find it ignored still, never caught by a handler set for a moment.
    const auto result = maint(dir, {},
                              RunOptions{.faults = {Fault{"sigaction", 2, 0, 1, "", 2000}},
                                         .ignoredSignals = {SIGINT},
                                         .signalWhen = zk::test::asleep,
                                         .signal = SIGINT});
    // The disposition has to be looked at before it is replaced. Setting a handler first and
    // restoring "ignored" afterwards would leave a moment in which the SIGINT is caught and the
    // run ends.
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, kTitle + dots(24) + "\n");
}

namespace {

// A kind of standard output on which the very first write fails, with the exact line that must
// appear on standard error.
struct TitleCase {
    const char* name;
    RunOptions options;
    std::string error;
};

void PrintTo(const TitleCase& c, std::ostream* os) {
    *os << c.name;
}

} // namespace

class AScreenThatCannotTakeTheTitle : public testing::TestWithParam<TitleCase> {};

TEST_P(AScreenThatCannotTakeTheTitle, FailsWithNoSlotChanged) {
    const TitleCase& c = GetParam();
    TempDir dir;
    idleFirst(dir);
    // The snapshot covers the whole directory, so a newly created file would be noticed as well as
    // a changed record.
    const auto before = zk::test::snapshot(dir.path());
    const auto result = maint(dir, {}, c.options);
    // The title is written before any slot is processed, so its failure can still be reported as a
    // failed run with nothing to undo.
    EXPECT_EQ(result.status, 75);
    EXPECT_EQ(result.error, c.error);
    EXPECT_EQ(zk::test::snapshot(dir.path()), before);
}

INSTANTIATE_TEST_SUITE_P(MaintRun, AScreenThatCannotTakeTheTitle,
                         testing::ValuesIn(std::vector<TitleCase>{
                             {"a full disk behind the output", RunOptions{.outputTo = "/dev/full"},
                              "zkmaint: standard output: No space left on device\n"},
                             // Closed descriptors get /dev/null the wrong way round: no data file
                             // can become standard output, and writing the screen fails.
                             {"standard input and output closed", RunOptions{.closed = {0, 1}},
                              "zkmaint: standard output: Bad file descriptor\n"},
                             {"a reader that has gone",
                              RunOptions{.faults = {Fault{"write", 1, EPIPE, 1, "pipe:"}}},
                              "zkmaint: standard output: Broken pipe\n"},
                         }),
                         zk::test::byName);

TEST(MaintRun, AScreenWriteThatFailsAfterTheFilesAreFlushedLeavesTheNightCounted) {
    TempDir dir;
    idleFirst(dir);
    // The title is the first write on the pipe and succeeds; the second, with the dots, gets EIO.
    const auto result = maint(dir, {}, RunOptions{.faults = {Fault{"write", 2, EIO, 1, "pipe:"}}});
    // In contrast to a failed title, this failure comes after both files are flushed. It is
    // mentioned on standard error, but the status stays 0 because the night has been counted.
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, kTitle);
    EXPECT_EQ(result.error, "zkmaint: standard output: Input/output error\n");
    expectDaySlot(dir, 1, dayRecord(kAlice, 0, 5));
    expectDaySlot(dir, 2, dayRecord(padded("Bob"), 0, 0));
}

TEST(MaintRun, TwoNightsAppendedToOneLogAreTwoLines) {
    // The log has a directory of its own, so that it is not one more entry in the game directory.
    TempDir dir, logs;
    for (int night = 0; night < 2; ++night)
        ASSERT_EQ(maint(dir, {}, RunOptions{.outputTo = logs / "zkmaint.log", .appendOutput = true})
                      .status,
                  0);
    const std::string log = zk::test::readFile(logs / "zkmaint.log");
    // The second title starts on a new line only because each run ends its output with a newline
    // and begins the next without one.
    EXPECT_EQ(log, kTitle + dots(24) + "\n" + kTitle + dots(24) + "\n");
    EXPECT_EQ(log.find('\r'), std::string::npos);
}

class MaintCommandLine : public testing::TestWithParam<zk::test::CommandCase> {};

// The directory holds a game with work waiting in slots 1 and 2, so an option that wrongly started
// a night would change the files.
TEST_P(MaintCommandLine, AnswersWithoutTouchingTheGame) {
    TempDir dir;
    idleFirst(dir);
    zk::test::expectAnswer(zk::test::kMaintPath, dir, GetParam(), "");
}

// The first line of the help text, and the version line.
const std::string kVersionLine = zk::test::versionLine("zkmaint");
const std::string kUsageLine = "Usage: zkmaint [-C DIR] [--list | --restore[=K] | [--keep=N "
                               "[--keep-weekly=W]] [--once-a-day] [--summary]] [--wait=SECONDS]";

INSTANTIATE_TEST_SUITE_P(
    Arguments, MaintCommandLine,
    testing::Values(CommandCase{"Help", {"--help"}, {}, 0, true, false, kUsageLine},
                    CommandCase{"ShortHelp", {"-h"}, {}, 0, true, false, kUsageLine},
                    CommandCase{"Version", {"--version"}, {}, 0, true, false, kVersionLine},
                    CommandCase{"ShortVersion", {"-V"}, {}, 0, true, false, kVersionLine},
                    CommandCase{"List", {"--list"}, {}, 0, true, false},
                    CommandCase{"UnknownOption", {"--bogus"}, {}, 64, false, true},
                    CommandCase{"StrayOperand", {"extra"}, {}, 64, false, true},
                    CommandCase{"MissingDirectory", {"-C", "missing"}, {}, 64, false, true},
                    CommandCase{"DirectoryWithoutItsName", {"-C"}, {}, 64, false, true},
                    CommandCase{"HelpBeforeABadOption", {"--help", "--bogus"}, {}, 64, false, true},
                    CommandCase{"ListTwice", {"--list", "--list"}, {}, 64, false, true},
                    CommandCase{"DirectoryTwice", {"-C", ".", "-C."}, {}, 64, false, true}),
    [](const auto& info) { return info.param.name; });

class DirectoryOption : public testing::TestWithParam<std::string> {};

// Starts zkmaint in one directory and points it to another. The game must be processed there, and
// the starting directory must stay as it was, without newly created data files.
TEST_P(DirectoryOption, WorksThereAndOnlyThere) {
    const std::string form = GetParam();
    TempDir here, game;
    idleFirst(game);
    const auto before = zk::test::snapshot(here.path());
    // "-C" is passed as two arguments, the option and the path, while "--directory=" has the path
    // joined to it.
    const std::vector<std::string> args = form == "-C"
                                              ? std::vector<std::string>{"-C", game.path()}
                                              : std::vector<std::string>{form + game.path()};
    const auto result = maint(here, args);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(zk::test::snapshot(here.path()), before);
    expectDaySlot(game, 1, dayRecord(kAlice, 0, 5));
}

INSTANTIATE_TEST_SUITE_P(MaintCommandLine, DirectoryOption, testing::Values("-C", "--directory="),
                         [](const auto& info) { return zk::test::caseName(info.param); });

namespace {

// The values of the three locale variables for one run, and whether the name of the deciding one
// asks for UTF-8 output.
struct LocaleCase {
    const char* name;
    const char* lcAll;
    const char* lcCtype;
    const char* lang;
    bool utf8;
};

void PrintTo(const LocaleCase& c, std::ostream* os) {
    *os << c.name;
}

} // namespace

class ALocaleThatIsNotInstalled : public testing::TestWithParam<LocaleCase> {};

// The locale cannot be loaded for most rows, so the character set has to be taken from the
// variable's name. How one non-ASCII letter in a player's name is shown tells which was chosen.
TEST_P(ALocaleThatIsNotInstalled, DecidesByItsName) {
    const LocaleCase& c = GetParam();
    TempDir dir;
    GameFiles f;
    f.players[0] = playerRecord(padded("Ren\x82"), 1);
    f.days[0] = dayRecord(padded("Ren\x82"), 1, 7);
    f.writeTo(dir);
    const auto result =
        maint(dir, {"--list"},
              RunOptions{.env = {{"LC_ALL", c.lcAll}, {"LC_CTYPE", c.lcCtype}, {"LANG", c.lang}},
                         .locale = ""});
    // Byte 0x82 in the record stands for é. UTF-8 output shows it as that letter, two bytes long,
    // and otherwise a question mark takes its place. The space after it checks that nothing more
    // was printed for the one byte.
    const std::string name = c.utf8 ? "Ren\u00e9 " : "Ren? ";
    // The name starts at offset 6, after the slot number and two spaces. Only the name is
    // compared, up to that first space.
    EXPECT_EQ(listLine(result.output, 1).compare(6, name.size(), name), 0)
        << listLine(result.output, 1) << ": " << c.lcAll << "|" << c.lcCtype << "|" << c.lang;
}

// The first of LC_ALL, LC_CTYPE and LANG that is set and not empty decides; the names other
// than C.UTF-8 and C are not installed here.
INSTANTIATE_TEST_SUITE_P(
    MaintList, ALocaleThatIsNotInstalled,
    testing::ValuesIn(std::vector<LocaleCase>{
        {"LcAllUtf8", "en_US.UTF-8", "", "", true},
        {"LcCtypeUtf8BeforeLangC", "", "de_DE.utf8", "C", true},
        {"LangUtf8InAnotherSpelling", "", "", "fr_FR.Utf-8", true},
        {"LcAllLatin1BeforeLangUtf8", "en_US.ISO-8859-1", "", "C.UTF-8", false},
        {"LcCtypeWithoutCodeSetBeforeLangUtf8", "", "xx_XX", "en_US.UTF-8", false},
        {"LcAllCUtf8", "C.UTF-8", "", "", true},
    }),
    zk::test::byName);

TEST(MaintList, CreatesNothingShowsNamesInTheLocalesCharactersAndFailsOnAStderrLine) {
    // A directory with neither data file is no game: no slots, 66.
    TempDir empty;
    auto result = maint(empty, {"--list"});
    EXPECT_EQ(result.status, 66);
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(result.error, "zkmaint: no player.dat or zkday.dat in " +
                                std::filesystem::canonical(empty.path()).string() +
                                "; no game here\n");
    EXPECT_TRUE(zk::test::snapshot(empty.path()).empty());

    TempDir half;
    zk::test::writeFile(half / "player.dat", "");
    result = maint(half, {"--list"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(zk::test::snapshot(half.path()).size(), 1u);
    ASSERT_EQ(std::count(result.output.begin(), result.output.end(), '\n'), 25);
    // A missing file reads as zero bytes: a zero-named player who has not played.
    EXPECT_EQ(listLine(result.output, 24),
              "  24  " + std::string(30, ' ') + "       0      0  idle");

    TempDir dir;
    GameFiles f;
    f.players[0] = playerRecord(padded("Ren\x82 \xcd\x01"), 1);
    f.days[0] = dayRecord(padded("Ren\x82 \xcd\x01"), 1, 7);
    f.writeTo(dir);
    result = maint(dir, {"--list"}, RunOptions{.locale = "C.UTF-8"});
    EXPECT_EQ(listLine(result.output, 1),
              "   1  Ren\u00e9 \u2550\u263a" + std::string(23, ' ') + "       1      7  refresh");
    result = maint(dir, {"--list"}, RunOptions{.locale = "C"});
    EXPECT_EQ(listLine(result.output, 1),
              "   1  Ren? \xcd?" + std::string(23, ' ') + "       1      7  refresh");
    EXPECT_EQ(listLine(result.output, 2).substr(0, 6), "   2  ");
    EXPECT_EQ(lastWord(listLine(result.output, 2)), "free");

    ::mkdir((dir / "zkday.dat.d").c_str(), 0755);
    ::unlink((dir / "zkday.dat").c_str());
    ::rename((dir / "zkday.dat.d").c_str(), (dir / "zkday.dat").c_str());
    result = maint(dir, {"--list"});
    EXPECT_EQ(result.status, 75);
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(result.error, "zkmaint: zkday.dat: not a regular file\n");
}

// --list shows who is in: a slot that another program locks (a DOS record lock of the game,
// read or write) says so after its word, and a door's hold is its last line.
TEST(MaintList, ShowsASlotsLockAndADoorsHold) {
    TempDir dir;
    GameFiles f;
    f.players[1] = playerRecord(padded("Bo"), 2);
    f.days[1] = dayRecord(padded("Bo"), 0, 3);
    f.writeTo(dir);
    const std::string plain = maint(dir, {"--list"}).output;
    EXPECT_EQ(listLine(plain, 2).substr(listLine(plain, 2).size() - 4), "idle");
    {
        zk::test::HeldLock slot(dir / "zkday.dat", F_WRLCK, 34, 34);
        zk::test::HeldLock other(dir / "player.dat", F_RDLCK, 4 * 450, 450);
        ASSERT_TRUE(slot.held() && other.held());
        const auto locked = maint(dir, {"--list"});
        EXPECT_EQ(locked.status, 0) << locked.error;
        EXPECT_EQ(listLine(locked.output, 2), listLine(plain, 2) + "  locked");
        EXPECT_EQ(listLine(locked.output, 5), listLine(plain, 5) + "  locked");
        EXPECT_EQ(listLine(locked.output, 3), listLine(plain, 3));
    }
    zk::test::HeldLock door(dir / "player.dat", F_RDLCK);
    ASSERT_TRUE(door.held());
    const auto held = maint(dir, {"--list"});
    EXPECT_EQ(held.status, 0);
    EXPECT_EQ(held.output,
              plain + "a player is in the game (zkmaint --door holds the night off)\n");
}
