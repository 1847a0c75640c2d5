// zkconfig on a real terminal: tmux at 80 x 25 drives the main menu and the settings editor.
#include "tests/support.h"

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using zk::test::TempDir;
using zk::test::TmuxPane;

TEST(ConfigScreen, MenuAndSettingsEditorInTheirColoursAndTheTerminalRestored) {
    TempDir dir;
    zk::test::writeFile(dir / "zelkarn.cfg", "Joe Sysop\r\nThe Dungeon\r\n\r\nC:\\GAME\\\r\n\r\n");
    std::filesystem::create_directories(dir / "C:/GAME");
    TmuxPane pane(dir.path(), "printf 'shell output\\r\\n'", zk::test::kConfigPath);
    ASSERT_TRUE(pane.waitForText("Your Command Great Warrior -=>"));

    auto text = pane.lines();
    EXPECT_EQ(zk::test::trimmed(text[0]), "Zelkarn Config Menu");
    EXPECT_EQ(zk::test::trimmed(text[7]), "[Q]uit & Save Config");
    EXPECT_EQ(text[9], "Your Command Great Warrior -=>");
    EXPECT_EQ(pane.cursor(), std::make_pair(31, 9));
    auto coloured = pane.lines(true);
    EXPECT_EQ(coloured[0].rfind("\x1b[90mZelkarn Config Menu", 0), 0u) << coloured[0];

    pane.typeLine("c");
    ASSERT_TRUE(pane.waitForText("Configure Zelkarn to your System"));
    text = pane.lines();
    EXPECT_EQ(zk::test::trimmed(text[3]), "[S]ysop Name         :  Currently Set To -=> Joe Sysop");
    EXPECT_EQ(text[3].substr(45, 9), "Joe Sysop");
    EXPECT_EQ(text[5].substr(45, 8), "C:\\GAME\\");
    EXPECT_EQ(zk::test::trimmed(text[6]), "BBS [D]irectory      :  Currently Set To -=>");
    EXPECT_EQ(zk::test::trimmed(text[7]), "[Q]uit To Main");
    coloured = pane.lines(true);
    EXPECT_NE(coloured[3].find("-=> \x1b[97mJoe Sysop"), std::string::npos) << coloured[3];
    EXPECT_NE(coloured[4].find("\x1b[90m[B]BS Name"), std::string::npos) << coloured[4];

    // Backspace erases on the screen and in the entry; cursor and function keys type nothing,
    // also as the Linux console sends F1 and some terminals a modified F1.
    pane.typeLine("b");
    ASSERT_TRUE(pane.waitForText("Enter BBS Name -=>"));
    pane.sendKeys("Dunx");
    ASSERT_TRUE(pane.waitForText("Enter BBS Name -=> Dunx"));
    pane.sendKey("Left");
    pane.sendKey("Up");
    pane.sendKeys("\x1b[[A\x1bO2P");
    pane.sendKeys("\x7f");
    ASSERT_TRUE(pane.waitForLine(10, "Enter BBS Name -=> Dun"));
    pane.typeLine("");
    ASSERT_TRUE(pane.waitForText("Currently Set To -=> Dun"));
    EXPECT_EQ(zk::test::trimmed(pane.lines()[4]),
              "[B]BS Name           :  Currently Set To -=> Dun");

    pane.typeLine("q");
    ASSERT_TRUE(pane.waitForText("Zelkarn Config Menu"));
    pane.typeLine("q");
    EXPECT_EQ(pane.waitForExit(), 0);
    for (const std::string& line : pane.lines()) EXPECT_EQ(zk::test::trimmed(line), "");
    EXPECT_EQ(pane.cursor(), std::make_pair(0, 0));
    EXPECT_TRUE(pane.terminalIsCooked());
    EXPECT_EQ(zk::test::readFile(dir / "C:/GAME/zelkarn.cfg"),
              "Joe Sysop\r\nDun\r\n\r\nC:\\GAME\\\r\n\r\n");
}

TEST(ConfigScreen, CtrlCEndsWithoutSavingAndRestoresTheTerminal) {
    TempDir dir;
    zk::test::writeFile(dir / "zelkarn.cfg", "Joe\r\n");
    TmuxPane pane(dir.path(), "true", zk::test::kConfigPath);
    ASSERT_TRUE(pane.waitForText("Your Command Great Warrior -=>"));
    pane.typeLine("c");
    ASSERT_TRUE(pane.waitForText("Configure Zelkarn"));
    pane.typeLine("s");
    ASSERT_TRUE(pane.waitForText("Enter Sysop Name -=>"));
    pane.sendKeys("Nobody");
    ASSERT_TRUE(pane.waitForText("Enter Sysop Name -=> Nobody"));
    pane.sendKeys("\x03");
    EXPECT_EQ(pane.waitForExit(), 255);
    EXPECT_EQ(zk::test::trimmed(pane.lines()[10]), "Enter Sysop Name -=> Nobody^C");
    EXPECT_EQ(zk::test::readFile(dir / "zelkarn.cfg"), "Joe\r\n");
    EXPECT_TRUE(pane.terminalIsCooked());
}

namespace {

// The code points of a UTF-8 screen line, so that a column is a screen cell.
std::u32string cells(const std::string& utf8) {
    std::u32string out;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        const int n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        char32_t c = n == 1 ? b : b & (0x7F >> n);
        for (int k = 1; k < n && i + k < utf8.size(); ++k)
            c = (c << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        out += c;
        i += static_cast<std::size_t>(n);
    }
    return out;
}

} // namespace

class CodePage437AtAUtf8Terminal : public testing::TestWithParam<std::string> {};

