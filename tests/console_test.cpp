// The screen model's wrap and scroll rules, and the keyboard's line rules on piped keys.
#include "console/charset.h"
#include "console/console.h"
#include "host/errors.h"
#include "tests/support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <iconv.h>
#include <ostream>
#include <unistd.h>

using zk::console::Console;
using zk::console::ConsoleOptions;
using Stop = zk::host::Stop;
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
    EXPECT_EQ(p.transcript(), text.substr(0, 80) + "\n" + text.substr(80));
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

// Line 25 itself is checked on a real terminal (maint_screen_test): the model never writes it.
TEST(ScreenModel, ScrollingStaysWithinTheTextArea) {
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

TEST(ScreenModel, ClearBlanksTheTextAreaAndHomesTheCursor) {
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

void PrintTo(const LineCase& c, std::ostream* os) {
    *os << c.name;
}

class ReadLine : public testing::TestWithParam<LineCase> {};

TEST_P(ReadLine, ReturnsWhatThePipedKeysHold) {
    const LineCase& c = GetParam();
    PipedConsole p(c.keys);
    for (const std::string& expected : c.lines) EXPECT_EQ(p.con->readLine(c.maxLen), expected);
    EXPECT_EQ(p.transcript(), c.transcript);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, ReadLine,
    testing::Values(
        LineCase{"CutToMaxLenAndRestDropped",
                 std::string(40, 'a') + "\rnext\r",
                 30,
                 {std::string(30, 'a'), "next"},
                 std::string(40, 'a') + "\nnext\n"},
        LineCase{"CrLfIsOneLineEnd",
                 "one\r\ntwo\n\nthree\r",
                 50,
                 {"one", "two", "", "three"},
                 "one\ntwo\n\nthree\n"},
        LineCase{"BackspaceErasesAndControlBytesAreDropped",
                 "ab\x08"
                 "c\x7f\x7f\x7f"
                 "d\x01\x1b"
                 "e\n",
                 50,
                 {"de"},
                 "de\n"},
        // Ctrl+Z through a pipe is a control byte like the others: no stop, nothing stored.
        LineCase{"PipedCtrlZIsDropped",
                 "ab\x1a"
                 "c\n",
                 50,
                 {"abc"},
                 "abc\n"},
        // Stored as they came; outside UTF-8 a C1 control code (128 to 159) shows as "?".
        LineCase{
            "EightBitBytesAreKept", "\xe9\xff\x80 x\n", 50, {"\xe9\xff\x80 x"}, "\xe9\xff? x\n"},
        LineCase{"LineHoldsAt126Characters",
                 std::string(200, 'k') + "\n",
                 255,
                 {std::string(126, 'k')},
                 std::string(80, 'k') + "\n" + std::string(46, 'k') + "\n"}),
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
        } catch (const Stop& i) {
            EXPECT_EQ(i.cause, Stop::Cause::BreakKey);
        }
        // What was typed before the break is on the screen.
        EXPECT_EQ(p.transcript(), "ab");
    }
    {
        PipedConsole p("last line without an end");
        try {
            p.con->readLine(30);
            FAIL() << "no end of input reported";
        } catch (const Stop& i) {
            EXPECT_EQ(i.cause, Stop::Cause::EndOfInput);
        }
    }
}

TEST(Transcript, HasNoEscapeBytesAndEndsWithALineEnd) {
    PipedConsole p("");
    p.con->setColour(4);
    p.con->writeText("red");
    p.con->clearScreen();
    p.con->setColour(15);
    p.con->writeLine("white");
    p.con->clearScreen();
    p.con->writeText("x");
    p.con->restore();
    p.con->restore();
    // LF line ends, a fresh line for every screen, and one final line end, however often the
    // console is restored.
    EXPECT_EQ(p.transcript(), "red\nwhite\nx\n");
}

TEST(Transcript, ControlBytesInATextAreOneCellEachAndNeverControls) {
    // The tests run in the C locale: no UTF-8, so every control byte shows as "?".
    PipedConsole p("");
    p.con->writeText(std::string("A\x1b[?1049h\x07\x08\x0d\x0a\x7f\0Z", 16));
    EXPECT_EQ(p.con->screen().column(), 16);
    EXPECT_EQ(p.transcript(), "A?[?1049h????? Z");
}

namespace {

// glibc's own conversion of one code page 437 byte.
std::string iconvCp437(unsigned char byte) {
    iconv_t cd = ::iconv_open("UTF-8", "CP437");
    if (cd == reinterpret_cast<iconv_t>(-1)) return "?";
    char in[1] = {static_cast<char>(byte)};
    char out[8];
    char* inp = in;
    char* outp = out;
    std::size_t inLeft = 1, outLeft = sizeof out;
    ::iconv(cd, &inp, &inLeft, &outp, &outLeft);
    ::iconv_close(cd);
    return std::string(out, sizeof out - outLeft);
}

std::string face(unsigned char byte, bool utf8) {
    std::string s;
    zk::console::appendFace(s, byte, utf8);
    return s;
}

} // namespace

