// What a terminal shows after each screen the console draws: random sequences of screens
// (menus, edits with Backspace and Ctrl+L, long values that wrap, text that scrolls past the
// last line, other programs' output over the screen) go to a real pty, and a terminal emulator
// (python3-pyte, tests/replay_check.py) replays the bytes: after every screen it must show the
// model exactly, cell for cell, colour for colour, cursor included. And the size the pty says it
// has decides whether the screen is shown at all.
#include "console/charset.h"
#include "console/console.h"
#include "tests/support.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <mutex>
#include <poll.h>
#include <pty.h>
#include <random>
#include <regex>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

using zk::console::Console;
using zk::console::ConsoleOptions;
using Stop = zk::host::Stop;

namespace {

// A pty whose far side is read into `received` while the console writes; it says it has the
// given size. Left without finish() (a console that threw, a failed assertion), it still ends
// its reader, so the test fails with its own message.
struct Pty {
    explicit Pty(winsize size = {25, 80, 0, 0}) {
        master = ::posix_openpt(O_RDWR | O_NOCTTY);
        EXPECT_GE(master, 0);
        ::grantpt(master);
        ::unlockpt(master);
        slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
        EXPECT_GE(slave, 0);
        termios t{};
        ::tcgetattr(slave, &t);
        ::cfmakeraw(&t); // the bytes as the console writes them
        ::tcsetattr(slave, TCSANOW, &t);
        ::ioctl(slave, TIOCSWINSZ, &size);
        reader = std::thread([this] {
            char buf[4096];
            for (;;) {
                const ssize_t n = ::read(master, buf, sizeof buf);
                if (n <= 0) break;
                const std::lock_guard<std::mutex> lock(mutex);
                received.append(buf, static_cast<std::size_t>(n));
            }
        });
    }
    ~Pty() { (void)finish(); }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;
    // Closes the near side and returns everything the far side received.
    std::string finish() {
        if (slave >= 0) ::close(slave);
        slave = -1;
        if (reader.joinable()) reader.join();
        if (master >= 0) ::close(master);
        master = -1;
        return received;
    }
    int master = -1;
    int slave = -1;
    std::thread reader;
    std::mutex mutex;
    std::string received;
};

void appendJsonText(std::string& out, const zk::console::Screen& s, int row) {
    char buf[8];
    out += '"';
    for (int c = 0; c < zk::console::kColumns; ++c) {
        std::snprintf(buf, sizeof buf, "\\u%04x",
                      static_cast<unsigned>(zk::console::cp437Character(s.at(row, c).ch)));
        out += buf;
    }
    out += '"';
}

// What a terminal of `lines` lines is to show of the model as one JSON line: its lines (all 25,
// or at 24 the view Screen::viewTop names), their colours (a hex digit a cell) and the cursor.
std::string modelJson(const zk::console::Screen& s, int lines = zk::console::kLines) {
    const int top = lines == zk::console::kLines ? 0 : s.viewTop();
    std::string out = "{\"lines\": [";
    for (int r = top; r < top + lines; ++r) {
        if (r > top) out += ", ";
        appendJsonText(out, s, r);
    }
    out += "], \"colours\": [";
    for (int r = top; r < top + lines; ++r) {
        if (r > top) out += ", ";
        out += '"';
        for (int c = 0; c < zk::console::kColumns; ++c)
            out += "0123456789abcdef"[s.at(r, c).colour & 15];
        out += '"';
    }
    out += "], \"cursor\": [" + std::to_string(s.row() - top) + ", " + std::to_string(s.column()) +
           "]}\n";
    return out;
}

const char* const kPhrases[] = {
    "Zelkarn Config Menu",
    "*-------------------------*",
    "[C]onfig Zelkarn to Your System",
    "[S]ysop Name         :  Currently Set To -=> ",
    "Your Command Great Warrior -=> ",
    "Enter BBS Name -=> ",
    "",
    "Game not reset",
    "Are you SURE you want to reset the game? [Y/N] ",
};

std::string randomText(std::mt19937& rng) {
    auto pick = [&](unsigned n) { return std::uniform_int_distribution<unsigned>(0, n - 1)(rng); };
    switch (pick(6)) {
    case 0: { // a long value that wraps
        std::string s;
        const unsigned n = 60 + pick(200);
        for (unsigned i = 0; i < n; ++i) s += static_cast<char>('A' + pick(26));
        return s;
    }
    case 1: { // any byte: code page 437 letters and the glyphs of control bytes
        std::string s;
        const unsigned n = pick(40);
        for (unsigned i = 0; i < n; ++i) s += static_cast<char>(1 + pick(255));
        return s;
    }
    case 2: // blanks inside and at the end
        return std::string(pick(10), ' ') + "x" + std::string(pick(50), ' ');
    default:
        return kPhrases[pick(sizeof kPhrases / sizeof *kPhrases)];
    }
}

// One run: screens drawn through one console, the model after each, and the bytes the
// terminal received, a NUL after each screen (the console never writes NUL: byte 0 is a blank).
struct Drawn {
    std::string stream;
    std::string models;
};

Drawn drawRandomScreens(unsigned seed, int textLines, bool wholeEveryTime, int terminalLines) {
    std::mt19937 rng(seed);
    auto pick = [&](unsigned n) { return std::uniform_int_distribution<unsigned>(0, n - 1)(rng); };
    // The whole sequence is chosen first: the keys of every line go into the key file.
    struct Screen {
        bool clear;
        std::vector<std::pair<int, std::string>> lines; // colour, text; a leading '\n' ends it
        bool overwritten;                               // another program writes over it
        bool read;
    };
    std::vector<Screen> screens;
    std::string keys;
    const int colours[] = {4, 7, 8, 15};
    for (int i = 0; i < 30; ++i) {
        Screen s{i == 0 || pick(7) != 0, {}, pick(8) == 0, pick(4) != 0};
        const unsigned count = pick(5) == 0 ? 20 + pick(20) : 1 + pick(12);
        for (unsigned k = 0; k < count; ++k) {
            const int colour = pick(5) == 0 ? static_cast<int>(pick(16)) : colours[pick(4)];
            std::string text = pick(4) ? "\n" : "";
            text += randomText(rng);
            s.lines.emplace_back(colour, std::move(text));
        }
        if (s.read) {
            const unsigned n = pick(4) == 0 ? 70 + pick(56) : pick(12);
            for (unsigned k = 0; k < n; ++k) {
                const unsigned what = pick(20);
                if (what == 0)
                    keys += '\x0c'; // Ctrl+L
                else if (what < 4)
                    keys += pick(2) ? '\x7f' : '\b';
                else
                    keys += static_cast<char>(32 + pick(224));
            }
            keys += '\r';
        }
        screens.push_back(s);
    }

    zk::test::TempDir dir;
    zk::test::writeFile(dir / "keys", keys);
    const int in = ::open((dir / "keys").c_str(), O_RDONLY);
    Pty pty(winsize{static_cast<unsigned short>(terminalLines), 80, 0, 0});
    Drawn run;
    {
        Console con(ConsoleOptions{textLines, in, pty.slave, true});
        auto screenDone = [&] {
            if (wholeEveryTime) con.drawWholeNext();
            con.flush();
            EXPECT_EQ(::write(pty.slave, "", 1), 1);
            run.models += modelJson(con.screen(), terminalLines);
        };
        for (const Screen& s : screens) {
            if (s.clear) con.clearScreen();
            for (const auto& [colour, text] : s.lines) {
                con.setColour(colour);
                if (text.starts_with('\n'))
                    con.writeLine(std::string_view(text).substr(1));
                else
                    con.writeText(text);
            }
            screenDone();
            if (s.overwritten) {
                const std::string other = "\x1b[0m\x1b[2J\x1b[7;3Hother output\r\n\x1b[31mred";
                EXPECT_EQ(::write(pty.slave, other.data(), other.size()),
                          static_cast<ssize_t>(other.size()));
                con.drawWholeNext();
            }
            if (s.read) {
                (void)con.readLine(Console::kMaxLine);
                screenDone();
            }
        }
        con.beginExit();
    }
    ::close(in);
    run.stream = pty.finish();
    return run;
}

// The python that has pyte, for the replay.
std::string pythonWithPyte() {
    for (const char* python : {"/usr/bin/python3", "python3"}) {
        const std::string probe = std::string(python) + " -c 'import pyte' 2>/dev/null";
        if (std::system(probe.c_str()) == 0) return python;
    }
    return {};
}

struct Drawing {
    const char* name;
    int textLines;
    bool whole;
    int terminalLines = 25;
};
void PrintTo(const Drawing& d, std::ostream* os) {
    *os << d.name;
}

class EveryScreen : public ::testing::TestWithParam<Drawing> {};

TEST_P(EveryScreen, ShowsTheModelExactlyInATerminalEmulator) {
    const std::string python = pythonWithPyte();
    ASSERT_FALSE(python.empty()) << "the replay needs python3-pyte";
    ::setenv("LC_ALL", "C.UTF-8", 1); // code page 437 as UTF-8: several bytes a cell
    std::setlocale(LC_ALL, "");
    zk::test::TempDir dir;
    std::string command = python + " " ZK_SOURCE_DIR "/tests/replay_check.py";
    for (unsigned seed = 1; seed <= 8; ++seed) {
        const Drawn run = drawRandomScreens(seed, GetParam().textLines, GetParam().whole,
                                            GetParam().terminalLines);
        const std::string base = dir / ("run" + std::to_string(seed));
        zk::test::writeFile(base + ".bytes", run.stream);
        zk::test::writeFile(base + ".models", run.models);
        command += " " + base;
    }
    std::setlocale(LC_ALL, "C");
    ::unsetenv("LC_ALL");
    FILE* check = ::popen((command + " 2>&1").c_str(), "r");
    ASSERT_NE(check, nullptr);
    std::string report;
    char buf[4096];
    while (std::fgets(buf, sizeof buf, check)) report += buf;
    EXPECT_EQ(::pclose(check), 0) << report;
}

INSTANTIATE_TEST_SUITE_P(Drawings, EveryScreen,
                         ::testing::Values(Drawing{"DifferenceOnTheWholeScreen", 25, false},
                                           Drawing{"DifferenceAboveAKeptLastLine", 24, false},
                                           Drawing{"WholeOnTheWholeScreen", 25, true},
                                           Drawing{"WholeAboveAKeptLastLine", 24, true},
                                           // A terminal of 24 lines shows the view of 24.
                                           Drawing{"DifferenceOnATerminalOf24Lines", 25, false, 24},
                                           Drawing{"WholeOnATerminalOf24Lines", 25, true, 24},
                                           Drawing{"AKeptLastLineOnATerminalOf24Lines", 24, false,
                                                   24}),
                         [](const auto& info) { return std::string(info.param.name); });

// The size the terminal says it has decides between the screen and the line that says it is
// too small: in a console that watches the size, a terminal smaller than 80 x 24 shows only that
// line, its keys are dropped (nothing is typed blind), and the way out's words go below it. One
// that cannot say its size, or says 0, counts as 80 x 25; a console that does not watch draws
// whatever the size.
struct SizeCase {
    const char* name;
    unsigned short columns;
    unsigned short lines;
    const char* watcher;
    bool screenShown;
    const char* sizeLine = nullptr; // else the line that says so, broken between words
};
void PrintTo(const SizeCase& c, std::ostream* os) {
    *os << c.name;
}

class TerminalSize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(TerminalSize, DecidesBetweenTheScreenAndTheLineThatSaysItIsTooSmall) {
    const SizeCase& c = GetParam();
    zk::test::TempDir dir;
    zk::test::writeFile(dir / "keys", "typed\r");
    const int in = ::open((dir / "keys").c_str(), O_RDONLY);
    Pty pty(winsize{c.lines, c.columns, 0, 0});
    std::string typed;
    bool endOfInput = false;
    {
        Console con(ConsoleOptions{.inFd = in, .outFd = pty.slave, .sizeWatcher = c.watcher});
        con.clearScreen();
        con.writeText("Menu -=> ");
        try {
            typed = con.readLine(Console::kMaxLine);
        } catch (const Stop& i) {
            endOfInput = i.cause == Stop::Cause::EndOfInput;
        }
        con.beginExit();
        if (endOfInput) con.writeLine("^C");
    }
    ::close(in);
    const std::string stream = pty.finish();
    if (c.screenShown) {
        EXPECT_EQ(typed, "typed");
        // The screen's text, with the cursor hidden while it is drawn.
        EXPECT_NE(stream.find("Menu -=> \x1b[?25htyped"), std::string::npos) << stream;
        EXPECT_EQ(stream.find("The terminal is"), std::string::npos) << stream;
        return;
    }
    EXPECT_TRUE(endOfInput);
    // Cleared, the line, and below it the "^C" of the way out; the menu and the keys never
    // reach the terminal.
    const std::string line = std::string("\x1b[H\x1b[J") + c.sizeLine;
    const auto at = stream.find(line);
    ASSERT_NE(at, std::string::npos) << stream;
    EXPECT_EQ(stream.find("Menu"), std::string::npos) << stream;
    EXPECT_EQ(stream.find("typed"), std::string::npos) << stream;
    const std::string after = stream.substr(at + line.size());
    EXPECT_NE(after.find("^C\r\n"), std::string::npos) << after;
    EXPECT_EQ(after.find('H'), std::string::npos) << "the cursor was moved: " << after;
}

INSTANTIATE_TEST_SUITE_P(Sizes, TerminalSize,
                         ::testing::Values(SizeCase{"Small", 60, 20, "zkwatch", false,
                                                    "The terminal is 60 x 20; zkwatch needs 80 x "
                                                    "24. Make it\r\nlarger, or press Ctrl+C.\r\n"},
                                           SizeCase{"Narrow", 40, 20, "zkwatch", false,
                                                    "The terminal is 40 x 20; zkwatch needs\r\n"
                                                    "80 x 24. Make it larger, or press\r\n"
                                                    "Ctrl+C.\r\n"},
                                           SizeCase{"OneColumnShort", 79, 25, "zkwatch", false,
                                                    "The terminal is 79 x 25; zkwatch needs 80 x "
                                                    "24. Make it larger, or press\r\nCtrl+C.\r\n"},
                                           SizeCase{"OneLineShort", 80, 23, "zkwatch", false,
                                                    "The terminal is 80 x 23; zkwatch needs 80 x "
                                                    "24. Make it larger, or press Ctrl+C.\r\n"},
                                           SizeCase{"ExactlyLargeEnough", 80, 24, "zkwatch", true},
                                           SizeCase{"Larger", 200, 60, "zkwatch", true},
                                           SizeCase{"SaysNothing", 0, 0, "zkwatch", true},
                                           SizeCase{"SaysNoColumns", 0, 30, "zkwatch", true},
                                           SizeCase{"NotWatched", 60, 20, "", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A program run at a pty of its own (its controlling terminal, with the output processing a new
// pty has: OPOST and ONLCR), as a sysop's terminal runs it. Each step is keys typed, or a stop
// (SIGSTOP) and a continue, and is done once `until` has come after it (a screen reaches the
// terminal in one write), or with an empty `until` once the program has ended.
struct PtyStep {
    std::string keys;
    const char* until;
    bool stopAndContinue = false;
};
struct PtySession {
    std::string bytes;
    std::vector<std::size_t> marks; // the byte count after each step, the start first
    int status = -1;
};

// Whether the program is waiting for a key: in a poll (or ppoll) with no time limit, as
// /proc tells of its system call; asked for up to ten seconds, as long as a screen's text is
// waited for. A program that has ended, or a /proc that does not say, waits no further.
bool waitingForAKey(pid_t pid) {
    const std::string path = "/proc/" + std::to_string(pid) + "/syscall";
    return zk::test::waitUntil(10000, [&] {
        std::istringstream call(zk::test::readFile(path));
        std::string number, fds, count, limit;
        if (!(call >> number >> fds >> count >> limit)) return number.empty();
        // poll(fds, n, -1) (the int -1 in 32 or 64 bits), or ppoll(fds, n, NULL, ...).
        return (number == "7" && (limit == "0xffffffff" || limit == "0xffffffffffffffff")) ||
               (number == "271" && limit == "0x0");
    });
}

PtySession atAPty(const std::string& dir, const std::vector<std::string>& argv,
                  const char* firstScreen, const std::vector<PtyStep>& steps,
                  unsigned short lines = 25) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::string env[] = {"PATH=/usr/bin:/bin", "LC_ALL=C", "XDG_CONFIG_HOME=/nonexistent",
                         "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0"};
    char* envp[] = {env[0].data(), env[1].data(), env[2].data(), env[3].data(), nullptr};
    winsize size{lines, 80, 0, 0};
    int master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
    if (pid == 0) {
        if (::chdir(dir.c_str()) == 0) ::execve(args[0], args.data(), envp);
        ::_exit(127);
    }
    PtySession s;
    EXPECT_GT(pid, 0);
    if (pid <= 0) return s;
    // Reads until `until` has come after byte `from`, or the program's end.
    const auto readUntil = [&](std::size_t from, const std::string& until) {
        while (until.empty() || s.bytes.find(until, from) == std::string::npos) {
            pollfd p{master, POLLIN, 0};
            if (::poll(&p, 1, 10000) <= 0) {
                ADD_FAILURE() << "no " << until << " after: " << s.bytes.substr(from);
                return false;
            }
            char buf[4096];
            const ssize_t n = ::read(master, buf, sizeof buf);
            if (n <= 0) return until.empty();
            s.bytes.append(buf, static_cast<std::size_t>(n));
        }
        // The text can come before the rest of its screen (the cursor's last move) on a busy
        // machine: the screen is whole once the program waits for a key again, in a poll
        // without a time limit, and what it wrote before that is read with it.
        if (!until.empty() && waitingForAKey(pid)) {
            for (pollfd p{master, POLLIN, 0}; ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN);) {
                char buf[4096];
                const ssize_t n = ::read(master, buf, sizeof buf);
                if (n <= 0) break;
                s.bytes.append(buf, static_cast<std::size_t>(n));
            }
        }
        return true;
    };
    bool going = readUntil(0, firstScreen);
    s.marks.push_back(s.bytes.size());
    for (const PtyStep& step : steps) {
        if (!going) break;
        const std::size_t from = s.bytes.size();
        if (step.stopAndContinue) {
            int status = 0;
            ::kill(pid, SIGSTOP);
            ::waitpid(pid, &status, WUNTRACED);
            ::kill(pid, SIGCONT);
        } else {
            // Keys are typed once the program reads them: in raw mode, and waiting for a key.
            // Raw mode alone is too early: a key wait that begins by discarding the keys typed
            // ahead (zkmaint's report) would lose a key typed between the two.
            EXPECT_TRUE(zk::test::waitUntil(5000, [&] {
                termios mode{};
                return ::tcgetattr(master, &mode) == 0 && (mode.c_lflag & ICANON) == 0;
            }));
            EXPECT_TRUE(waitingForAKey(pid));
            EXPECT_EQ(::write(master, step.keys.data(), step.keys.size()),
                      static_cast<ssize_t>(step.keys.size()));
        }
        going = readUntil(from, step.until);
        s.marks.push_back(s.bytes.size());
    }
    if (going) (void)readUntil(s.bytes.size(), ""); // to the end
    ::close(master);
    int status = 0;
    ::waitpid(pid, &status, 0);
    s.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return s;
}

// A batch file that cannot be written, with long answers and a long game directory: the report
// and its cause line run past line 24 and the model scrolls. A terminal of 24 lines then shows
// the model's lines 2 to 25, and shows them again after Ctrl+L and after a stop and a continue;
// back at the menu (a clear) it shows lines 1 to 24. Each screen is compared, cell by cell, with
// the same session on a terminal of 25 lines, which shows the whole model.
TEST(TheViewOf24Lines, IsWhatATerminalOf24LinesShowsThroughAFailedMCtrlLAndAStop) {
    const std::string python = pythonWithPyte();
    ASSERT_FALSE(python.empty()) << "the replay needs python3-pyte";
    zk::test::TempDir dir;
    const std::string gameDir(250, 'g');
    ASSERT_EQ(::mkdir((dir / gameDir).c_str(), 0755), 0);
    zk::test::writeFile(dir / "zelkarn.cfg",
                        zk::test::cfg("Joe", "The Cave", "", gameDir + "\\", ""));
    const std::vector<PtyStep> steps = {
        {"m\r", "(NO PATH)  -=> "},
        {"nodir/" + std::string(120, 'n') + "\r", "Path and Drop File to use -=> "},
        {std::string(126, 'd') + "\r", "nothing was saved."},
        {"\x0c", "nothing was saved."},
        {"", "nothing was saved.", true},
        {"\r", "Your Command Great Warrior -=> "},
        {"\x03", ""},
    };
    std::string command = python + " " ZK_SOURCE_DIR "/tests/view_check.py";
    for (unsigned short lines : {24, 25}) {
        const PtySession s = atAPty(dir.path(), {zk::test::kConfigPath},
                                    "Your Command Great Warrior -=> ", steps, lines);
        EXPECT_EQ(s.status, 255);
        ASSERT_EQ(s.marks.size(), steps.size() + 1);
        const std::string base = dir / ("at" + std::to_string(lines));
        zk::test::writeFile(base + ".bytes", s.bytes);
        std::string marks;
        for (std::size_t i = 0; i + 1 < s.marks.size(); ++i)
            marks += std::to_string(s.marks[i]) + "\n"; // the end is no screen
        zk::test::writeFile(base + ".marks", marks);
        command += " " + base;
        // Nothing is sent for row 25 of a 24-line terminal.
        if (lines == 24) {
            EXPECT_FALSE(std::regex_search(s.bytes, std::regex("\x1b\\[25[;H]"))) << s.bytes;
        }
    }
    command += " 0,0,0,1,1,1,0";
    FILE* check = ::popen((command + " 2>&1").c_str(), "r");
    ASSERT_NE(check, nullptr);
    std::string report;
    char buf[4096];
    while (std::fgets(buf, sizeof buf, check)) report += buf;
    EXPECT_EQ(::pclose(check), 0) << report;
}

// What both programs send a terminal from their first byte on: no SGR before the program
// first sets a colour (a report written before keeps the terminal's own colour), and each
// line end reaches the terminal as exactly CR LF, never CR CR LF, where its output processing
// is on as a new pty has it.
struct FirstBytes {
    const char* name;
    const char* program;
    const char* setUp; // "cfg", "nocfg", "game", "broken"
    const char* firstScreen;
    std::vector<PtyStep> steps;
    const char* firstSgr; // the program's first colour, or "" for none in the whole session
    int status;
};
void PrintTo(const FirstBytes& c, std::ostream* os) {
    *os << c.name;
}

class TheFirstBytes : public ::testing::TestWithParam<FirstBytes> {};

TEST_P(TheFirstBytes, HaveNoColourBeforeTheFirstAndEveryLineEndIsCrLf) {
    const FirstBytes& c = GetParam();
    zk::test::TempDir dir;
    const std::string setUp = c.setUp;
    if (setUp == "cfg")
        zk::test::writeFile(dir / "zelkarn.cfg", zk::test::cfg("Joe", "The Cave", "", "", ""));
    if (setUp == "broken") {
        ASSERT_EQ(::mkdir((dir / "zkday.dat").c_str(), 0755), 0);
    }
    if (setUp == "game")
        zk::test::writeGame(dir, [](int n) {
            const std::string who = n == 2 ? zk::test::padded("Player 2") : std::string(30, ' ');
            return std::pair{who + std::string(420, 'x'),
                             who + zk::test::int16(0) + zk::test::int16(30)};
        });
    const PtySession s = atAPty(dir.path(), {c.program}, c.firstScreen, c.steps);
    EXPECT_EQ(s.status, c.status) << s.bytes;
    EXPECT_EQ(s.bytes.find("\r\r\n"), std::string::npos) << s.bytes;
    // Every LF comes after a CR.
    for (std::size_t at = s.bytes.find('\n'); at != std::string::npos;
         at = s.bytes.find('\n', at + 1))
        EXPECT_TRUE(at > 0 && s.bytes[at - 1] == '\r') << at << ": " << s.bytes;
    std::smatch sgr;
    const bool any = std::regex_search(s.bytes, sgr, std::regex("\x1b\\[[0-9;]*m"));
    if (std::string(c.firstSgr).empty()) {
        EXPECT_FALSE(any) << s.bytes;
    } else {
        ASSERT_TRUE(any) << s.bytes;
        EXPECT_EQ(sgr.str(), c.firstSgr) << s.bytes;
    }
}

INSTANTIATE_TEST_SUITE_P(
    BothPrograms, TheFirstBytes,
    ::testing::Values(
        FirstBytes{"ZkmaintsNight", zk::test::kMaintPath, "game", "", {}, "\x1b[31m", 0},
        FirstBytes{"ZkmaintsReportOfAFileThatCannotBeOpened",
                   zk::test::kMaintPath,
                   "broken",
                   "Hit any key to return to system",
                   {{"x", ""}},
                   "",
                   75},
        FirstBytes{"ZkconfigWithoutItsFile", zk::test::kConfigPath, "nocfg", "", {}, "", 104},
        FirstBytes{"ZkconfigsSession",
                   zk::test::kConfigPath,
                   "cfg",
                   "Your Command Great Warrior -=> ",
                   {{"c\r", "To Main"}, {"q\r", "Menu"}, {"q\r", ""}},
                   "\x1b[90m",
                   0}),
    zk::test::byName);

} // namespace