TEST_P(CodePage437AtAUtf8Terminal, ShowsAsItsCharactersAndTypedOnesAreStoredAsBytes) {
    const std::string locale = GetParam();
    // en_US.UTF-8, as SSH clients send it, is not installed here: its name says UTF-8.
    TempDir dir;
    zk::test::writeFile(dir / "zelkarn.cfg", "Joe\r\nCaf\x82 \xcd\xcd\r\n\r\n\r\n\r\n");
    TmuxPane pane(dir.path(), "true", zk::test::kConfigPath, locale);
    ASSERT_TRUE(pane.waitForText("Your Command Great Warrior -=>"));
    pane.typeLine("c");
    ASSERT_TRUE(pane.waitForText("Configure Zelkarn"));
    const std::u32string bbs = cells(pane.lines()[4]);
    // The value still starts in column 46: every character is one cell.
    EXPECT_EQ(bbs.substr(45, 7), U"Caf\u00e9 \u2550\u2550");

    // "é" typed is stored as 0x82; Backspace erases the whole character; "€" (not in code
    // page 437) is dropped.
    pane.typeLine("s");
    ASSERT_TRUE(pane.waitForText("Enter Sysop Name -=>"));
    pane.sendKeys("Ren\u00e9\u20ac!");
    ASSERT_TRUE(pane.waitForText("Enter Sysop Name -=> Ren\u00e9!"));
    pane.sendEnter();
    ASSERT_TRUE(pane.waitForText("Currently Set To -=> Ren\u00e9!"));
    pane.typeLine("b");
    ASSERT_TRUE(pane.waitForText("Enter BBS Name -=>"));
    pane.sendKeys("Caf\u00e9");
    ASSERT_TRUE(pane.waitForText("Enter BBS Name -=> Caf\u00e9"));
    pane.sendKeys("\x7f");
    ASSERT_TRUE(pane.waitForLine(10, "Enter BBS Name -=> Caf"));
    pane.typeLine("e");
    ASSERT_TRUE(pane.waitForText("Currently Set To -=> Cafe"));
    pane.typeLine("q");
    ASSERT_TRUE(pane.waitForText("Zelkarn Config Menu"));
    pane.typeLine("q");
    EXPECT_EQ(pane.waitForExit(), 0);
    EXPECT_EQ(zk::test::readFile(dir / "zelkarn.cfg"), "Ren\x82!\r\nCafe\r\n\r\n\r\n\r\n");
}

INSTANTIATE_TEST_SUITE_P(ConfigScreen, CodePage437AtAUtf8Terminal,
                         testing::Values("C.UTF-8", "en_US.UTF-8"),
                         [](const auto& info) { return zk::test::caseName(info.param); });

class ControlBytesFromTheSettingsFile : public testing::TestWithParam<std::string> {};

TEST_P(ControlBytesFromTheSettingsFile, NeverReachTheTerminalAsControls) {
    const std::string locale = GetParam();
    TempDir dir;
    zk::test::writeFile(dir / "zelkarn.cfg",
                        "Joe\r\nEvil\x1b[?1049h\x1b[?25l\x07!\r\n\r\n\r\n\r\n");
    TmuxPane pane(dir.path(), "true", zk::test::kConfigPath, locale);
    ASSERT_TRUE(pane.waitForText("Your Command Great Warrior -=>"));
    pane.typeLine("c");
    ASSERT_TRUE(pane.waitForText("Configure Zelkarn"));
    const std::string shown =
        locale == "C" ? "Evil?[?1049h?[?25l?!" : "Evil\u2190[?1049h\u2190[?25l\u2022!";
    EXPECT_TRUE(pane.waitForText("Currently Set To -=> " + shown));
    EXPECT_EQ(pane.paneVariable("alternate_on"), "0");
    EXPECT_EQ(pane.paneVariable("cursor_flag"), "1");
    pane.typeLine("q");
    pane.typeLine("q");
    EXPECT_EQ(pane.waitForExit(), 0);
}

INSTANTIATE_TEST_SUITE_P(ConfigScreen, ControlBytesFromTheSettingsFile,
                         testing::Values("C.UTF-8", "C"),
                         [](const auto& info) { return zk::test::caseName(info.param); });

namespace {

// Everything the pane shows: its lines with their colours, and the cursor.
struct PaneScreen {
    std::vector<std::string> lines;
    std::pair<int, int> cursor;
    bool operator==(const PaneScreen&) const = default;
};
void PrintTo(const PaneScreen& s, std::ostream* os) {
    *os << "cursor " << s.cursor.first << ", " << s.cursor.second << "\n";
    for (const std::string& line : s.lines) *os << ::testing::PrintToString(line) << "\n";
}
// The lines as tmux captures them with their SGR attributes (which carry on from line to line),
// in a form where only non-blank cells carry a colour: "{90}" before the first cell of each run
// of one foreground colour. A blank shows no colour, whatever the terminal recorded for it.
std::string coloursOfText(const std::string& captured, std::string& colour, std::string& written) {
    std::string out;
    for (std::size_t i = 0; i < captured.size(); ++i) {
        if (captured[i] == '\x1b' && i + 1 < captured.size() && captured[i + 1] == '[') {
            const std::size_t end = captured.find('m', i);
            std::size_t at = i + 2;
            while (at < end) {
                std::size_t next = captured.find(';', at);
                if (next == std::string::npos || next > end) next = end;
                const std::string code = captured.substr(at, next - at);
                if (code == "0" || code.empty() || code == "39" ||
                    (code.size() == 2 && (code[0] == '3' || code[0] == '9')))
                    colour = code == "0" || code.empty() ? "39" : code;
                at = next + 1;
            }
            i = end;
            continue;
        }
        if (captured[i] != ' ' && colour != written) {
            out += "{" + colour + "}";
            written = colour;
        }
        out += captured[i];
    }
    return out;
}

PaneScreen shownOn(TmuxPane& pane) {
    PaneScreen s{pane.lines(true), pane.cursor()};
    std::string colour = "39";
    std::string written = "39";
    for (std::string& line : s.lines) line = coloursOfText(line, colour, written);
    return s;
}

// Another program's output, over the whole screen and leaving a colour set.
constexpr const char* kOtherOutput = "\x1b[2J\x1b[4;3Hsomething else was here\x1b[31m";

} // namespace

