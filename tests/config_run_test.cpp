// zkconfig end to end: the built program in a temporary game directory with piped keys.
#include "tests/support.h"

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using zk::test::Fault;
using zk::test::RunOptions;
using zk::test::TempDir;

namespace {

const std::string kMenu = "Zelkarn Config Menu\r\n"
                          "*-------------------------*\r\n"
                          "\r\n"
                          "[C]onfig Zelkarn to Your System\r\n"
                          "[M]ake Zelkarn Batch File\r\n"
                          "[P]layer Edit\r\n"
                          "[R]eset Current Game\r\n"
                          "[Q]uit & Save Config\r\n"
                          "\r\n"
                          "Your Command Great Warrior -=> ";

std::string cfg(const std::string& sysop, const std::string& bbs, const std::string& reserved,
                const std::string& gameDir, const std::string& bbsDir) {
    return sysop + "\r\n" + bbs + "\r\n" + reserved + "\r\n" + gameDir + "\r\n" + bbsDir + "\r\n";
}

zk::test::RunResult config(const TempDir& dir, const std::string& keys, RunOptions options = {}) {
    options.dir = dir.path();
    options.input = keys;
    return zk::test::run(zk::test::kConfigPath, options);
}

bool endsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Files in dir whose names start with a dot: a replacement's temporary files.
std::vector<std::string> hiddenFiles(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        const std::string n = e.path().filename().string();
        if (n[0] == '.' && n != ".go") names.push_back(n);
    }
    return names;
}

// A stand-in companion program that records how it was started.
void writeStandIn(const std::string& path) {
    zk::test::writeFile(
        path, "#!/bin/sh\n"
              "printf '%s|%s|%s\\n' \"$0\" \"$#\" \"$(pwd)\" >> \"$(dirname \"$0\")/ran\"\n"
              "exit 3\n");
    ::chmod(path.c_str(), 0755);
}

} // namespace

