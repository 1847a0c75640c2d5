// The drive map (ZK_DRIVE_<L>) over a real host tree: which host file a DOS name reaches, the
// DOS form of a host directory, and the refusal of a bad value.
#include "host/names.h"
#include "tests/support.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <ostream>

using zk::test::RunOptions;
using zk::test::TempDir;

namespace {

// One row of the table below. An empty reached picks the refusal half of the test, where dosName
// and currentDir play no part; otherwise the name must resolve to reached. currentDir comes last
// with a default, so only the rows about names from the root have to give it.
struct MapCase {
    const char* name;
    std::string dosName;
    std::vector<std::string> settings; // NAME=VALUE; "@" stands for the tree's root
    std::string reached;               // "@" for the root; empty when the value is refused
    std::string currentDir = "@";      // the current directory the name is taken from
};

// GoogleTest finds this overload by argument-dependent lookup and prints the row's name in place
// of a dump of its bytes.
void PrintTo(const MapCase& c, std::ostream* os) {
    *os << c.name;
}

// The temporary root is known only at run time, so the rows write "@" and it is filled in here:
// "ZK_DRIVE_C=@/drivec" becomes the setting with the full host path.
std::string expand(const std::string& s, const std::string& root) {
    return zk::test::expanded(s, {{'@', root}});
}

} // namespace

class DriveMapTable : public testing::TestWithParam<MapCase> {};

// Loads the row's settings into a DriveMap directly. A good row then resolves one name and returns
// early; a bad one goes on to start the real program with the same settings.
TEST_P(DriveMapTable, ReachesThisHostFile) {
    const MapCase& c = GetParam();
    TempDir tree;
    // Only this lower-case path exists. DOORS\Game\ZELKARN.CFG can therefore reach it only by a
    // match that ignores case, while NEW.BAT and NEWDIR have nothing to match and keep their
    // spelling.
    std::filesystem::create_directories(tree / "drivec/doors/game");
    zk::test::writeFile(tree / "drivec/doors/game/zelkarn.cfg", "");
    std::vector<std::string> settings;
    for (const std::string& s : c.settings) settings.push_back(expand(s, tree.path()));

    // An environ-style array: pointers to NAME=VALUE strings, closed by a null pointer. The
    // pointers lead into the strings of settings, so that vector must be complete first; growing
    // it later could move the strings and leave the pointers dangling.
    std::vector<char*> environment;
    for (std::string& s : settings) environment.push_back(s.data());
    environment.push_back(nullptr);
    zk::host::DriveMap map;
    const auto complaint = map.load(environment.data());

    if (!c.reached.empty()) {
        ASSERT_FALSE(complaint) << *complaint;
        const zk::host::Located found =
            map.hostPathOf(c.dosName, expand(c.currentDir, tree.path()));
        EXPECT_EQ(found.path, expand(c.reached, tree.path()));
        // Also 0 for the rows whose file or directory does not exist: a missing target is no error
        // here.
        EXPECT_EQ(found.cause.value, 0);
        return;
    }
    // A bad value: refused at start with status 64, nothing touched.
    EXPECT_TRUE(complaint);
    // Split at the first "=", so "ZK_DRIVE_E=" gives the name ZK_DRIVE_E with an empty value, and
    // the variable is still passed on.
    std::vector<std::pair<std::string, std::string>> env;
    for (const std::string& s : settings)
        env.emplace_back(s.substr(0, s.find('=')), s.substr(s.find('=') + 1));
    // Taken before the program starts, so the comparison at the end shows whether the run changed
    // the tree.
    const auto before = zk::test::snapshot(tree.path());
    const auto r =
        zk::test::run(zk::test::kConfigPath,
                      RunOptions{.dir = tree / "drivec/doors/game", .input = "q\n", .env = env});
    EXPECT_EQ(r.status, 64);
    EXPECT_EQ(r.output, "");
    // The first ten characters are the variable's name, as in "ZK_DRIVE_C": the message has to say
    // which setting is bad.
    EXPECT_NE(r.error.find(settings.front().substr(0, 10)), std::string::npos) << r.error;
    EXPECT_EQ(zk::test::snapshot(tree.path()), before);
}