TEST(ConfigScreen, AStandardOutputThatCannotBeWrittenIsToldOnTheTerminal) {
    // Standard output closed from an interactive shell: no screen, but the line on standard
    // error says why, and nothing is created or saved.
    TempDir dir;
    zk::test::writeFile(dir / "zelkarn.cfg", "Joe\r\n");
    TmuxPane pane(dir.path(), "true", zk::test::kConfigPath + std::string(" >&-"));
    EXPECT_EQ(pane.waitForExit(), 6);
    EXPECT_EQ(zk::test::trimmed(pane.lines()[0]), "zkconfig: standard output: Bad file descriptor");
    EXPECT_EQ(zk::test::readFile(dir / "zelkarn.cfg"), "Joe\r\n");
}

TEST(ConfigScreen, StoppedAndContinuedItGivesTheTerminalBackAndTakesItAgain) {
    TempDir dir;
    zk::test::writeFile(dir / "zelkarn.cfg", "Joe\r\n");
    TmuxPane pane(dir.path(), "true", zk::test::kConfigPath, "C", /*jobControl=*/true);
    ASSERT_TRUE(pane.waitForText("Your Command Great Warrior -=>"));
    pane.typeLine("c");
    ASSERT_TRUE(pane.waitForText("Configure Zelkarn"));
    const PaneScreen before = shownOn(pane);

    pane.signalProgram(SIGTSTP);
    // Stopped: the terminal is as the shell gave it.
    EXPECT_TRUE(zk::test::waitUntil(5000, [&] {
        return zk::test::settingsAreCooked(pane.terminalSettingsNow());
    })) << pane.terminalSettingsNow();
    // Something else writes on the screen meanwhile; fg brings the program back.
    pane.writeToTerminal(kOtherOutput);
    zk::test::writeFile(dir / "fg", "");
    ASSERT_TRUE(pane.waitForLine(3, "[S]ysop Name         :  Currently Set To -=> Joe"));
    EXPECT_FALSE(pane.waitForText("something else", 100));
    // Drawn whole again: every cell and colour, and the cursor, as before the stop.
    EXPECT_EQ(shownOn(pane), before);
    EXPECT_FALSE(zk::test::settingsAreCooked(pane.terminalSettingsNow()));

    // Raw again: a typed line is echoed once, by the program.
    pane.typeLine("s");
    ASSERT_TRUE(pane.waitForText("Enter Sysop Name -=>"));
    pane.sendKeys("Bob");
    ASSERT_TRUE(pane.waitForText("Enter Sysop Name -=> Bob"));
    EXPECT_FALSE(pane.waitForText("BobBob", 200));
    pane.sendEnter();
    ASSERT_TRUE(pane.waitForText("Currently Set To -=> Bob"));
    pane.typeLine("q");
    ASSERT_TRUE(pane.waitForText("Zelkarn Config Menu"));
    pane.typeLine("q");
    EXPECT_EQ(pane.waitForExit(), 0);
    EXPECT_TRUE(pane.terminalIsCooked());
    EXPECT_EQ(zk::test::readFile(dir / "zelkarn.cfg"), "Bob\r\n\r\n\r\n\r\n\r\n");
}

TEST(ConfigScreen, ASignalWhileTheReportIsWrittenStillGivesTheTerminalBack) {
    TempDir dir;
    zk::test::writeFile(dir / "zelkarn.cfg", "Joe\r\n");
    // The rename of the new zelkarn.cfg is slow and then fails; SIGTERM arrives meanwhile.
    TempDir marks;
    const std::string paused = marks / "paused";
    const std::string shim = "LD_PRELOAD=" + zk::test::shellQuote(zk::test::kShimPath) +
                             " ZKSHIM_FAULTS='rename|1|1|5|1500|0|zelkarn.cfg'" +
                             " ZKSHIM_PAUSED=" + zk::test::shellQuote(paused) + " ";
    TmuxPane pane(dir.path(), "true", shim + zk::test::kConfigPath + " 2>err");
    ASSERT_TRUE(pane.waitForText("Your Command Great Warrior -=>"));
    pane.typeLine("q");
    ASSERT_TRUE(zk::test::waitUntil(5000, [&] { return zk::test::exists(paused); }));
    pane.signalProgram(SIGTERM);
    // The failure (EIO, 162) came first and decides.
    EXPECT_EQ(pane.waitForExit(), 162);
    EXPECT_TRUE(pane.waitForText("Runtime error 162 at 0002:0006."));
    EXPECT_TRUE(pane.terminalIsCooked());
    EXPECT_EQ(zk::test::readFile(dir / "err").find("terminate"), std::string::npos);
    EXPECT_EQ(zk::test::readFile(dir / "zelkarn.cfg"), "Joe\r\n");
}

TEST(ConfigScreen, ACompanionStartedFromARemovedDirectoryKeepsTheProgramRunning) {
    TempDir dir;
    const std::string game = dir / "game";
    std::filesystem::create_directories(game);
    std::filesystem::create_directories(dir / "work");
    std::string dosGame = "C:" + game + "\\";
    std::replace(dosGame.begin(), dosGame.end(), '/', '\\');
    zk::test::writeFile(dir / "work/zelkarn.cfg", "S\r\nB\r\n\r\n" + dosGame + "\r\n\r\n");
    zk::test::writeFile(game + "/zkedit.exe", "MZ editor");
    TmuxPane pane(dir.path(), "true",
                  "(cd work && ZK_DRIVE_C=/ ZK_DOS_RUNNER=true exec " +
                      zk::test::shellQuote(zk::test::kConfigPath) + ")");
    ASSERT_TRUE(pane.waitForText("Your Command Great Warrior -=>"));
    std::filesystem::remove_all(dir / "work");
    pane.typeLine("p");
    ASSERT_TRUE(pane.waitForLine(9, "Your Command Great Warrior -=>"));
    pane.typeLine("q");
    EXPECT_EQ(pane.waitForExit(), 0);
    EXPECT_TRUE(pane.terminalIsCooked());
    EXPECT_TRUE(zk::test::exists(game + "/zelkarn.cfg"));
}

