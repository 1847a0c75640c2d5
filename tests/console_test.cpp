// The screen model's wrap and scroll rules, and the keyboard's line rules on piped keys.
#include "console/console.h"
#include "tests/support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

using zk::console::Console;
using zk::console::ConsoleOptions;
using zk::console::Interrupted;
using zk::console::Screen;

namespace {

// A console reading keys from a file of bytes and writing its transcript to another.
struct PipedConsole {
    explicit PipedConsole(const std::string& keys, int textLines = 25) {
        zk::test::writeFile(dir / "keys", keys);
        inFd = ::open((dir / "keys").c_str(), O_RDONLY);
        outFd = ::open((dir / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        con = std::make_unique<Console>(ConsoleOptions{textLines, inFd, outFd});
    }
    ~PipedConsole() {
        con.reset();
        ::close(inFd);
        ::close(outFd);
    }
    std::string transcript() {
        con->flush();
        return zk::test::readFile(dir / "out");
    }
    zk::test::TempDir dir;
    int inFd = -1;
    int outFd = -1;
    std::unique_ptr<Console> con;
};

} // namespace

TEST(ScreenModel, TextPastColumn80ContinuesOnTheNextLine) {
    PipedConsole p("");
    p.con->clearScreen();
    std::string text;
    for (int i = 0; i < 90; ++i) text += static_cast<char>('A' + i % 26);
    p.con->writeText(text);
    const Screen& s = p.con->screen();
    EXPECT_EQ(s.lineText(0), text.substr(0, 80));
    EXPECT_EQ(s.lineText(1).substr(0, 10), text.substr(80));
    EXPECT_EQ(s.row(), 1);
    EXPECT_EQ(s.column(), 10);
    // The transcript shows the wrap as a line end.
    EXPECT_EQ(p.transcript(), text.substr(0, 80) + "\r\n" + text.substr(80));
}

TEST(ScreenModel, WriteLineOfAFullLineLeavesAnEmptyLineBelow) {
    PipedConsole p("");
    p.con->clearScreen();
    p.con->writeLine(std::string(80, 'x'));
    p.con->writeText("y");
    const Screen& s = p.con->screen();
    EXPECT_EQ(s.lineText(1), std::string(80, ' '));
    EXPECT_EQ(s.at(2, 0).ch, 'y');
}

TEST(ScreenModel, ScrollingKeepsLine25WhenTheTextAreaEndsAt24) {
    for (int textLines : {24, 25}) {
        Screen s(textLines);
        s.clear();
        for (int i = 0; i < 30; ++i) {
            s.put(static_cast<unsigned char>('a' + i % 26), 15);
            s.lineEnd();
        }
        EXPECT_EQ(s.row(), textLines - 1);
        // The last line written stands just above the cursor's line.
        EXPECT_EQ(s.at(textLines - 2, 0).ch, 'a' + 29 % 26) << textLines;
        EXPECT_EQ(s.lineText(textLines - 1), std::string(80, ' '));
    }
}

TEST(ScreenModel, ClearBlanksOnlyTheTextArea) {
    Screen s(24);
    // Before the first clear the cursor stands at the bottom of the text area.
    EXPECT_EQ(s.row(), 23);
    s.put('z', 4);
    s.clear();
    EXPECT_EQ(s.row(), 0);
    EXPECT_EQ(s.column(), 0);
    EXPECT_EQ(s.at(23, 0).ch, ' ');
}

struct LineCase {
    const char* name;
    std::string keys;
    std::size_t maxLen;
    std::vector<std::string> lines; // the lines read, in order
    std::string transcript;
};

class ReadLine : public testing::TestWithParam<LineCase> {};

TEST_P(ReadLine, ReturnsWhatThePipedKeysHold) {
    const LineCase& c = GetParam();
    PipedConsole p(c.keys);
    for (const std::string& expected : c.lines) EXPECT_EQ(p.con->readLine(c.maxLen), expected);
    EXPECT_EQ(p.transcript(), c.transcript);
}

INSTANTIATE_TEST_SUITE_P(Keys, ReadLine,
                         testing::Values(LineCase{"CutToMaxLenAndRestDropped",
                                                  std::string(40, 'a') + "\rnext\r",
                                                  30,
                                                  {std::string(30, 'a'), "next"},
                                                  std::string(40, 'a') + "\r\nnext\r\n"},
                                         LineCase{"CrLfIsOneLineEnd",
                                                  "one\r\ntwo\n\nthree\r",
                                                  50,
                                                  {"one", "two", "", "three"},
                                                  "one\r\ntwo\r\n\r\nthree\r\n"},
                                         LineCase{"BackspaceErasesAndControlBytesAreDropped",
                                                  "ab\x08"
                                                  "c\x7f\x7f\x7f"
                                                  "d\x01\x1b"
                                                  "e\n",
                                                  50,
                                                  {"de"},
                                                  "de\r\n"},
                                         LineCase{"EightBitBytesAreKept",
                                                  "\xe9\xff\x80 x\n",
                                                  50,
                                                  {"\xe9\xff\x80 x"},
                                                  "\xe9\xff\x80 x\r\n"},
                                         LineCase{"LineHoldsAt126Characters",
                                                  std::string(200, 'k') + "\n",
                                                  255,
                                                  {std::string(126, 'k')},
                                                  std::string(80, 'k') + "\r\n" +
                                                      std::string(46, 'k') + "\r\n"}),
                         [](const auto& info) { return info.param.name; });

TEST(ReadCommandChar, FirstCharacterOrCarriageReturn) {
    PipedConsole p("yes\n\n x\n");
    EXPECT_EQ(p.con->readCommandChar(), 'y');
    EXPECT_EQ(p.con->readCommandChar(), '\r');
    EXPECT_EQ(p.con->readCommandChar(), ' ');
}

TEST(ReadLine, BreakKeyAndEndOfInputAreReported) {
    {
        PipedConsole p("ab\x03"
                       "cd\n");
        try {
            p.con->readLine(30);
            FAIL() << "no break reported";
        } catch (const Interrupted& i) {
            EXPECT_EQ(i.cause, Interrupted::Cause::BreakKey);
        }
        // What was typed before the break is on the screen.
        EXPECT_EQ(p.transcript(), "ab");
    }
    {
        PipedConsole p("last line without an end");
        try {
            p.con->readLine(30);
            FAIL() << "no end of input reported";
        } catch (const Interrupted& i) {
            EXPECT_EQ(i.cause, Interrupted::Cause::EndOfInput);
        }
    }
}

TEST(Transcript, HasNoEscapeBytesAndClearingStartsAFreshLine) {
    PipedConsole p("");
    p.con->setColour(4);
    p.con->writeText("red");
    p.con->clearScreen();
    p.con->setColour(15);
    p.con->writeLine("white");
    p.con->clearScreen();
    p.con->writeText("x");
    p.con->restore();
    EXPECT_EQ(p.transcript(), "red\r\nwhite\r\nx");
}