// Where no mapping applies, the name only has its backslashes turned into slashes, so D:\DOORS
// becomes D:/DOORS. In OtherNamesAreNoSettings the values are relative on purpose: if one of those
// names counted as a setting, load would complain and the row would fail.
INSTANTIATE_TEST_SUITE_P(
    Names, DriveMapTable,
    testing::Values(
        MapCase{"ExactSpelling",
                "C:\\doors\\game\\zelkarn.cfg",
                {"ZK_DRIVE_C=@/drivec"},
                "@/drivec/doors/game/zelkarn.cfg"},
        MapCase{"CaseVariant",
                "C:\\DOORS\\Game\\ZELKARN.CFG",
                {"ZK_DRIVE_C=@/drivec"},
                "@/drivec/doors/game/zelkarn.cfg"},
        MapCase{"FileNotThereYetKeepsItsSpelling",
                "C:\\DOORS\\GAME\\NEW.BAT",
                {"ZK_DRIVE_C=@/drivec"},
                "@/drivec/doors/game/NEW.BAT"},
        MapCase{"DirectoryNotThereYet",
                "C:\\DOORS\\NEWDIR\\ZELKARN.CFG",
                {"ZK_DRIVE_C=@/drivec"},
                "@/drivec/doors/NEWDIR/ZELKARN.CFG"},
        MapCase{"LowerCaseLetter",
                "c:\\Doors\\GAME\\zelkarn.cfg",
                {"ZK_DRIVE_C=@/drivec"},
                "@/drivec/doors/game/zelkarn.cfg"},
        MapCase{"TrailingSlashInTheSetting",
                "C:\\DOORS\\GAME\\",
                {"ZK_DRIVE_C=@/drivec/"},
                "@/drivec/doors/game"},
        MapCase{"DotDotStopsAtTheDrivesRoot",
                "C:\\..\\..\\DOORS\\.\\GAME\\zelkarn.cfg",
                {"ZK_DRIVE_C=@/drivec"},
                "@/drivec/doors/game/zelkarn.cfg"},
        MapCase{"UnmappedLetter",
                "D:\\DOORS\\GAME\\zelkarn.cfg",
                {"ZK_DRIVE_C=@/drivec"},
                "D:/DOORS/GAME/zelkarn.cfg"},
        MapCase{"NoDriveAtAll",
                "DOORS\\GAME\\zelkarn.cfg",
                {"ZK_DRIVE_C=@/drivec"},
                "DOORS/GAME/zelkarn.cfg"},
        MapCase{"NoSettings", "C:\\DOORS\\GAME\\zelkarn.cfg", {}, "C:/DOORS/GAME/zelkarn.cfg"},
        // A name from the root and no letter is on the drive of the current directory.
        MapCase{"RootOfTheCurrentDrive",
                "\\DOORS\\GAME\\ZELKARN.CFG",
                {"ZK_DRIVE_D=@/other", "ZK_DRIVE_C=@/drivec"},
                "@/drivec/doors/game/zelkarn.cfg",
                "@/drivec/doors"},
        MapCase{
            "TheCurrentDrivesRootItself", "\\", {"ZK_DRIVE_C=@/drivec"}, "@/drivec", "@/drivec"},
        MapCase{"RootWhenTheCurrentDirectoryIsOnNoDrive",
                "\\DOORS\\zelkarn.cfg",
                {"ZK_DRIVE_C=@/drivec"},
                "/DOORS/zelkarn.cfg"},
        MapCase{
            "RootWithoutADriveMap", "\\DOORS\\zelkarn.cfg", {}, "/DOORS/zelkarn.cfg", "@/drivec"},
        MapCase{"OtherNamesAreNoSettings",
                "C:\\x",
                {"ZK_DRIVE_c=rel", "ZK_DRIVE_CC=rel", "ZK_DRIVE_=rel"},
                "C:/x"},
        MapCase{"RelativeValueIsRefused", "C:\\x", {"ZK_DRIVE_C=drivec"}, ""},
        MapCase{"EmptyValueIsRefused", "C:\\x", {"ZK_DRIVE_E="}, ""}),
    [](const auto& info) { return info.param.name; });