// A crash, here a signal whose default action dumps core, still gives the terminal back:
// its mode as found, colour and scrolling region reset.
class ACrash : public testing::TestWithParam<int> {};

TEST_P(ACrash, GivesTheTerminalBack) {
    const int sig = GetParam();
    TempDir dir;
    zk::test::writeFile(dir / "zelkarn.cfg", "Joe\r\n");
    TmuxPane pane(dir.path(), "ulimit -c 0",
                  zk::test::shellQuote(zk::test::kConfigPath) + " 2>err");
    ASSERT_TRUE(pane.waitForText("Your Command Great Warrior -=>"));
    pane.typeLine("c");
    ASSERT_TRUE(pane.waitForText("Configure Zelkarn"));
    ASSERT_FALSE(zk::test::settingsAreCooked(pane.terminalSettingsNow()));
    pane.signalProgram(sig);
    EXPECT_EQ(pane.waitForExit(), 128 + sig);
    EXPECT_TRUE(pane.terminalIsCooked());
    // The colour is reset: the shell's own text after the crash is in the default colour.
    pane.writeToTerminal("after");
    ASSERT_TRUE(pane.waitForText("after"));
    const auto coloured = pane.lines(true);
    const auto at = std::find_if(coloured.begin(), coloured.end(), [](const std::string& l) {
        return l.find("after") != std::string::npos;
    });
    ASSERT_NE(at, coloured.end());
    EXPECT_EQ(zk::test::trimmed(*at).rfind("after", 0), 0u) << *at;
    EXPECT_EQ(zk::test::readFile(dir / "zelkarn.cfg"), "Joe\r\n");
}

INSTANTIATE_TEST_SUITE_P(ConfigScreen, ACrash, testing::Values(SIGSEGV, SIGABRT),
                         zk::test::bySignal);

namespace {

// A companion's script and what it leaves on the terminal.
struct CompanionCase {
    std::string name;
    std::string printed; // printf's format, in the script's single quotes
};
void PrintTo(const CompanionCase& c, std::ostream* os) {
    *os << c.name;
}

} // namespace

// A companion that leaves its own screen, a colour, reverse video or a hidden cursor behind
// leaves none of it: the attributes are reset and the cursor shown before the menu is drawn
// again, whole.
class AfterACompanion : public testing::TestWithParam<CompanionCase> {};

TEST_P(AfterACompanion, TheMenuIsWholeAgainWithTheAttributesResetAndTheCursorShown) {
    TempDir dir;
    zk::test::writeFile(dir / "zelkarn.cfg", "Joe\r\n");
    zk::test::writeFile(dir / "zkedit.exe",
                        "#!/bin/sh\nprintf '" + GetParam().printed + "'\ntouch ran\n");
    ::chmod((dir / "zkedit.exe").c_str(), 0755);
    TmuxPane pane(dir.path(), "true", zk::test::kConfigPath);
    ASSERT_TRUE(pane.waitForText("Your Command Great Warrior -=>"));
    const PaneScreen menu = shownOn(pane);
    pane.typeLine("p");
    ASSERT_TRUE(zk::test::waitUntil(5000, [&] { return zk::test::exists(dir / "ran"); }));
    ASSERT_TRUE(pane.waitForLine(0, "Zelkarn Config Menu"));
    EXPECT_TRUE(zk::test::waitUntil(2000, [&] { return shownOn(pane) == menu; }));
    EXPECT_EQ(shownOn(pane), menu);
    EXPECT_FALSE(pane.waitForText("something else", 100));
    for (const std::string& line : pane.lines(true))
        EXPECT_EQ(line.find("\x1b[7m"), std::string::npos) << line;
    EXPECT_EQ(pane.paneVariable("cursor_flag"), "1");
    pane.typeLine("q");
    EXPECT_EQ(pane.waitForExit(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    ConfigScreen, AfterACompanion,
    testing::Values(
        CompanionCase{"a player editor that leaves its screen and a colour", kOtherOutput},
        CompanionCase{"reverse video left on and the cursor hidden", "\\033[7m\\033[?25l"}),
    zk::test::byName);

// A runner that leaves half a line: its status line stands on a line of its own, from column
// 1, below what the runner printed. A program that cannot start: its DOS error with the host
// file and the cause right below it.
TEST(ConfigScreen, TheRunnersStatusAndAFailedStartsCauseStandOnLinesOfTheirOwn) {
    TempDir dir;
    zk::test::writeFile(dir / "zelkarn.cfg", "Joe\r\n");
    zk::test::writeFile(dir / "zkreset.exe", "MZ reset");
    TmuxPane pane(dir.path(), "export ZK_DOS_RUNNER='printf partial; exit 3'",
                  zk::test::kConfigPath);
    ASSERT_TRUE(pane.waitForText("Your Command Great Warrior -=>"));
    pane.typeLine("r");
    ASSERT_TRUE(pane.waitForText("reset the game?"));
    pane.typeLine("y");
    ASSERT_TRUE(pane.waitForText("DOS runner ended with status 3."));
    auto lines = pane.lines();
    const auto status = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
        return l.find("DOS runner ended") != std::string::npos;
    });
    ASSERT_NE(status, lines.begin());
    EXPECT_EQ(zk::test::trimmed(*status), "DOS runner ended with status 3.");
    EXPECT_EQ(zk::test::trimmed(*(status - 1)).find("partial"), 0u) << *(status - 1);
    pane.typeLine("");
    ASSERT_TRUE(pane.waitForLine(0, "Zelkarn Config Menu"));

    // zkedit.exe is not there.
    pane.typeLine("p");
    ASSERT_TRUE(pane.waitForText("Dos error #2"));
    const std::string cause = "zkconfig: zkedit.exe: No such file or directory";
    ASSERT_TRUE(pane.waitForText(cause));
    lines = pane.lines();
    const auto error = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
        return zk::test::trimmed(l) == "Dos error #2";
    });
    ASSERT_NE(error, lines.end());
    ASSERT_NE(error + 1, lines.end());
    EXPECT_EQ(zk::test::trimmed(*(error + 1)), cause);
    pane.typeLine("");
    ASSERT_TRUE(pane.waitForLine(0, "Zelkarn Config Menu"));
    pane.typeLine("q");
    EXPECT_EQ(pane.waitForExit(), 0);
}

