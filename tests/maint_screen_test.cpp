// zkmaint on a real terminal: tmux at 80 x 25.
#include "tests/support.h"

#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

using zk::test::int16;
using zk::test::padded;
using zk::test::TempDir;
using zk::test::TmuxPane;

namespace {

const std::string kBlank(30, ' ');
const std::string kLine25 = "printf '\\033[25;1HLINE 25 STAYS AS IT WAS'";

// Slots 2 and 5 are at their 31st idle day; every other slot is free.
void writeTwoWipes(const TempDir& dir) {
    zk::test::writeGame(dir, [](int n) {
        const bool wipe = n == 2 || n == 5;
        const std::string who = wipe ? padded("Player " + std::to_string(n)) : kBlank;
        return std::pair{who + std::string(420, 'x'), who + int16(0) + int16(30)};
    });
}

} // namespace

TEST(MaintScreen, TitleInRedDotsInWhiteResettingLinesAndLine25Kept) {
    TempDir dir;
    writeTwoWipes(dir);
    TmuxPane pane(dir.path(), kLine25, zk::test::kMaintPath);
    ASSERT_EQ(pane.waitForExit(), 0);

    const auto text = pane.lines();
    EXPECT_EQ(zk::test::trimmed(text[0]), "Updating ZK Data File..resetting");
    EXPECT_EQ(zk::test::trimmed(text[1]), "...resetting");
    EXPECT_EQ(zk::test::trimmed(text[2]), std::string(19, '.'));
    for (int row = 3; row < 24; ++row) EXPECT_EQ(zk::test::trimmed(text[row]), "") << row;
    EXPECT_EQ(zk::test::trimmed(text[24]), "LINE 25 STAYS AS IT WAS");

    const auto coloured = pane.lines(true);
    EXPECT_EQ(coloured[0].rfind("\x1b[31mUpdating ZK Data File\x1b[97m..resetting", 0), 0u)
        << coloured[0];
    // The later lines stay white: tmux shows no colour change on them.
    for (int row : {1, 2}) EXPECT_EQ(coloured[row].find("\x1b[3"), std::string::npos) << row;
    // The cursor is left below the last text, and the terminal is cooked again.
    EXPECT_EQ(pane.cursor(), std::make_pair(0, 3));
    EXPECT_TRUE(pane.terminalIsCooked());
}

class AFatalError : public testing::TestWithParam<std::string> {};

TEST_P(AFatalError, ShowsItsCauseAndWaitsForAKeyOnATerminal) {
    const std::string redirection = GetParam();
    // Standard error on the terminal itself, or in a log: the cause is on the screen either
    // way, once, right below the report.
    TempDir dir;
    ::mkdir((dir / "zkday.dat").c_str(), 0755);
    TmuxPane pane(dir.path(), "printf 'before the run\\r\\n'", zk::test::kMaintPath + redirection);
    ASSERT_TRUE(pane.waitForText("Hit any key to return to system"));
    const auto text = pane.lines();
    // Shown below what was on the screen, which is not cleared.
    EXPECT_EQ(zk::test::trimmed(text[0]), "before the run");
    EXPECT_EQ(zk::test::trimmed(text[1]), "");
    EXPECT_EQ(zk::test::trimmed(text[2]),
              "Path/File access error in module ZKMAINT  at address 0002:0000");
    EXPECT_EQ(zk::test::trimmed(text[3]), "zkmaint: zkday.dat: not a regular file");
    EXPECT_EQ(zk::test::trimmed(text[4]), "");
    EXPECT_EQ(zk::test::trimmed(text[5]), "Hit any key to return to system");
    EXPECT_EQ(pane.waitForExit(400), -1) << "did not wait for a key";
    pane.sendKeys("x");
    EXPECT_EQ(pane.waitForExit(), 75);
    // The key is not echoed, and nothing wrote over the cause.
    EXPECT_EQ(zk::test::trimmed(pane.lines()[3]), "zkmaint: zkday.dat: not a regular file");
    EXPECT_EQ(zk::test::trimmed(pane.lines()[5]), "Hit any key to return to system");
    EXPECT_EQ(zk::test::readFile(dir / "err"),
              redirection.empty() ? "" : "zkmaint: zkday.dat: not a regular file\n");
}

INSTANTIATE_TEST_SUITE_P(MaintScreen, AFatalError, testing::Values("", " 2>err"),
                         [](const auto& info) {
                             return std::string(info.param.empty() ? "ErrorsOnTheTerminal"
                                                                   : "ErrorsInALog");
                         });

