// The settings file's reading rules and saved form, and the directory rules of the menus.
#include "config/config_file.h"
#include "config/menus.h"
#include "tests/support.h"

#include <gtest/gtest.h>
#include <ostream>

using namespace zk::config;

namespace {

struct ReadCase {
    const char* name;
    // A std::string rather than a C string, so that a row can hold NUL bytes by giving the length
    // explicitly, as BinaryBytesAreKept does with its 4 bytes.
    std::string bytes;
    ConfigRecord fields;
};

// Gives n characters that run through 26 letters and start again. A shorter result is a prefix of
// a longer one, so chars(30) is just what a cut of chars(40) to 30 leaves, and a cut at a wrong
// place shows.
std::string chars(std::size_t n, char first = 'a') {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += static_cast<char>(first + i % 26);
    return s;
}

void PrintTo(const ReadCase& c, std::ostream* os) {
    *os << c.name;
}

} // namespace

class ReadingRules : public testing::TestWithParam<ReadCase> {};

TEST_P(ReadingRules, LoadTheFiveFields) {
    // The comparison covers the whole record, so a row also proves that bytes dropped from one
    // field did not slip into the next.
    EXPECT_EQ(parseConfig(GetParam().bytes), GetParam().fields);
}

// CR ends a line and one LF right after it is skipped; any other LF is an ordinary character, so
// "a\r\n\nb" gives a second field of "\nb". Byte 0x1A ends the data wherever it stands, even in
// the part of a line that is cut off. The limits are 30, 50, 18, 255 and 255 characters. Some
// literals are split after \x1a because the hex escape would otherwise take in the following c.
INSTANTIATE_TEST_SUITE_P(
    Files, ReadingRules,
    testing::Values(
        ReadCase{"Empty", "", {}},
        ReadCase{"FiveLines",
                 "Sysop\r\nBBS\r\nres\r\nC:\\G\\\r\nC:\\B\\\r\n",
                 {"Sysop", "BBS", "res", "C:\\G\\", "C:\\B\\"}},
        ReadCase{"ThreeLines", "a\r\nb\r\nc\r\n", {"a", "b", "c", "", ""}},
        ReadCase{"LongLineIsCutAndTheNextLineIsTheNextField",
                 chars(40) + "\r\nbbs\r\n",
                 {chars(30), "bbs", "", "", ""}},
        ReadCase{"LineOfExactlyTheMaximum",
                 chars(30) + "\r\n" + chars(50, 'A') + "\r\nx\r\n",
                 {chars(30), chars(50, 'A'), "x", "", ""}},
        ReadCase{"CarriageReturnAloneEndsALine", "a\rb\rc\rd\re\r", {"a", "b", "c", "d", "e"}},
        ReadCase{"LineFeedAloneIsACharacter", "ab\ncd\nef\n", {"ab\ncd\nef\n", "", "", "", ""}},
        ReadCase{
            "LineFeedAfterTheSkippedOneIsACharacter", "a\r\n\nb\r\n", {"a", "\nb", "", "", ""}},
        ReadCase{"SubAtTheStartOfLine3EndsTheData",
                 "a\r\nb\r\n\x1a"
                 "c\r\nd\r\n",
                 {"a", "b", "", "", ""}},
        ReadCase{"SubInsideAFieldEndsIt",
                 "ab\x1a"
                 "cd\r\nx\r\n",
                 {"ab", "", "", "", ""}},
        ReadCase{"SubInTheSkippedRestOfALine",
                 chars(35) + "\x1a"
                             "\r\nb\r\n",
                 {chars(30), "", "", "", ""}},
        ReadCase{"SixthLineIgnored", "1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n", {"1", "2", "3", "4", "5"}},
        ReadCase{"ReservedLineCutTo18",
                 "s\r\nb\r\n" + chars(25) + "\r\n",
                 {"s", "b", chars(18), "", ""}},
        ReadCase{"DirectoriesCutTo255",
                 "\r\n\r\n\r\n" + chars(300) + "\r\n" + chars(256, 'A'),
                 {"", "", "", chars(255), chars(255, 'A')}},
        ReadCase{"NoLineEndAtAll", chars(300), {chars(30), "", "", "", ""}},
        ReadCase{"BinaryBytesAreKept",
                 std::string("\0\x01\xff\x7f", 4) + "\r\n\x80\r\n",
                 {std::string("\0\x01\xff\x7f", 4), "\x80", "", "", ""}}),
    [](const auto& info) { return info.param.name; });