// A control byte inside an unfinished escape sequence ends the sequence and counts as the key
// it is: Enter still ends the line, Ctrl+C still breaks.
TEST(ConfigScreen, AnEscapeSequenceCutShortSwallowsNoKey) {
    TempDir dir;
    zk::test::writeFile(dir / "zelkarn.cfg", "Joe\r\n");
    TmuxPane pane(dir.path(), "true", zk::test::kConfigPath);
    ASSERT_TRUE(pane.waitForText("Your Command Great Warrior -=>"));
    pane.typeLine("c");
    ASSERT_TRUE(pane.waitForText("Configure Zelkarn"));
    pane.typeLine("s");
    ASSERT_TRUE(pane.waitForText("Enter Sysop Name -=>"));
    pane.sendKeys("Jo\x1b[");
    pane.sendEnter();
    ASSERT_TRUE(pane.waitForText("Currently Set To -=> Jo"));
    pane.typeLine("b");
    ASSERT_TRUE(pane.waitForText("Enter BBS Name -=>"));
    pane.sendKeys("X\x1b[\x03");
    EXPECT_EQ(pane.waitForExit(), 255);
    EXPECT_EQ(zk::test::readFile(dir / "zelkarn.cfg"), "Joe\r\n");
}

// Ctrl+L at a prompt, and a new terminal size, draw the whole screen again at once; the line
// being typed stays as it was, and Ctrl+L is not part of it.
class CtrlLAndANewTerminalSize : public testing::TestWithParam<bool> {};

TEST_P(CtrlLAndANewTerminalSize, DrawTheWholeScreenAgain) {
    const bool ctrlL = GetParam();
    SCOPED_TRACE(ctrlL ? "Ctrl+L" : "SIGWINCH");
    TempDir dir;
    zk::test::writeFile(dir / "zelkarn.cfg", "Joe\r\n");
    TmuxPane pane(dir.path(), "true", zk::test::kConfigPath);
    ASSERT_TRUE(pane.waitForText("Your Command Great Warrior -=>"));
    pane.typeLine("c");
    ASSERT_TRUE(pane.waitForText("Configure Zelkarn"));
    pane.typeLine("s");
    ASSERT_TRUE(pane.waitForText("Enter Sysop Name -=>"));
    pane.sendKeys("Bo");
    ASSERT_TRUE(pane.waitForText("Enter Sysop Name -=> Bo"));
    const PaneScreen before = shownOn(pane);
    pane.writeToTerminal(kOtherOutput);
    ASSERT_TRUE(pane.waitForText("something else was here"));
    if (ctrlL)
        pane.sendKeys("\x0c");
    else
        pane.signalProgram(SIGWINCH);
    ASSERT_TRUE(pane.waitForLine(10, "Enter Sysop Name -=> Bo"));
    EXPECT_FALSE(pane.waitForText("something else", 100));
    EXPECT_EQ(shownOn(pane), before);
    pane.typeLine("b");
    ASSERT_TRUE(pane.waitForText("Currently Set To -=> Bob"));
    pane.typeLine("q");
    ASSERT_TRUE(pane.waitForText("Zelkarn Config Menu"));
    pane.typeLine("q");
    EXPECT_EQ(pane.waitForExit(), 0);
    EXPECT_EQ(zk::test::readFile(dir / "zelkarn.cfg"), "Bob\r\n\r\n\r\n\r\n\r\n");
}

INSTANTIATE_TEST_SUITE_P(ConfigScreen, CtrlLAndANewTerminalSize, testing::Values(true, false),
                         [](const auto& info) {
                             return std::string(info.param ? "CtrlL" : "SIGWINCH");
                         });

TEST(ConfigScreen, AFailedSaveKeepsTheSessionAndTheNextQSavesTheEdits) {
    TempDir dir;
    zk::test::writeFile(dir / "zelkarn.cfg", "Joe Sysop\r\nThe Dungeon\r\n\r\nGAME\\\r\n\r\n");
    TmuxPane pane(dir.path(), "true", zk::test::kConfigPath);
    ASSERT_TRUE(pane.waitForText("Your Command Great Warrior -=>"));
    pane.typeLine("c");
    ASSERT_TRUE(pane.waitForText("Configure Zelkarn to your System"));
    pane.typeLine("s");
    pane.typeLine("New Sysop");
    ASSERT_TRUE(pane.waitForText("Currently Set To -=> New Sysop"));
    pane.typeLine("q");
    ASSERT_TRUE(pane.waitForText("Zelkarn Config Menu"));

    // GAME\ is not there: the report, its cause below it, and the word that nothing was saved.
    pane.typeLine("q");
    ASSERT_TRUE(pane.waitForText("Press Enter to return to the menu; nothing was saved."));
    auto text = pane.lines();
    EXPECT_EQ(zk::test::trimmed(text[9]), "Your Command Great Warrior -=> q");
    EXPECT_EQ(zk::test::trimmed(text[10]), "Runtime error 003 at 0002:0002.");
    EXPECT_EQ(zk::test::trimmed(text[11]), "zkconfig: GAME/zelkarn.cfg: No such file or directory");
    EXPECT_EQ(zk::test::trimmed(text[12]), "Press Enter to return to the menu; nothing was saved.");
    EXPECT_EQ(pane.waitForExit(300), -1) << "did not wait for Enter";

    // Enter: the menu with the edit kept; the sysop makes the directory and Q saves.
    pane.typeLine("");
    ASSERT_TRUE(pane.waitForLine(10, ""));
    EXPECT_EQ(zk::test::trimmed(pane.lines()[0]), "Zelkarn Config Menu");
    pane.typeLine("c");
    ASSERT_TRUE(pane.waitForText("Currently Set To -=> New Sysop"));
    pane.typeLine("q");
    ASSERT_TRUE(pane.waitForLine(0, "Zelkarn Config Menu"));
    std::filesystem::create_directories(dir / "GAME");
    pane.typeLine("q");
    EXPECT_EQ(pane.waitForExit(), 0);
    EXPECT_EQ(zk::test::readFile(dir / "GAME/zelkarn.cfg"),
              "New Sysop\r\nThe Dungeon\r\n\r\nGAME\\\r\n\r\n");
}