// D: is mapped inside C:'s tree, so doors/Game could be written as C:\doors\Game or as D:\Game.
TEST(DriveMap, TheDosFormOfADirectoryIsAsSpelledOnTheHost) {
    TempDir tree;
    std::filesystem::create_directories(tree / "drivec/doors/Game");
    std::filesystem::create_directories(tree / "other");
    // The slash binds tighter than the plus, so the path is joined first and the setting's name is
    // put in front of it.
    std::string c = "ZK_DRIVE_C=" + tree / "drivec";
    std::string d = "ZK_DRIVE_D=" + tree / "drivec/doors";
    char* environment[] = {c.data(), d.data(), nullptr};
    zk::host::DriveMap map;
    ASSERT_FALSE(map.load(environment));
    // The most specific mapping wins.
    EXPECT_EQ(map.dosFormOf(tree / "drivec/doors/Game"), "D:\\Game");
    // A drive's root keeps its backslash.
    EXPECT_EQ(map.dosFormOf(tree / "drivec"), "C:\\");
    // x/y was never created: the form does not depend on the directory being there.
    EXPECT_EQ(map.dosFormOf(tree / "drivec/x/y"), "C:\\x\\y");
    // The text starts with the mapped path, but drivecx is a sibling of drivec, not below it. A
    // match must end at a whole path component.
    EXPECT_EQ(map.dosFormOf(tree / "drivecx"), "");
    // This directory exists but lies under no mapped drive, which gives an empty string.
    EXPECT_EQ(map.dosFormOf(tree / "other"), "");
}

namespace {

struct DosNameCase {
    const char* name;
    const char* dosName;
    bool valid;
};

void PrintTo(const DosNameCase& c, std::ostream* os) {
    *os << c.name;
}

} // namespace

class ShortDosNames : public testing::TestWithParam<DosNameCase> {};

// A pure check of the spelling; no drive map or host file is involved.
TEST_P(ShortDosNames, AreThoseADosProgramSeesAsTheyAre) {
    EXPECT_EQ(zk::host::isShortDosName(GetParam().dosName), GetParam().valid) << GetParam().dosName;
}

// The rows fix the 8.3 limits from both sides: 12345678.123 fills them exactly, while 123456789
// and GAME.DATA are one character over. A dot needs at least one character on each side, and a
// second dot is refused. Lower case passes.
INSTANTIATE_TEST_SUITE_P(DosNames, ShortDosNames,
                         testing::ValuesIn(std::vector<DosNameCase>{
                             {"UpperCase", "ZELKARN", true},
                             {"LowerCase", "zelkarn", true},
                             {"WithAnExtension", "GAME.DAT", true},
                             {"EightDotThreeDigits", "12345678.123", true},
                             {"OneLetter", "A", true},
                             {"SignsDosAllows", "!#$%&'()", true},
                             {"MoreSignsDosAllows", "-@^_`{}~", true},
                             {"OneDotOne", "X.Y", true},
                             {"ALongName", "zelkarn-game", false},
                             {"NineCharacters", "123456789", false},
                             {"AFourCharacterExtension", "GAME.DATA", false},
                             {"Empty", "", false},
                             {"OnlyAnExtension", ".cfg", false},
                             {"AnEmptyExtension", "GAME.", false},
                             {"TwoDots", "A.B.C", false},
                             {"ABlank", "MY GAME", false},
                             {"APlus", "GAME+1", false},
                             {"NotAscii", "caf\xc3\xa9", false},
                             {"AComma", "a,b", false},
                         }),
                         zk::test::byName);