TEST(CodePage437, HighBytesAreGlibcsCharactersAndTypedOnesComeBack) {
    for (int b = 128; b < 256; ++b) {
        const auto byte = static_cast<unsigned char>(b);
        EXPECT_EQ(face(byte, true), iconvCp437(byte)) << "byte " << b;
        EXPECT_EQ(zk::console::cp437ByteOf(zk::console::cp437Character(byte)), byte) << b;
        // Without a UTF-8 locale the byte goes out as it is, but for the C1 control codes.
        EXPECT_EQ(face(byte, false), b < 160 ? "?" : std::string(1, static_cast<char>(byte)));
    }
    EXPECT_EQ(face(0x82, true), "\u00e9");
    EXPECT_EQ(face(0xCD, true), "\u2550");
    // Control bytes show as the PC's glyphs, never as controls, and are never typed.
    EXPECT_EQ(face(1, true), "\u263a");
    EXPECT_EQ(face(27, true), "\u2190");
    EXPECT_EQ(face(127, true), "\u2302");
    EXPECT_EQ(zk::console::cp437ByteOf(U'\u263a'), std::nullopt);
    EXPECT_EQ(zk::console::cp437ByteOf(U'\u20ac'), std::nullopt); // the euro sign: not in 437
}

namespace {

struct Utf8Case {
    const char* name;
    std::string bytes;
    std::u32string characters;
};

void PrintTo(const Utf8Case& c, std::ostream* os) {
    *os << c.name;
}

} // namespace

class Utf8Reader : public testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8Reader, GivesWholeCharactersAndDropsBrokenOnes) {
    const Utf8Case& c = GetParam();
    zk::console::Utf8Reader r;
    std::u32string got;
    for (unsigned char b : c.bytes)
        if (const auto ch = r.feed(b)) got += *ch;
    EXPECT_EQ(got, c.characters);
}

INSTANTIATE_TEST_SUITE_P(Bytes, Utf8Reader,
                         testing::ValuesIn(std::vector<Utf8Case>{
                             {"OneTwoAndThreeBytes", "e\xc3\xa9\xe2\x95\x90", U"e\u00e9\u2550"},
                             {"StillWaiting", "\xc3", U""},
                             // The next byte counts alone.
                             {"BrokenOff",
                              "\xc3"
                              "a",
                              U"a"},
                             {"Overlong", "\xc0\xaf", U""},
                             {"AContinuationByteWithNoLead", "\xa9", U""},
                             {"FourBytes", "\xf0\x9f\x98\x80", U"\U0001f600"},
                         }),
                         zk::test::byName);

namespace {

using Refusal = zk::console::StoredText::Refusal;

struct StoredCase {
    const char* name;
    std::string given;
    bool utf8;
    std::string bytes; // when stored
    Refusal refusal;
    char32_t character;
};

void PrintTo(const StoredCase& c, std::ostream* os) {
    *os << c.name;
}

} // namespace

class StoredText : public testing::TestWithParam<StoredCase> {};

TEST_P(StoredText, AGivenValueBecomesCodePage437OrIsRefusedWhole) {
    const StoredCase& c = GetParam();
    const auto got = zk::console::storedTextOf(c.given, c.utf8);
    EXPECT_EQ(got.refusal, c.refusal);
    EXPECT_EQ(got.bytes, c.bytes);
    EXPECT_EQ(got.character, c.character);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, StoredText,
    testing::ValuesIn(std::vector<StoredCase>{
        {"CodePage437Characters", "Ren\xc3\xa9 \xe2\x95\x90!", true, "Ren\x82 \xcd!", Refusal::None,
         0},
        {"Empty", "", true, "", Refusal::None, 0},
        {"TheLastByteOfThePage", "\xc2\xa0", true, "\xff", Refusal::None, 0},
        {"TheEuroSign", "5 \xe2\x82\xac", true, "", Refusal::NotInCodePage, U'\u20ac'},
        {"AnEmoji", "\xf0\x9f\x98\x80", true, "", Refusal::NotInCodePage, U'\U0001f600'},
        // The PC's glyphs for control bytes would store a control byte.
        {"TheGlyphOf13", "\xe2\x99\xaa", true, "", Refusal::Control, U'\u266a'},  // 13
        {"TheGlyphOf127", "\xe2\x8c\x82", true, "", Refusal::Control, U'\u2302'}, // 127
        {"TheGlyphOf27", "\xe2\x86\x90", true, "", Refusal::Control, U'\u2190'},  // 27
        {"ACarriageReturn", "a\rb", true, "", Refusal::Control, U'\r'},
        {"ALineFeedAsBytes", "a\nb", false, "", Refusal::Control, U'\n'},
        {"DeleteAsBytes", "\x7f", false, "", Refusal::Control, 127},
        {"ANulAsBytes", std::string("a\0b", 3), false, "", Refusal::Control, 0},
        {"AnEscape", "\x1b[2J", true, "", Refusal::Control, 27},
        // Bytes that are not UTF-8: a lone lead, one broken off, a stray continuation, an
        // overlong form, a surrogate.
        {"ALoneLead", "caf\xc3", true, "", Refusal::NotUtf8, 0},
        {"ALeadBrokenOff",
         "\xc3"
         "a",
         true, "", Refusal::NotUtf8, U'a'},
        {"AStrayContinuation", "\xa9", true, "", Refusal::NotUtf8, 0xA9},
        {"AnOverlongForm", "\xc0\xaf", true, "", Refusal::NotUtf8, 0xAF},
        {"ASurrogate", "\xed\xa0\x80", true, "", Refusal::NotUtf8, 0x80},
        // Without UTF-8 the bytes are the code page's already.
        {"CodePage437Bytes", "Caf\x82 \xcd", false, "Caf\x82 \xcd", Refusal::None, 0},
    }),
    zk::test::byName);