// A --set while the session is open: the first Q finds zelkarn.cfg changed, saves nothing and
// says so as a failed save does, below the prompt, and waits for Enter; the menu comes back
// with the session's edits, and a Q right after saves over the file.
TEST(ConfigScreen, AFileChangedSinceTheSessionReadItIsSavedOverAtTheSecondQ) {
    TempDir dir;
    zk::test::writeFile(dir / "zelkarn.cfg", "Joe Sysop\r\nThe Dungeon\r\n\r\n\r\n\r\n");
    TmuxPane pane(dir.path(), "true", zk::test::kConfigPath);
    ASSERT_TRUE(pane.waitForText("Your Command Great Warrior -=>"));
    pane.typeLine("c");
    ASSERT_TRUE(pane.waitForText("Configure Zelkarn to your System"));
    pane.typeLine("s");
    pane.typeLine("New Sysop");
    ASSERT_TRUE(pane.waitForText("Currently Set To -=> New Sysop"));
    pane.typeLine("q");
    ASSERT_TRUE(pane.waitForLine(0, "Zelkarn Config Menu"));

    const auto set =
        zk::test::config(dir.path(), "", zk::test::RunOptions{.args = {"--set", "bbs=Script BBS"}});
    ASSERT_EQ(set.status, 0) << set.error;
    pane.typeLine("q");
    ASSERT_TRUE(pane.waitForText("Press Enter to return to the menu; nothing was saved."));
    const auto text = pane.lines();
    EXPECT_EQ(zk::test::trimmed(text[9]), "Your Command Great Warrior -=> q");
    // The cause line is longer than a screen line: it goes on on the next one.
    EXPECT_EQ(text[10] + zk::test::trimmed(text[11]),
              "zkconfig: zelkarn.cfg: changed since zkconfig read it; press Q again to save over "
              "it");
    EXPECT_EQ(zk::test::trimmed(text[12]), "Press Enter to return to the menu; nothing was saved.");
    EXPECT_EQ(pane.waitForExit(300), -1) << "did not wait for Enter";
    EXPECT_EQ(zk::test::readFile(dir / "zelkarn.cfg"), "Joe Sysop\r\nScript BBS\r\n\r\n\r\n\r\n");

    pane.typeLine("");
    ASSERT_TRUE(pane.waitForLine(10, ""));
    EXPECT_EQ(zk::test::trimmed(pane.lines()[0]), "Zelkarn Config Menu");
    pane.typeLine("q");
    EXPECT_EQ(pane.waitForExit(), 0);
    EXPECT_EQ(zk::test::readFile(dir / "zelkarn.cfg"), "New Sysop\r\nThe Dungeon\r\n\r\n\r\n\r\n");
}

// The program's own writes are no change of someone else's: a Q that rewrote zelkarn.cfg in
// place (the directory refusing the new file), failed at its flush and wrote the former bytes
// back has changed the file's time, and the next Q saves without a word about a change.
TEST(ConfigScreen, AWriteBackOfItsOwnIsNoChangeForTheNextQ) {
    TempDir dir;
    zk::test::writeFile(dir / "zelkarn.cfg", "Joe\r\n");
    zk::test::ageFile(dir / "zelkarn.cfg");
    const std::string shim =
        "LD_PRELOAD=" + zk::test::shellQuote(zk::test::kShimPath) +
        " ZKSHIM_FAULTS='open|1|1|13|0|0|.zelkarn.cfg.;fsync|1|1|5|0|0|zelkarn.cfg' ";
    TmuxPane pane(dir.path(), "true", shim + zk::test::kConfigPath);
    ASSERT_TRUE(pane.waitForText("Your Command Great Warrior -=>"));
    pane.typeLine("q");
    ASSERT_TRUE(pane.waitForText("Press Enter to return to the menu; nothing was saved."));
    EXPECT_TRUE(pane.waitForText("Runtime error 162 at 0002:0004."));
    EXPECT_EQ(zk::test::readFile(dir / "zelkarn.cfg"), "Joe\r\n");
    pane.typeLine("");
    ASSERT_TRUE(pane.waitForLine(10, ""));
    pane.typeLine("q");
    EXPECT_EQ(pane.waitForExit(), 0);
    EXPECT_EQ(zk::test::readFile(dir / "zelkarn.cfg"), "Joe\r\n\r\n\r\n\r\n\r\n");
}

TEST(ConfigScreen, AFailedBatchFileKeepsTheSession) {
    TempDir dir;
    zk::test::writeFile(dir / "zelkarn.cfg", "S\r\nB\r\n\r\nGAME\\\r\n\r\n");
    TmuxPane pane(dir.path(), "true", zk::test::kConfigPath);
    ASSERT_TRUE(pane.waitForText("Your Command Great Warrior -=>"));
    pane.typeLine("m");
    pane.typeLine("");
    pane.typeLine("");
    ASSERT_TRUE(pane.waitForText("Press Enter to return to the menu; nothing was saved."));
    EXPECT_TRUE(pane.waitForText("Runtime error 003 at 0003:0002."));
    EXPECT_TRUE(pane.waitForText("zkconfig: GAME/zelkarn.bat: No such file or directory"));
    pane.typeLine("");
    ASSERT_TRUE(pane.waitForLine(12, ""));
    std::filesystem::create_directories(dir / "GAME");
    pane.typeLine("m");
    pane.typeLine("");
    pane.typeLine("");
    EXPECT_TRUE(
        zk::test::waitUntil(5000, [&] { return zk::test::exists(dir / "GAME/zelkarn.bat"); }));
    pane.sendKeys("\x03");
    EXPECT_EQ(pane.waitForExit(), 255);
}