TEST(ConfigRun, QuitSavesTheLoadedSettingsAndShowsTheMenu) {
    TempDir dir;
    const std::string before = cfg("Sysop", "BBS", "keep me", "", "C:\\BBS\\") + "sixth line\r\n";
    zk::test::writeFile(dir / "zelkarn.cfg", before);
    const auto r = config(dir, "quit\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, kMenu + "quit\r\n");
    // The sixth line is gone; everything else is saved back as it was read.
    EXPECT_EQ(zk::test::readFile(dir / "zelkarn.cfg"),
              cfg("Sysop", "BBS", "keep me", "", "C:\\BBS\\"));
}

TEST(ConfigRun, EditingAllFourSettingsAndQuittingSavesThemExactly) {
    TempDir dir;
    zk::test::writeFile(dir / "zelkarn.cfg", cfg("Old", "Old BBS", "RESERVED-18-CHARSx", "", ""));
    const std::string keys =
        "c\ns\n  Joe Sysop  \nB\nThe Dungeon BBS\nz\n" + dir.path() + "\nd\nC:\\BBS\nx\n\nq\nQ\n";
    const auto r = config(dir, keys);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(zk::test::readFile(dir / "zelkarn.cfg"),
              cfg("  Joe Sysop  ", "The Dungeon BBS", "RESERVED-18-CHARSx", dir.path() + "\\",
                  "C:\\BBS\\"));
    // The editor's last screen shows the values behind their labels.
    EXPECT_NE(
        r.output.find("[Z]K Directory       :  Currently Set To -=> " + dir.path() + "\\\r\n"),
        std::string::npos);
    EXPECT_NE(r.output.find("Enter BBS Directory -=> C:\\BBS\r\n"), std::string::npos);
}

TEST(ConfigRun, EntriesAreCutToTheFieldAndEmptyDirectoriesBecomeABackslash) {
    TempDir dir;
    zk::test::writeFile(dir / "zelkarn.cfg", "");
    const std::string keys =
        "c\ns\n" + std::string(40, 'S') + "\nb\n" + std::string(60, 'B') + "\nd\n\nq\nq\n";
    ASSERT_EQ(config(dir, keys).status, 0);
    EXPECT_EQ(zk::test::readFile(dir / "zelkarn.cfg"),
              cfg(std::string(30, 'S'), std::string(50, 'B'), "", "", "\\"));
}

TEST(ConfigRun, BreakKeyEndOfInputAndSignalsSaveNothing) {
    struct Case {
        const char* name;
        std::string keys;
        bool keepOpen;
        int signal;
    };
    const Case cases[] = {
        {"break key", "c\ns\nChanged\nq\n\x03", false, 0},
        {"end of input", "c\ns\nChanged\nq\n", false, 0},
        {"SIGINT", "c\ns\nChanged\nq\n", true, SIGINT},
        {"SIGTERM", "c\ns\nChanged\nq\n", true, SIGTERM},
        {"SIGHUP", "c\ns\nChanged\nq\n", true, SIGHUP},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const std::string before = cfg("Original", "BBS", "", "", "");
        zk::test::writeFile(dir / "zelkarn.cfg", before);
        RunOptions options{
            .keepInputOpen = c.keepOpen, .signalAfterMs = c.signal ? 700 : 0, .signal = c.signal};
        const auto r = config(dir, c.keys, options);
        EXPECT_EQ(r.status, 255) << c.name;
        EXPECT_TRUE(endsWith(r.output, kMenu + "^C\r\n")) << c.name << ": " << r.output;
        EXPECT_EQ(zk::test::readFile(dir / "zelkarn.cfg"), before) << c.name;
    }
}

TEST(ConfigRun, AMissingFileIsCreatedEmptyAndTheNextStartWorks) {
    TempDir dir;
    auto r = config(dir, "q\n");
    EXPECT_EQ(r.status, 104);
    EXPECT_EQ(r.output, "Zelkarn Config File NOT Found!\r\nRun ZKCONFIG Again.\r\n"
                        "Runtime error 104 at 0001:0002.\r\n");
    EXPECT_EQ(zk::test::readFile(dir / "zelkarn.cfg"), "");
    r = config(dir, "q\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, kMenu + "q\r\n");
    EXPECT_EQ(zk::test::readFile(dir / "zelkarn.cfg"), "\r\n\r\n\r\n\r\n\r\n");
}

TEST(ConfigRun, UnreadableSettingsAreReportedAndNeverOverwritten) {
    TempDir dir;
    ::mkdir((dir / "zelkarn.cfg").c_str(), 0755);
    auto r = config(dir, "q\n");
    EXPECT_EQ(r.status, 5);
    EXPECT_EQ(r.output, "Runtime error 005 at 0001:0002.\r\n");

    if (!zk::test::permissionsApply()) GTEST_SKIP() << "file permissions cannot be met here";
    TempDir locked;
    zk::test::writeFile(locked / "zelkarn.cfg", cfg("Secret", "", "", "", ""));
    ::chmod((locked / "zelkarn.cfg").c_str(), 0200);
    r = config(locked, "q\n", RunOptions{.asNobody = true});
    EXPECT_EQ(r.status, 5);
    EXPECT_EQ(r.output, "Zelkarn Config File NOT Found!\r\nRun ZKCONFIG Again.\r\n"
                        "Runtime error 005 at 0001:0001.\r\n");
    ::chmod((locked / "zelkarn.cfg").c_str(), 0600);
    EXPECT_EQ(zk::test::readFile(locked / "zelkarn.cfg"), cfg("Secret", "", "", "", ""));
}

TEST(ConfigRun, ACaseVariantOfTheFileNameIsLoadedAndReplaced) {
    TempDir dir;
    zk::test::writeFile(dir / "ZELKARN.CFG", cfg("Upper", "", "", "", ""));
    ASSERT_EQ(config(dir, "c\nb\nNew\nq\nq\n").status, 0);
    EXPECT_EQ(zk::test::readFile(dir / "ZELKARN.CFG"), cfg("Upper", "New", "", "", ""));
    EXPECT_FALSE(zk::test::exists(dir / "zelkarn.cfg"));
}

struct BatchCase {
    const char* name;
    std::string gameDir, bbsDir; // as loaded from zelkarn.cfg
    std::vector<std::string> makeDirs;
    std::string answers;
    std::string file;
    std::string bytes;
};

class BatchFile : public testing::TestWithParam<BatchCase> {};

TEST_P(BatchFile, WritesTheFourLines) {
    const BatchCase& c = GetParam();
    TempDir dir;
    for (const auto& d : c.makeDirs) std::filesystem::create_directories(dir / d);
    const std::string settings = cfg("Sysop", "BBS", "", c.gameDir, c.bbsDir);
    zk::test::writeFile(dir / "zelkarn.cfg", settings);
    zk::test::writeFile(dir / "settings.before", settings);
    const auto r = config(dir, "m\n" + c.answers + "q\n");
    EXPECT_EQ(r.output.substr(0, kMenu.size() + 3), kMenu + "m\r\n");
    EXPECT_NE(r.output.find("Zelkarn Batch File Generator\r\n\r\n"
                            "Filename for batch file (NO PATH)  -=> "),
              std::string::npos);
    EXPECT_EQ(zk::test::readFile(dir / c.file), c.bytes);
    // The settings are not changed by the generator; Q saves them as loaded (into gameDir).
    EXPECT_EQ(r.status,
              c.gameDir.empty() || std::filesystem::is_directory(dir / c.makeDirs[0]) ? 0 : 3);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, BatchFile,
    testing::Values(
        BatchCase{"EmptyAnswersGiveTheDefaults",
                  "C:\\DOORS\\GAME\\",
                  "C:\\BBS\\",
                  {"C:/DOORS/GAME"},
                  "\n\n",
                  "C:/DOORS/GAME/zelkarn.bat",
                  "@echo off\r\ncd \\DOORS\\GAME\r\nzelkarn.exe C:\\BBS\\door.sys\r\ncd \\BBS"},
        BatchCase{
            "TypedAnswersAreUsedAsTyped",
            "C:\\DOORS\\GAME\\",
            "C:\\BBS\\",
            {"C:/DOORS/GAME"},
            "door.bat\nD:\\Drop Files\\DOOR32.SYS \n",
            "C:/DOORS/GAME/door.bat",
            "@echo off\r\ncd \\DOORS\\GAME\r\nzelkarn.exe D:\\Drop Files\\DOOR32.SYS \r\ncd \\BBS"},
        BatchCase{"EmptyDirectories",
                  "",
                  "",
                  {},
                  "\n\n",
                  "zelkarn.bat",
                  "@echo off\r\ncd \\\r\nzelkarn.exe door.sys\r\ncd \\"},
        BatchCase{"GameDirWithoutTrailingBackslashIsJoinedWithOne",
                  "C:\\GAME",
                  "C:\\X",
                  {"C:/GAME"},
                  "\n\n",
                  "C:/GAME/zelkarn.bat",
                  "@echo off\r\ncd \\GAME\r\nzelkarn.exe C:\\Xdoor.sys\r\ncd \\X"},
        BatchCase{"RootDirectories",
                  "C:\\",
                  "C:\\",
                  {"C:"},
                  "\n\n",
                  "C:/zelkarn.bat",
                  "@echo off\r\ncd \\\r\nzelkarn.exe C:\\door.sys\r\ncd \\"},
        BatchCase{"BatchNameWithADirectoryPart",
                  "G\\",
                  "B\\",
                  {"G/sub"},
                  "sub\\run.bat\n\n",
                  "G/sub/run.bat",
                  "@echo off\r\ncd \\G\r\nzelkarn.exe B\\door.sys\r\ncd \\B"}),
    [](const auto& info) { return info.param.name; });

TEST(ConfigRun, BatchFileInAMissingDirectoryEndsWithCode3) {
    TempDir dir;
    zk::test::writeFile(dir / "zelkarn.cfg", cfg("S", "B", "", "NOWHERE\\", ""));
    const auto r = config(dir, "m\n\n\nq\n");
    EXPECT_EQ(r.status, 3);
    EXPECT_TRUE(
        endsWith(r.output, "Path and Drop File to use -=> \r\nRuntime error 003 at 0003:0002.\r\n"))
        << r.output;
}

TEST(ConfigRun, LongNamesAreNeverCut) {
    TempDir dir;
    std::string deep = "a-rather-long-directory-name-for-the-game\\and-one-more-level-below-it\\";
    std::filesystem::create_directories(
        dir / "a-rather-long-directory-name-for-the-game/and-one-more-level-below-it");
    zk::test::writeFile(dir / "zelkarn.cfg", cfg("S", "B", "", deep, ""));
    const auto r = config(dir, "m\nzelkarn-door-batch-file.bat\n\nq\n");
    EXPECT_EQ(r.status, 0);
    const std::string where =
        dir / "a-rather-long-directory-name-for-the-game/and-one-more-level-below-it/";
    EXPECT_TRUE(zk::test::exists(where + "zelkarn-door-batch-file.bat"));
    EXPECT_EQ(zk::test::readFile(where + "zelkarn.cfg"), cfg("S", "B", "", deep, ""));
}

TEST(ConfigRun, PlayerEditorIsStartedWithNoArgumentsInTheCurrentDirectory) {
    TempDir dir;
    std::filesystem::create_directories(dir / "GAME");
    writeStandIn(dir / "GAME/zkedit.exe");
    zk::test::writeFile(dir / "zelkarn.cfg", cfg("S", "B", "", "GAME\\", ""));
    const auto r = config(dir, "p\nq\n");
    // Saved into GAME\ on Q; the run itself ends normally whatever the editor's status.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(zk::test::readFile(dir / "GAME/ran"), "GAME/zkedit.exe|0|" + dir.path() + "\n");
    EXPECT_EQ(r.output, kMenu + "p\r\n" + kMenu + "q\r\n");
}

TEST(ConfigRun, AFailedStartShowsTheDosErrorAndWaitsForEnter) {
    struct Case {
        const char* name;
        std::string gameDir;
        std::function<void(const TempDir&)> setup;
        std::string error;
    };
    const Case cases[] = {
        {"missing program", "", nullptr, "Dos error #2"},
        {"missing directory", "NOPE\\", nullptr, "Dos error #3"},
        {"gameDir without backslash", "GAME",
         [](const TempDir& d) {
             std::filesystem::create_directories(d / "GAME");
             zk::test::writeFile(d / "GAMEzkedit.exe", "#!/bin/sh\n");
         },
         "Dos error #2"},
        {"not executable", "",
         [](const TempDir& d) { zk::test::writeFile(d / "zkedit.exe", "#!/bin/sh\n"); },
         "Dos error #5"},
        {"bad program format", "",
         [](const TempDir& d) {
             zk::test::writeFile(d / "zkedit.exe", std::string("MZ\x90\0\x03\0", 6));
             ::chmod((d / "zkedit.exe").c_str(), 0755);
         },
         "Dos error #11"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        if (c.setup) c.setup(dir);
        zk::test::writeFile(dir / "zelkarn.cfg", cfg("S", "B", "", "", ""));
        const auto r = config(dir, "p\nany line\nq\n");
        if (c.gameDir.empty()) {
            EXPECT_EQ(r.output, kMenu + "p\r\n" + c.error + "\r\nany line\r\n" + kMenu + "q\r\n")
                << c.name;
            EXPECT_EQ(r.status, 0) << c.name;
            continue;
        }
        zk::test::writeFile(dir / "zelkarn.cfg", cfg("S", "B", "", c.gameDir, ""));
        const auto r2 = config(dir, "p\n\n\x03");
        EXPECT_EQ(r2.output, kMenu + "p\r\n" + c.error + "\r\n\r\n" + kMenu + "^C\r\n") << c.name;
    }
}

TEST(ConfigRun, ResetAsksFirstAndStartsTheResetProgramOnlyOnYes) {
    struct Case {
        std::string answer;
        bool started;
        const char* shown; // after the answer's line end; nullptr for nothing
    };
    const Case cases[] = {
        {"y", true, "Resetting game...\r\n"},
        {"Y", true, "Resetting game...\r\n"},
        {"yes", true, "Resetting game...\r\n"},
        {"Yellow", true, "Resetting game...\r\n"},
        {"n", false, "Game not reset\r\n"},
        {"NO", false, "Game not reset\r\n"},
        {"", false, "Game not reset\r\n"},
        {" y", false, nullptr},
        {"x", false, nullptr},
        {"1", false, nullptr},
    };
    for (const Case& c : cases) {
        TempDir dir;
        writeStandIn(dir / "zkreset.exe");
        zk::test::writeFile(dir / "zelkarn.cfg", cfg("S", "B", "", "", ""));
        const auto r = config(dir, "r\n" + c.answer + "\nq\n");
        EXPECT_EQ(r.status, 0) << c.answer;
        EXPECT_EQ(zk::test::exists(dir / "ran"), c.started) << c.answer;
        const std::string asked =
            kMenu + "r\r\nAre you SURE you want to reset the game? [Y/N] " + c.answer + "\r\n";
        EXPECT_EQ(r.output, asked + (c.shown ? c.shown : "") + kMenu + "q\r\n") << c.answer;
    }
}

struct SaveFault {
    const char* name;
    std::function<void(const TempDir&)> setup;
    RunOptions options;
    std::string report;
};

class SaveFailure : public testing::TestWithParam<SaveFault> {};

TEST_P(SaveFailure, LeavesTheFormerFileAsItWas) {
    const SaveFault& c = GetParam();
    TempDir dir;
    const std::string before = cfg("Former Sysop", "Former BBS", "r", "", "");
    zk::test::writeFile(dir / "zelkarn.cfg", before);
    ::chmod((dir / "zelkarn.cfg").c_str(), 0640);
    if (c.setup) c.setup(dir);
    RunOptions options = c.options;
    options.dir = dir.path();
    options.input = "c\ns\nNew Sysop\nq\nq\n";
    const auto r = zk::test::run(zk::test::kConfigPath, options);
    EXPECT_TRUE(endsWith(r.output, "Your Command Great Warrior -=> q\r\n" + c.report + "\r\n"))
        << r.output.substr(r.output.size() > 200 ? r.output.size() - 200 : 0);
    EXPECT_EQ(r.status, std::stoi(c.report.substr(14, 3)));
    EXPECT_EQ(zk::test::readFile(dir / "zelkarn.cfg"), before);
    EXPECT_TRUE(hiddenFiles(dir.path()).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Faults, SaveFailure,
    testing::Values(SaveFault{"ReadOnlyFile",
                              [](const TempDir& d) { ::chmod((d / "zelkarn.cfg").c_str(), 0444); },
                              {},
                              "Runtime error 005 at 0002:0001."},
                    SaveFault{"DiskFull",
                              nullptr,
                              {.faults = {Fault{"write", 1, ENOSPC, 1, "zelkarn.cfg"}}},
                              "Runtime error 101 at 0002:0003."},
                    SaveFault{"QuotaOnSecondWrite",
                              nullptr,
                              {.faults = {Fault{"write", 1, EDQUOT, 1, "zelkarn.cfg"}}},
                              "Runtime error 101 at 0002:0003."},
                    SaveFault{"IoErrorOnWrite",
                              nullptr,
                              {.faults = {Fault{"write", 1, EIO, 1, "zelkarn.cfg"}}},
                              "Runtime error 162 at 0002:0003."},
                    SaveFault{"ReadOnlyFileSystem",
                              nullptr,
                              {.faults = {Fault{"write", 1, EROFS, 1, "zelkarn.cfg"}}},
                              "Runtime error 150 at 0002:0003."},
                    SaveFault{"IoErrorOnFlush",
                              nullptr,
                              {.faults = {Fault{"fsync", 1, EIO, 1, "zelkarn.cfg"}}},
                              "Runtime error 162 at 0002:0004."},
                    SaveFault{"IoErrorOnClose",
                              nullptr,
                              {.faults = {Fault{"close", 1, EIO, 1, ".zelkarn.cfg"}}},
                              "Runtime error 162 at 0002:0005."},
                    SaveFault{"DiskFullOnClose",
                              nullptr,
                              {.faults = {Fault{"close", 1, ENOSPC, 1, ".zelkarn.cfg"}}},
                              "Runtime error 101 at 0002:0005."},
                    SaveFault{"RenameRefused",
                              nullptr,
                              {.faults = {Fault{"rename", 1, EIO, 1, "zelkarn.cfg"}}},
                              "Runtime error 162 at 0002:0006."},
                    SaveFault{"FileSizeLimit",
                              nullptr,
                              {.fileSizeLimit = 10},
                              "Runtime error 101 at 0002:0003."}),
    [](const auto& info) { return info.param.name; });

TEST(ConfigRun, ATargetThatIsNoPlainFileIsRefusedAndLeftAlone) {
    for (bool device : {false, true}) {
        TempDir dir;
        std::filesystem::create_directories(dir / "G");
        if (device)
            ::symlink("/dev/full", (dir / "G/zelkarn.cfg").c_str());
        else
            ::mkdir((dir / "G/zelkarn.cfg").c_str(), 0755);
        zk::test::writeFile(dir / "zelkarn.cfg", cfg("S", "B", "", "G\\", ""));
        const auto r = config(dir, "q\n");
        EXPECT_EQ(r.status, 5);
        EXPECT_TRUE(endsWith(r.output, "-=> q\r\nRuntime error 005 at 0002:0001.\r\n"));
        struct stat st {};
        ASSERT_EQ(::stat((dir / "G/zelkarn.cfg").c_str(), &st), 0);
        EXPECT_TRUE(device ? S_ISCHR(st.st_mode) : S_ISDIR(st.st_mode));
        EXPECT_TRUE(hiddenFiles(dir / "G").empty());
    }
}

TEST(ConfigRun, ASavedFileKeepsItsModeAndItsLink) {
    TempDir dir;
    std::filesystem::create_directories(dir / "real");
    zk::test::writeFile(dir / "real/settings", cfg("S", "B", "", "", ""));
    ::chmod((dir / "real/settings").c_str(), 0640);
    ::symlink("real/settings", (dir / "zelkarn.cfg").c_str());
    ASSERT_EQ(config(dir, "c\ns\nLinked\nq\nq\n").status, 0);
    struct stat st {};
    ASSERT_EQ(::lstat((dir / "zelkarn.cfg").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(zk::test::readFile(dir / "real/settings"), cfg("Linked", "B", "", "", ""));
    ASSERT_EQ(::stat((dir / "real/settings").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(ConfigRun, BatchFileFaultsLeaveTheFormerBatchFile) {
    struct Case {
        const char* name;
        Fault fault;
        bool readOnly;
        std::string report;
    };
    const Case cases[] = {
        {"read-only", Fault{}, true, "Runtime error 005 at 0003:0001."},
        {"disk full", Fault{"write", 1, ENOSPC, 1, "zelkarn.bat"}, false,
         "Runtime error 101 at 0003:0003."},
        {"I/O error on close", Fault{"close", 1, EIO, 1, ".zelkarn.bat"}, false,
         "Runtime error 162 at 0003:0005."},
    };
    for (const Case& c : cases) {
        TempDir dir;
        zk::test::writeFile(dir / "zelkarn.cfg", cfg("S", "B", "", "", ""));
        zk::test::writeFile(dir / "zelkarn.bat", "former batch");
        if (c.readOnly) ::chmod((dir / "zelkarn.bat").c_str(), 0444);
        RunOptions options;
        if (!c.fault.call.empty()) options.faults = {c.fault};
        const auto r = config(dir, "m\n\n\nq\n", options);
        EXPECT_TRUE(endsWith(r.output, "-=> \r\n" + c.report + "\r\n")) << c.name;
        EXPECT_EQ(zk::test::readFile(dir / "zelkarn.bat"), "former batch") << c.name;
        EXPECT_EQ(zk::test::readFile(dir / "zelkarn.cfg"), cfg("S", "B", "", "", "")) << c.name;
        EXPECT_TRUE(hiddenFiles(dir.path()).empty()) << c.name;
    }
}

TEST(ConfigRun, AScreenThatCannotBeWrittenEndsWithItsCode) {
    TempDir dir;
    zk::test::writeFile(dir / "zelkarn.cfg", cfg("S", "B", "", "", ""));
    const auto r = config(dir, "c\ns\nChanged\nq\nq\n", RunOptions{.outputTo = "/dev/full"});
    EXPECT_EQ(r.status, 101);
    EXPECT_EQ(zk::test::readFile(dir / "zelkarn.cfg"), cfg("S", "B", "", "", ""));
}