class AStandardOutputThatCannotBeWritten : public testing::TestWithParam<std::string> {};

TEST_P(AStandardOutputThatCannotBeWritten, IsToldOnTheTerminal) {
    const std::string args = GetParam();
    // Standard output closed from an interactive shell: nothing reaches the screen but the
    // line on standard error, for the run as for the list.
    TempDir dir;
    writeTwoWipes(dir);
    const std::string players = zk::test::readFile(dir / "player.dat");
    TmuxPane pane(dir.path(), "true", zk::test::kMaintPath + args + " >&-");
    EXPECT_EQ(pane.waitForExit(), 75);
    EXPECT_EQ(zk::test::trimmed(pane.lines()[0]), "zkmaint: standard output: Bad file descriptor");
    EXPECT_EQ(zk::test::readFile(dir / "player.dat"), players);
}

INSTANTIATE_TEST_SUITE_P(MaintScreen, AStandardOutputThatCannotBeWritten,
                         testing::Values("", " --list"), [](const auto& info) {
                             return std::string(info.param.empty() ? "Night" : "List");
                         });

TEST(MaintScreen, ASignalDuringTheKeyWaitEndsItAndTheFailureKeepsItsStatus) {
    TempDir dir;
    ::mkdir((dir / "zkday.dat").c_str(), 0755);
    TmuxPane pane(dir.path(), "true", zk::test::kMaintPath);
    ASSERT_TRUE(pane.waitForText("Hit any key to return to system"));
    pane.signalProgram(SIGTERM);
    // The failure came first: it decides the status, and the terminal is given back.
    EXPECT_EQ(pane.waitForExit(), 75);
    EXPECT_TRUE(pane.terminalIsCooked());
}

class ACrashDuringTheKeyWait : public testing::TestWithParam<int> {};

TEST_P(ACrashDuringTheKeyWait, GivesTheTerminalBack) {
    const int sig = GetParam();
    TempDir dir;
    ::mkdir((dir / "zkday.dat").c_str(), 0755);
    TmuxPane pane(dir.path(), "ulimit -c 0", zk::test::kMaintPath);
    ASSERT_TRUE(pane.waitForText("Hit any key to return to system"));
    // The key wait takes raw mode a moment after the text.
    ASSERT_TRUE(zk::test::waitUntil(
        2000, [&] { return !zk::test::settingsAreCooked(pane.terminalSettingsNow()); }));
    pane.signalProgram(sig);
    EXPECT_EQ(pane.waitForExit(), 128 + sig);
    EXPECT_TRUE(pane.terminalIsCooked());
}

INSTANTIATE_TEST_SUITE_P(MaintScreen, ACrashDuringTheKeyWait, testing::Values(SIGSEGV, SIGABRT),
                         zk::test::bySignal);

TEST(MaintScreen, ScrollingWhenEverySlotIsWipedLeavesLine25AsItWas) {
    TempDir dir;
    zk::test::writeGame(dir, [](int n) {
        const std::string who = padded("Player " + std::to_string(n));
        return std::pair{who + std::string(420, 'x'), who + int16(0) + int16(30)};
    });
    TmuxPane pane(dir.path(), kLine25, zk::test::kMaintPath);
    ASSERT_EQ(pane.waitForExit(), 0);
    const auto text = pane.lines();
    // 25 lines of text in a 24-line area: the title scrolled away, line 25 did not move.
    for (int row = 0; row < 23; ++row) EXPECT_EQ(zk::test::trimmed(text[row]), ".resetting") << row;
    EXPECT_EQ(zk::test::trimmed(text[23]), "");
    EXPECT_EQ(zk::test::trimmed(text[24]), "LINE 25 STAYS AS IT WAS");
    EXPECT_EQ(pane.cursor(), std::make_pair(0, 23));
    EXPECT_TRUE(pane.terminalIsCooked());
}