namespace {

// Waits for the pane to show only the size line, broken between words into `rows` (one a line,
// separated by '\n'), with the cursor below it.
bool showsOnlyTheSizeLine(TmuxPane& pane, const std::string& rows) {
    const std::vector<std::string> wanted = zk::test::linesOf(rows);
    return zk::test::waitUntil(5000, [&] {
        const auto text = pane.lines();
        for (std::size_t r = 0; r < text.size(); ++r) {
            const std::string part = r < wanted.size() ? wanted[r] : "";
            if (zk::test::trimmed(text[r]) != part) return false;
        }
        return pane.cursor() == std::make_pair(0, static_cast<int>(wanted.size()));
    });
}

// The main menu and the settings editor as an 80 x 25 terminal shows them, the lines of a larger
// one cut to 25.
struct MenusShown {
    PaneScreen menu;
    PaneScreen editor;
};

PaneScreen cutTo25Lines(PaneScreen s) {
    s.lines.resize(25);
    return s;
}

const MenusShown& menusAt80x25() {
    static const MenusShown shown = [] {
        TempDir dir;
        zk::test::writeFile(dir / "zelkarn.cfg", "Joe\r\n");
        TmuxPane pane(dir.path(), "true", zk::test::kConfigPath);
        MenusShown s;
        EXPECT_TRUE(pane.waitForText("Your Command Great Warrior -=>"));
        s.menu = shownOn(pane);
        pane.typeLine("c");
        EXPECT_TRUE(pane.waitForText("Configure Zelkarn to your System"));
        s.editor = shownOn(pane);
        return s;
    }();
    return shown;
}

struct PaneSizeCase {
    const char* name;
    int columns;
    int lines;
    bool large;             // large enough for the screen
    const char* sizeLine{}; // else the line that says so, as the terminal shows it
};
void PrintTo(const PaneSizeCase& c, std::ostream* os) {
    *os << c.name;
}

class ConfigTerminalSize : public ::testing::TestWithParam<PaneSizeCase> {};

} // namespace

// A terminal at least 80 x 24 shows the menus as an 80 x 25 one does (at 24 lines the 25th,
// blank in the menus, is scrolled as it comes). A smaller one shows only the line that says so,
// drops the keys typed meanwhile, and gets the menu whole once it is large enough; Ctrl+C there
// ends as the break key does, with nothing saved.
TEST_P(ConfigTerminalSize, ShowsTheMenusOrTheLineThatSaysItIsTooSmall) {
    const PaneSizeCase& c = GetParam();
    const MenusShown& expected = menusAt80x25();
    TempDir dir;
    zk::test::writeFile(dir / "zelkarn.cfg", "Joe\r\n");
    TmuxPane pane(dir.path(), "true", zk::test::kConfigPath, "C", false,
                  zk::test::PaneOptions{.columns = c.columns, .lines = c.lines});
    if (c.large) {
        ASSERT_TRUE(pane.waitForText("Your Command Great Warrior -=>"));
        EXPECT_EQ(cutTo25Lines(shownOn(pane)), expected.menu);
        pane.typeLine("c");
        ASSERT_TRUE(pane.waitForText("Configure Zelkarn to your System"));
        EXPECT_EQ(cutTo25Lines(shownOn(pane)), expected.editor);
        pane.typeLine("q");
        ASSERT_TRUE(pane.waitForLine(0, "Zelkarn Config Menu"));
        pane.typeLine("q");
        EXPECT_EQ(pane.waitForExit(), 0);
        EXPECT_EQ(zk::test::readFile(dir / "zelkarn.cfg"), "Joe\r\n\r\n\r\n\r\n\r\n");
        return;
    }
    ASSERT_TRUE(showsOnlyTheSizeLine(pane, c.sizeLine));
    // Keys typed at the line are dropped; Ctrl+L, after them, shows the line again over what
    // another program wrote, so they have all been read by then.
    pane.typeLine("c");
    pane.typeLine("s");
    pane.sendKeys("typed blind");
    pane.writeToTerminal(kOtherOutput);
    ASSERT_TRUE(pane.waitForText("something else was here"));
    pane.sendKeys("\x0c");
    ASSERT_TRUE(showsOnlyTheSizeLine(pane, c.sizeLine));

    // Large enough: the main menu, whole, with nothing typed at its prompt.
    pane.resize(80, 25);
    ASSERT_TRUE(pane.waitForText("Your Command Great Warrior -=>"));
    EXPECT_TRUE(zk::test::waitUntil(2000, [&] { return shownOn(pane) == expected.menu; }));
    EXPECT_EQ(shownOn(pane), expected.menu);

    // Too small again at the menu, and Ctrl+C: "^C" below the line, and nothing saved.
    pane.resize(c.columns, c.lines);
    ASSERT_TRUE(showsOnlyTheSizeLine(pane, c.sizeLine));
    const int below = pane.cursor().second;
    pane.sendKeys("\x03");
    EXPECT_EQ(pane.waitForExit(), 255);
    EXPECT_EQ(zk::test::trimmed(pane.lines()[static_cast<std::size_t>(below)]), "^C");
    EXPECT_TRUE(pane.terminalIsCooked());
    EXPECT_EQ(zk::test::readFile(dir / "zelkarn.cfg"), "Joe\r\n");
}

INSTANTIATE_TEST_SUITE_P(Sizes, ConfigTerminalSize,
                         ::testing::Values(PaneSizeCase{"Small", 60, 20, false,
                                                        "The terminal is 60 x 20; zkconfig needs "
                                                        "80 x 24. Make it\n"
                                                        "larger, or press Ctrl+C."},
                                           PaneSizeCase{"Narrow", 40, 20, false,
                                                        "The terminal is 40 x 20; zkconfig needs\n"
                                                        "80 x 24. Make it larger, or press\n"
                                                        "Ctrl+C."},
                                           PaneSizeCase{"OneLineShort", 80, 23, false,
                                                        "The terminal is 80 x 23; zkconfig needs "
                                                        "80 x 24. Make it larger, or press\n"
                                                        "Ctrl+C."},
                                           PaneSizeCase{"ExactlyLargeEnough", 80, 24, true},
                                           PaneSizeCase{"Larger", 100, 30, true}),
                         [](const auto& info) { return std::string(info.param.name); });