TEST(SavedForm, IsTheFiveFieldsWithCrLfAndLoadsBackEqual) {
    // Every field is filled to its limit: "C:\\" is 3 characters, and 252 more make 255. One
    // character less room anywhere in the saved form or the reader would break the round trip
    // below.
    const ConfigRecord full{chars(30), chars(50, 'A'), chars(18, '0'), "C:\\" + chars(252),
                            "D:\\" + chars(252, 'A')};
    const std::string saved = formatConfig(full);
    EXPECT_EQ(saved, full.sysopName + "\r\n" + full.bbsName + "\r\n" + full.reservedLine + "\r\n" +
                         full.gameDir + "\r\n" + full.bbsDir + "\r\n");
    // The 10 is five line ends of two bytes, which makes 618 bytes in all. The number is written
    // out so that a padded or terminated field would be noticed.
    EXPECT_EQ(saved.size(), 30u + 50 + 18 + 255 + 255 + 10);
    EXPECT_EQ(parseConfig(saved), full);
    // Empty fields still write their line ends. Without them a later field would move up to an
    // earlier line on the next load.
    EXPECT_EQ(formatConfig(ConfigRecord{}), "\r\n\r\n\r\n\r\n\r\n");
}

namespace {

// A directory as given and as the rule leaves it, with its case's name.
struct DirectoryCase {
    const char* name;
    // The directory is given in its DOS spelling; both suites below use this struct, each with its
    // own meaning of out.
    std::string in, out;
};

void PrintTo(const DirectoryCase& c, std::ostream* os) {
    *os << c.name;
}

} // namespace

class TrailingBackslash : public testing::TestWithParam<DirectoryCase> {};

TEST_P(TrailingBackslash, IsAppendedOnlyWhereNeededAndWhereThereIsRoom) {
    // A copy, because AddTrailingBackslash changes its argument in place and the test parameter is
    // const.
    std::string in = GetParam().in;
    zk::config::AddTrailingBackslash(in);
    EXPECT_EQ(in, GetParam().out);
}

// The empty entry becomes "\\". A slash does not count as a backslash, so "C:/GAME/" still gets
// one. At 254 characters the backslash fits and makes 255; at 255 the text is left alone, because
// the field has no room for it.
INSTANTIATE_TEST_SUITE_P(AddTrailingBackslash, TrailingBackslash,
                         testing::ValuesIn(std::vector<DirectoryCase>{
                             {"Empty", "", "\\"},
                             {"WithoutOne", "C:\\GAME", "C:\\GAME\\"},
                             {"WithOne", "C:\\GAME\\", "C:\\GAME\\"},
                             {"WithASlash", "C:/GAME/", "C:/GAME/\\"},
                             {"OneShortOfTheLongest", chars(254), chars(254) + "\\"},
                             {"TheLongest", chars(255), chars(255)},
                         }),
                         zk::test::byName);

class TheDirectoryTail : public testing::TestWithParam<DirectoryCase> {};

TEST_P(TheDirectoryTail, DropsDrivePrefixAndBackslashesOnlyWhereTheyAre) {
    EXPECT_EQ(zk::config::DirectoryTail(GetParam().in), GetParam().out) << GetParam().in;
}

// The tail is what follows "cd \\" in the batch file. "C:\\DOORS\\GAME\\" loses the drive, the
// first backslash and the last one, leaving "DOORS\\GAME"; "C:\\" leaves nothing. Forward slashes
// are not stripped, so a host path comes back unchanged.
INSTANTIATE_TEST_SUITE_P(DirectoryTail, TheDirectoryTail,
                         testing::ValuesIn(std::vector<DirectoryCase>{
                             {"TwoLevels", "C:\\DOORS\\GAME\\", "DOORS\\GAME"},
                             {"OneLevel", "C:\\X\\", "X"},
                             {"TheRoot", "C:\\", ""},
                             {"Empty", "", ""},
                             {"WithoutTheLastBackslash", "C:\\X", "X"},
                             {"WithoutADrive", "\\DOORS\\GAME\\", "DOORS\\GAME"},
                             {"Relative", "DOORS\\GAME", "DOORS\\GAME"},
                             {"ADriveWithoutARoot", "D:GAME\\", "GAME"},
                             {"AHostPath", "/srv/bbs/", "/srv/bbs/"},
                         }),
                         zk::test::byName);

TEST(BatchFile, IsFourLinesWithNoLineEndAfterTheLast) {
    ConfigRecord r;
    r.gameDir = "C:\\DOORS\\GAME\\";
    r.bbsDir = "C:\\BBS\\";
    const std::string text = batchFileText(r, "C:\\BBS\\door.sys");
    EXPECT_EQ(text, "@echo off\r\ncd \\DOORS\\GAME\r\nzelkarn.exe C:\\BBS\\door.sys\r\ncd \\BBS");
    // Line 3 keeps at most 255 characters.
    const std::string longDrop = chars(300);
    // "zelkarn.exe " takes 12 of the 255 characters, so 243 of the 300 remain. The line end
    // checked after them shows that the cut comes before it is added.
    const std::string cut = batchFileText(r, longDrop);
    EXPECT_NE(cut.find("zelkarn.exe " + longDrop.substr(0, 243) + "\r\n"), std::string::npos);
}