TEST(StoredText, ShownInALineControlBytesAreQuestionMarks) {
    const std::string stored("Caf\x82\x0d\x1b\x7f\x00\xcd", 9);
    EXPECT_EQ(zk::console::lineTextOf(stored, true), "Caf\u00e9????\u2550");
    EXPECT_EQ(zk::console::lineTextOf(stored, false), "Caf\x82????\xcd");
}

// The bytes of a host text in a line on standard error or in a --check line: no control code
// reaches a log, a mail or a terminal. Under UTF-8 a byte that is no part of a well-formed
// character, and a C1 control (U+0080 to U+009F) written as UTF-8, are one "?" each; outside
// UTF-8 bytes 128 to 159 are.
struct ShownCase {
    const char* name;
    bool utf8;
    std::string host;
    std::string shown;
};
void PrintTo(const ShownCase& c, std::ostream* os) {
    *os << c.name;
}

class ShownBytes : public ::testing::TestWithParam<ShownCase> {};

TEST_P(ShownBytes, OfAHostTextAreNeverControlCodes) {
    EXPECT_EQ(zk::host::shownPath(GetParam().host, GetParam().utf8), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    HostText, ShownBytes,
    ::testing::Values(
        ShownCase{"ControlBytesUnderC", false, "a\x01\x1b[2J\x7f", "a??[2J?"},
        ShownCase{"C1BytesUnderC", false, "\x80\x9b\x9f\xa0\xff", "???\xa0\xff"},
        ShownCase{"ControlBytesUnderUtf8", true, "a\x01\x1b[2J\x7f", "a??[2J?"},
        ShownCase{"Utf8TextUnderUtf8", true, "Ren\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
                  "Ren\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
        ShownCase{"C1ControlsWrittenAsUtf8", true, "\xc2\x80x\xc2\x9by\xc2\x9f", "?x?y?"},
        ShownCase{"BytesThatAreNoUtf8", true, "\x9b\xff\xc3(\xe2\x82",
                  "??"
                  "?(??"},
        ShownCase{"OverlongAndSurrogateForms", true, "\xc0\xaf\xed\xa0\x80", "?????"},
        ShownCase{"TheFirstCharacterAfterC1", true, "\xc2\xa0\xc2\xa9", "\xc2\xa0\xc2\xa9"}),
    zk::test::byName);

// Both programs' usage line names a -C directory that cannot be entered by those bytes.
struct UsageCase {
    const char* name;
    const char* program;
    const char* locale;
    const char* shownDirectory;
};
void PrintTo(const UsageCase& c, std::ostream* os) {
    *os << c.name;
}

class AUsageLine : public ::testing::TestWithParam<UsageCase> {};

TEST_P(AUsageLine, NamesAPlantedDirectoryByShownBytes) {
    const UsageCase& c = GetParam();
    zk::test::TempDir dir;
    const auto r = zk::test::run(
        c.program,
        zk::test::RunOptions{.dir = dir.path(),
                             .args = {"-C", "/nonexistent/x\xc2\x9b\xff\x1b\xc3\xa9\x9b"},
                             .locale = c.locale});
    EXPECT_EQ(r.status, 64);
    const std::string name = std::string(c.program).substr(std::string(c.program).rfind('/') + 1);
    EXPECT_EQ(r.error.rfind(name + ": cannot work in '/nonexistent/x" + c.shownDirectory +
                                "': No such file or directory; usage: ",
                            0),
              0u)
        << r.error;
}

INSTANTIATE_TEST_SUITE_P(
    BothPrograms, AUsageLine,
    ::testing::Values(
        UsageCase{"ZkmaintUnderC", zk::test::kMaintPath, "C", "\xc2?\xff?\xc3\xa9?"},
        UsageCase{"ZkmaintUnderUtf8", zk::test::kMaintPath, "C.UTF-8", "???\xc3\xa9?"},
        UsageCase{"ZkconfigUnderC", zk::test::kConfigPath, "C", "\xc2?\xff?\xc3\xa9?"},
        UsageCase{"ZkconfigUnderUtf8", zk::test::kConfigPath, "C.UTF-8", "???\xc3\xa9?"}),
    zk::test::byName);
