// Record layouts, setField, ResetSlot and RefreshDaily byte maps, and slot reads and writes
// at the edges of real files.
#include "maint/slot_file.h"
#include "tests/support.h"

#include <array>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace zk::maint;

namespace {

// Values run from 1 to 251, so a zero in a record under test was put there by the code and not by
// the pattern. Seed 3 gives 4 at index 0, and 5 at index 36: 36 * 7 + 3 = 255, 255 % 251 = 4, plus
// 1.
std::vector<unsigned char> pattern(std::size_t n, unsigned seed) {
    std::vector<unsigned char> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<unsigned char>((i * 7 + seed) % 251 + 1);
    return v;
}

std::string asString(ConstBytes b) {
    return std::string(b.begin(), b.end());
}

// Runs a test inside a fresh temporary directory, as zkmaint runs in the game directory.
class InTempDir : public testing::Test {
protected:
    // A failed ASSERT here keeps the test body from running, so a test never writes its player.dat
    // into the directory the test program was started in.
    void SetUp() override {
        ASSERT_NE(::getcwd(saved_, sizeof saved_), nullptr);
        ASSERT_EQ(::chdir(dir_.path().c_str()), 0);
    }
    // Goes back before the fixture is destroyed, so dir_ is removed only after the process has
    // left it.
    void TearDown() override { ASSERT_EQ(::chdir(saved_), 0); }
    zk::test::TempDir dir_;

private:
    char saved_[4096]{};
};

} // namespace