namespace {

struct StopCase {
    const char* name;
    bool byScript;                  // started by a shell script that waits for it
    std::vector<std::string> lines; // typed lines that lead to where Ctrl+Z is typed
    std::string typed;              // typed there before Ctrl+Z, without Enter
    int row;                        // the screen line that shows it
    std::string shownThere;         // what that line shows
    std::vector<std::string> after; // typed lines after fg, up to the main menu's Q
    std::string saved;              // zelkarn.cfg after Q
};
void PrintTo(const StopCase& c, std::ostream* os) {
    *os << c.name;
}

class CtrlZ : public ::testing::TestWithParam<StopCase> {};

} // namespace

// Ctrl+Z typed at the terminal stops zkconfig as SIGTSTP does: the shell gets the terminal as it
// gave it, and the commands typed at its prompt reach the shell, never the entry line. After fg
// the screen is whole again, the line typed so far is kept, and Ctrl+Z itself was never stored.
TEST_P(CtrlZ, StopsForTheShellAndFgGoesOnWithTheLineAsItWas) {
    const StopCase& c = GetParam();
    TempDir dir;
    zk::test::writeFile(dir / "zelkarn.cfg", "Joe\r\n");
    // A script stops with the program, as with the terminal's own suspend key, so that the
    // shell gets the terminal back.
    const std::string program =
        c.byScript ? "sh -c " + zk::test::shellQuote(zk::test::shellQuote(zk::test::kConfigPath) +
                                                     "; exit $?")
                   : zk::test::kConfigPath;
    TmuxPane pane(dir.path(), "true", program, "C", /*jobControl=*/true,
                  zk::test::PaneOptions{.shellPrompt = true});
    ASSERT_TRUE(pane.waitForText("Your Command Great Warrior -=>"));
    for (const std::string& line : c.lines) pane.typeLine(line);
    if (!c.typed.empty()) pane.sendKeys(c.typed);
    ASSERT_TRUE(pane.waitForLine(c.row, c.shownThere));
    const PaneScreen before = shownOn(pane);

    pane.sendKeys("\x1a");
    ASSERT_TRUE(pane.waitForText("Stopped")) << ::testing::PrintToString(pane.lines());
    ASSERT_TRUE(pane.waitForText("sh$"));
    EXPECT_TRUE(zk::test::settingsAreCooked(pane.terminalSettingsNow()));
    pane.typeLine("printf 'the shell %s\\n' answers");
    ASSERT_TRUE(pane.waitForText("the shell answers"));
    pane.typeLine("fg");

    ASSERT_TRUE(pane.waitForLine(c.row, c.shownThere));
    EXPECT_TRUE(zk::test::waitUntil(2000, [&] { return shownOn(pane) == before; }));
    EXPECT_EQ(shownOn(pane), before);
    EXPECT_FALSE(zk::test::settingsAreCooked(pane.terminalSettingsNow()));
    for (const std::string& line : c.after) pane.typeLine(line);
    EXPECT_EQ(pane.waitForExit(), 0);
    EXPECT_TRUE(pane.terminalIsCooked());
    EXPECT_EQ(zk::test::readFile(dir / "zelkarn.cfg"), c.saved);
}

INSTANTIATE_TEST_SUITE_P(Stops, CtrlZ,
                         ::testing::Values(StopCase{"AtTheMainMenu",
                                                    false,
                                                    {},
                                                    "",
                                                    9,
                                                    "Your Command Great Warrior -=>",
                                                    {"q"},
                                                    "Joe\r\n\r\n\r\n\r\n\r\n"},
                                           StopCase{"AtAnEntryLine",
                                                    false,
                                                    {"c", "s"},
                                                    "abc",
                                                    10,
                                                    "Enter Sysop Name -=> abc",
                                                    {"d", "q", "q"},
                                                    "abcd\r\n\r\n\r\n\r\n\r\n"},
                                           StopCase{"StartedByAScript",
                                                    true,
                                                    {"c", "b"},
                                                    "Dun",
                                                    10,
                                                    "Enter BBS Name -=> Dun",
                                                    {"geon", "q", "q"},
                                                    "Joe\r\nDungeon\r\n\r\n\r\n\r\n"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Started with SIGTSTP ignored (a signal ignored at start stays ignored), Ctrl+Z does nothing:
// no stop, and nothing stored.
TEST(ConfigScreen, CtrlZDoesNothingWhenStopsWereIgnoredAtStart) {
    TempDir dir;
    zk::test::writeFile(dir / "zelkarn.cfg", "Joe\r\n");
    TmuxPane pane(dir.path(), "true",
                  "env --ignore-signal=TSTP " + zk::test::shellQuote(zk::test::kConfigPath), "C",
                  /*jobControl=*/true, zk::test::PaneOptions{.shellPrompt = true});
    ASSERT_TRUE(pane.waitForText("Your Command Great Warrior -=>"));
    pane.typeLine("c");
    pane.typeLine("s");
    pane.sendKeys("ab");
    ASSERT_TRUE(pane.waitForLine(10, "Enter Sysop Name -=> ab"));
    pane.sendKeys("\x1a");
    pane.typeLine("c");
    ASSERT_TRUE(pane.waitForText("Currently Set To -=> abc"));
    EXPECT_FALSE(pane.waitForText("Stopped", 100));
    pane.typeLine("q");
    pane.typeLine("q");
    EXPECT_EQ(pane.waitForExit(), 0);
    EXPECT_EQ(zk::test::readFile(dir / "zelkarn.cfg"), "abc\r\n\r\n\r\n\r\n\r\n");
}
