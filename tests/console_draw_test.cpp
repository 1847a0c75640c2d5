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
#include <random>
#include <sys/ioctl.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

using zk::console::Console;
using zk::console::ConsoleOptions;
using Stop = zk::host::Stop;

namespace {

// A pty whose far side is read into `received` while the console writes; it says it has the
// given size.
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
    // Closes the near side and returns everything the far side received.
    std::string finish() {
        ::close(slave);
        reader.join();
        ::close(master);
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

// The model as one JSON line: its lines, their colours (a hex digit a cell) and the cursor.
std::string modelJson(const zk::console::Screen& s) {
    std::string out = "{\"lines\": [";
    for (int r = 0; r < zk::console::kLines; ++r) {
        if (r) out += ", ";
        appendJsonText(out, s, r);
    }
    out += "], \"colours\": [";
    for (int r = 0; r < zk::console::kLines; ++r) {
        if (r) out += ", ";
        out += '"';
        for (int c = 0; c < zk::console::kColumns; ++c)
            out += "0123456789abcdef"[s.at(r, c).colour & 15];
        out += '"';
    }
    out +=
        "], \"cursor\": [" + std::to_string(s.row()) + ", " + std::to_string(s.column()) + "]}\n";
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

Drawn drawRandomScreens(unsigned seed, int textLines, bool wholeEveryTime) {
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
    Pty pty;
    Drawn run;
    {
        Console con(ConsoleOptions{textLines, in, pty.slave, true});
        auto screenDone = [&] {
            if (wholeEveryTime) con.drawWholeNext();
            con.flush();
            EXPECT_EQ(::write(pty.slave, "", 1), 1);
            run.models += modelJson(con.screen());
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
        const Drawn run = drawRandomScreens(seed, GetParam().textLines, GetParam().whole);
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
                                           Drawing{"WholeAboveAKeptLastLine", 24, true}),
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

} // namespace