// Ctrl+Z at the report's key wait is no key: it stops zkmaint for the shell, and after fg the
// wait goes on until a key is typed.
TEST(MaintScreen, CtrlZAtTheKeyWaitStopsAndTheWaitGoesOnAfterFg) {
    TempDir dir;
    ::mkdir((dir / "zkday.dat").c_str(), 0755);
    TmuxPane pane(dir.path(), "true", zk::test::kMaintPath, "C", /*jobControl=*/true,
                  zk::test::PaneOptions{.shellPrompt = true});
    ASSERT_TRUE(pane.waitForText("Hit any key to return to system"));
    pane.sendKeys("\x1a");
    ASSERT_TRUE(pane.waitForText("Stopped"));
    ASSERT_TRUE(pane.waitForText("sh$"));
    EXPECT_TRUE(zk::test::settingsAreCooked(pane.terminalSettingsNow()));
    pane.typeLine("fg");
    EXPECT_TRUE(zk::test::waitUntil(
        5000, [&] { return !zk::test::settingsAreCooked(pane.terminalSettingsNow()); }));
    EXPECT_EQ(pane.waitForExit(300), -1) << "the wait did not go on";
    pane.sendKeys("x");
    EXPECT_EQ(pane.waitForExit(), 75);
    EXPECT_TRUE(pane.terminalIsCooked());
}

// Ctrl+Z while a run waits for another's lock stops it at once, not when the wait is over;
// continued, it waits on and runs once the lock is gone.
TEST(MaintScreen, AStopWhileWaitingForALockStopsAtOnce) {
    TempDir dir;
    writeTwoWipes(dir);
    // Another run's lock: a write lock on the byte of player.dat at 2^40.
    zk::test::HeldLock anotherRun(dir / "player.dat");
    ASSERT_TRUE(anotherRun.held());
    TmuxPane pane(dir.path(), "true", zk::test::kMaintPath + std::string(" --wait=20"), "C",
                  /*jobControl=*/true);
    const std::string shell = pane.paneVariable("pane_pid");
    pid_t run = 0;
    ASSERT_TRUE(zk::test::waitUntil(5000, [&] {
        std::istringstream children(
            zk::test::readFile("/proc/" + shell + "/task/" + shell + "/children"));
        return pane.paneVariable("pane_current_command") == "zkmaint" && children >> run &&
               zk::test::asleep(zk::test::Process{run, zk::test::kMaintPath});
    }));
    pane.signalProgram(SIGTSTP);
    EXPECT_TRUE(zk::test::waitUntil(2000, [&] { return zk::test::stateOf(run) == 'T'; }));
    anotherRun.release();
    zk::test::writeFile(dir / "fg", "");
    EXPECT_EQ(pane.waitForExit(), 0);
    EXPECT_EQ(zk::test::trimmed(pane.lines()[0]), "Updating ZK Data File..resetting");
}

// A key at the report's key wait is every byte it sends: an escape sequence, or a UTF-8
// character, is taken whole, and nothing of it is left for the shell, which reads the terminal
// right after zkmaint's end.
struct WholeKey {
    const char* name;
    const char* bytes;
};
void PrintTo(const WholeKey& k, std::ostream* os) {
    *os << k.name;
}

class TheKeyWait : public testing::TestWithParam<WholeKey> {};

TEST_P(TheKeyWait, TakesTheWholeKeyAndLeavesNothingForTheShell) {
    TempDir dir;
    ::mkdir((dir / "zkday.dat").c_str(), 0755);
    // What is left of the key, read by the shell as soon as zkmaint has ended.
    const std::string leftOver = "; rc=$?; stty raw -echo min 0 time 5; dd bs=64 count=1 "
                                 "2>/dev/null | od -An -tx1 > left; stty sane; (exit $rc)";
    TmuxPane pane(dir.path(), "true", zk::test::kMaintPath + leftOver, "C.UTF-8");
    ASSERT_TRUE(pane.waitForText("Hit any key to return to system"));
    ASSERT_TRUE(zk::test::waitUntil(
        2000, [&] { return !zk::test::settingsAreCooked(pane.terminalSettingsNow()); }));
    pane.sendKeys(GetParam().bytes);
    EXPECT_EQ(pane.waitForExit(), 75);
    EXPECT_EQ(zk::test::trimmed(zk::test::readFile(dir / "left")), "");
    EXPECT_TRUE(pane.terminalIsCooked());
}

INSTANTIATE_TEST_SUITE_P(MaintScreen, TheKeyWait,
                         testing::Values(WholeKey{"Up", "\x1b[A"}, WholeKey{"F5", "\x1b[15~"},
                                         WholeKey{"F1AsSs3", "\x1bOP"},
                                         WholeKey{"ShiftF1", "\x1bO2P"},
                                         WholeKey{"LinuxConsoleF1", "\x1b[[A"},
                                         WholeKey{"EAcuteInUtf8", "\xc3\xa9"},
                                         WholeKey{"EuroSignInUtf8", "\xe2\x82\xac"}),
                         zk::test::byName);