namespace {

const std::string kEightBytes("\x01\x02\x03\x04\x05\x06\x07\x08", 8);

struct FieldCase {
    const char* name;
    Field field;
    std::string value;
    std::string expected;
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of FieldCase;
// without it a failing case is printed as raw bytes.
void PrintTo(const FieldCase& c, std::ostream* os) {
    *os << c.name;
}

} // namespace

class SetField : public testing::TestWithParam<FieldCase> {};

TEST_P(SetField, CutsLongValuesAndPadsShortOnesWithSpaces) {
    const FieldCase& c = GetParam();
    // The whole record is filled and copied first, so a write one byte too early or too late is
    // caught by the loop below, not only a wrong field value.
    auto record = pattern(player::kRecordLength, 3);
    const auto before = record;
    setField(record, c.field, c.value);
    EXPECT_EQ(std::string(record.begin() + c.field.offset,
                          record.begin() + c.field.offset + c.field.width),
              c.expected);
    // Nothing outside the field changes.
    for (std::size_t i = 0; i < record.size(); ++i) {
        if (i >= c.field.offset && i < c.field.offset + c.field.width) continue;
        ASSERT_EQ(record[i], before[i]) << "byte " << i;
    }
}

// Each Field is {offset, width}. A value of eight bytes goes into a field of four (cut), one of
// ten (two spaces added) and, as an empty value, one of thirty (spaces only). Offset 364 is where
// the first of the four labels starts in the map of ResetSlot below.
INSTANTIATE_TEST_SUITE_P(
    Fields, SetField,
    testing::ValuesIn(std::vector<FieldCase>{
        {"ALabelPadded", {364, 15}, "1:", "1:" + std::string(13, ' ')},
        {"CutToItsWidth", {148, 4}, kEightBytes, kEightBytes.substr(0, 4)},
        {"PaddedToItsWidth", {90, 10}, kEightBytes, kEightBytes + "  "},
        {"AWholeName", {0, 30}, std::string(kBlankName), std::string(kBlankName)},
        {"EmptyIsBlanks", {0, 30}, "", std::string(30, ' ')},
    }),
    zk::test::byName);

// -32768 is 0x8000, stored low byte first as 00 80; reading it back unsigned would give 32768. 258
// is 0x0102 and so becomes 02 01, which shows the byte order with two different non-zero bytes.
TEST(SetField, SixteenBitValuesAreLittleEndianAndReadBackSigned) {
    std::array<unsigned char, 34> d{};
    setField(d, day::idleDays, std::int16_t{-32768});
    EXPECT_EQ(d[32], 0x00);
    EXPECT_EQ(d[33], 0x80);
    EXPECT_EQ(readInt16(d, day::idleDays), -32768);
    setField(d, day::played, std::int16_t{258});
    EXPECT_EQ(d[30], 0x02);
    EXPECT_EQ(d[31], 0x01);
}

TEST(RefreshDaily, ChangesOnlyTheThreeCounters) {
    auto p = pattern(player::kRecordLength, 9);
    const auto before = p;
    RefreshDaily(p);
    for (std::size_t i = 0; i < p.size(); ++i) {
        // The three counters are two bytes each, at 112, 114 and 116, so 118 is the first byte
        // after them.
        if (i >= 112 && i < 118) continue;
        ASSERT_EQ(p[i], before[i]) << "byte " << i;
    }
    // The length 6 is needed: without it the string would end at the first zero byte and hold only
    // "\x04". The bytes read as 4, 4 and 1.
    EXPECT_EQ(asString(ConstBytes(p).subspan(112, 6)), std::string("\x04\0\x04\0\x01\0", 6));
}

TEST(ResetSlot, LeavesTheWipedByteMap) {
    auto p = pattern(player::kRecordLength, 5);
    auto d = pattern(day::kRecordLength, 11);
    // Only the player record is kept for comparison, because parts of it survive the reset; the
    // day record is overwritten from end to end.
    const auto before = p;
    ResetSlot(p, d);

    const std::string zero8(8, '\0');
    const std::string label = "1:" + std::string(13, ' ');
    std::string expected;
    // The expected record is built from front to back, so each piece starts where the one before
    // ended. This one covers bytes 0 to 89.
    expected += std::string(90, ' ');
    // Bytes 90 to 109: two fields of ten, each eight zero bytes and then two spaces.
    expected += zero8 + "  " + zero8 + "  ";
    expected += std::string(2, '\0');
    expected += std::string("\x04\0\x04\0\x01\0", 6);
    expected += std::string(30, ' ');
    expected += std::string(20, '\0');
    // Bytes 168 to 347 keep their old contents, after zeroes at 148 to 167 and before zeroes at
    // 348 to 363.
    expected += std::string(before.begin() + 168, before.begin() + 348);
    expected += std::string(16, '\0');
    // Four labels of 15 bytes fill 364 to 423; the last 26 bytes, 424 to 449, are kept again,
    // which makes 450.
    expected += label + label + label + label;
    expected += std::string(before.begin() + 424, before.end());
    EXPECT_EQ(asString(p), expected);
    EXPECT_EQ(asString(d), std::string(30, ' ') + std::string(4, '\0'));
}

TEST_F(InTempDir, MissingFilesAreCreatedEmptyAndReadAsZero) {
    SlotFile f("player.dat", player::kRecordLength, 1);
    f.open();
    EXPECT_TRUE(zk::test::exists("player.dat"));
    EXPECT_EQ(zk::test::readFile("player.dat"), "");
    // The buffer is filled with something other than zero first, so the zeroes expected below must
    // come from readSlot and not from a buffer that started out empty.
    std::fill(f.buffer().begin(), f.buffer().end(), 0xAA);
    f.readSlot(1);
    EXPECT_EQ(asString(f.buffer()), std::string(450, '\0'));
    f.close();
}

// Slots count from 1, so slot 3 starts at 2 * 450 = 900 and finds 100 of its 450 bytes; the other
// 350 must be zero. Slot 24 starts at 10350, wholly past the end, and must not keep bytes of slot
// 3. The size checked last shows that reading did not extend the file.
TEST_F(InTempDir, ReadAcrossTheEndKeepsWhatArrivedAndZeroesTheRest) {
    const auto bytes = pattern(1000, 1);
    zk::test::writeFile("player.dat", std::string(bytes.begin(), bytes.end()));
    SlotFile f("player.dat", player::kRecordLength, 1);
    f.open();
    f.readSlot(3);
    EXPECT_EQ(asString(f.buffer()),
              std::string(bytes.begin() + 900, bytes.end()) + std::string(350, '\0'));
    f.readSlot(24);
    EXPECT_EQ(asString(f.buffer()), std::string(450, '\0'));
    f.close();
    EXPECT_EQ(zk::test::readFile("player.dat").size(), 1000u);
}

// Slot 5 starts at 4 * 34 = 136, so the file must end at 170, with no room made for later slots.
TEST_F(InTempDir, WritePastTheEndExtendsTheFileWithThatSlotOnly) {
    SlotFile f("zkday.dat", day::kRecordLength, 2);
    f.open();
    const auto rec = pattern(day::kRecordLength, 4);
    std::copy(rec.begin(), rec.end(), f.buffer().begin());
    f.writeSlot(5);
    f.close();
    const std::string file = zk::test::readFile("zkday.dat");
    ASSERT_EQ(file.size(), 170u);
    EXPECT_EQ(file.substr(136), std::string(rec.begin(), rec.end()));
}

TEST_F(InTempDir, SlotZeroIsABadRecordNumber) {
    SlotFile f("zkday.dat", day::kRecordLength, 2);
    f.open();
    // The first pass reads and the second writes, so both ways into the file must refuse slot 0.
    // An exception of another type is not caught here and fails the test.
    for (int op = 0; op < 2; ++op) {
        try {
            if (op == 0)
                f.readSlot(0);
            else
                f.writeSlot(0);
            FAIL() << "slot 0 accepted";
        } catch (const SlotFailure& failure) {
            EXPECT_EQ(failure.message, MaintMessage::BadRecordNumber);
        }
    }
}

// The names first differ at their second letter, and 'L' sorts before 'l', so PLAYER.DAT wins over
// Player.Dat. This needs a file system that tells upper from lower case.
TEST_F(InTempDir, AFileNameDifferingOnlyInCaseIsUsed) {
    zk::test::writeFile("PLAYER.DAT", std::string(450, 'P'));
    zk::test::writeFile("Player.Dat", std::string(450, 'Q'));
    SlotFile f("player.dat", player::kRecordLength, 1);
    f.open();
    f.readSlot(1);
    // Of two variants the first in byte order wins, and none is created.
    EXPECT_EQ(asString(f.buffer()), std::string(450, 'P'));
    EXPECT_FALSE(zk::test::exists("player.dat"));
    f.close();
    // The exact name is now there beside both variants. It must win although both sort before it.
    zk::test::writeFile("player.dat", std::string(450, 'R'));
    SlotFile exact("player.dat", player::kRecordLength, 1);
    exact.open();
    exact.readSlot(1);
    EXPECT_EQ(asString(exact.buffer()), std::string(450, 'R'));
}

// Both files sharing one look-up: each gets its own variant (the first in byte order), and a
// file that has none is created under its own lower-case name.
class TwoFilesSharingOneLookUp : public InTempDir, public testing::WithParamInterface<bool> {};

// The parameter says whether a variant of the day file exists. The player variants are written in
// the reverse of their byte order, so being created first cannot be what makes PLAYER.DAT win.
TEST_P(TwoFilesSharingOneLookUp, FindEachTheirOwnVariant) {
    const bool dayThere = GetParam();
    zk::test::writeFile("Player.Dat", std::string(450, 'Q'));
    zk::test::writeFile("PLAYER.DAT", std::string(450, 'P'));
    if (dayThere) zk::test::writeFile("zkDay.dat", std::string(34, 'D'));
    // Both SlotFile objects get a pointer to this one object, so it has to outlive them; it is
    // declared before them and destroyed after them.
    zk::host::FixedFiles names("", {"player.dat", "zkday.dat"});
    SlotFile players("player.dat", player::kRecordLength, 1, &names);
    SlotFile days("zkday.dat", day::kRecordLength, 2, &names);
    players.open();
    days.open();
    players.readSlot(1);
    days.readSlot(1);
    EXPECT_EQ(asString(players.buffer()), std::string(450, 'P'));
    EXPECT_EQ(asString(days.buffer()), dayThere ? std::string(34, 'D') : std::string(34, '\0'));
    // path() must name the file really in use: the variant's own spelling where there is one, else
    // the lower-case name that open() created.
    EXPECT_EQ(days.path(), dayThere ? "zkDay.dat" : "zkday.dat");
    EXPECT_FALSE(zk::test::exists("player.dat"));
    players.close();
    days.close();
}

INSTANTIATE_TEST_SUITE_P(InTempDir, TwoFilesSharingOneLookUp, testing::Bool(),
                         [](const auto& info) {
                             // gtest allows only letters, digits and underscores in these names,
                             // and they must differ from each other.
                             return std::string(info.param ? "WithADayFileVariant"
                                                           : "WithoutADayFile");
                         });
