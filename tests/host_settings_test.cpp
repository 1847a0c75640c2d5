// The host settings file: where zkconfig looks for it, which source wins, and the refusal of
// a file that is malformed or that another user could change. End to end with the built
// program, whose DOS runner shows what reached it.
#include "host/settings.h"
#include "tests/support.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using zk::test::RunOptions;
using zk::test::TempDir;

// Each parameter pairs a program's path with the settings directory expected for it. The path is
// only text to the tested function here, so no program has to exist there.
class TheConfigurationDirectory
    : public testing::TestWithParam<std::pair<std::string, std::string>> {};

TEST_P(TheConfigurationDirectory, ComesFromWhereTheProgramRuns) {
    const auto& [program, dir] = GetParam();
    EXPECT_EQ(zk::host::configurationDirectoryFor(program), dir) << program;
}

// The last two parts of the path, bin and the program's name, give way to etc/zelkarn, so
// /opt/zelkarn/bin/zkconfig leads to /opt/zelkarn/etc/zelkarn. The exception is /usr/bin, which
// gives /etc/zelkarn and not /usr/etc/zelkarn, the same answer as for /bin.
INSTANTIATE_TEST_SUITE_P(
    HostSettings, TheConfigurationDirectory,
    testing::Values(std::pair{"/usr/bin/zkconfig", "/etc/zelkarn"},
                    std::pair{"/usr/local/bin/zkconfig", "/usr/local/etc/zelkarn"},
                    std::pair{"/opt/zelkarn/bin/zkconfig", "/opt/zelkarn/etc/zelkarn"},
                    std::pair{"/bin/zkconfig", "/etc/zelkarn"}),
    [](const auto& info) { return zk::test::caseName(info.param.first); });

namespace {

// The install's file for /usr/local/bin/zkconfig, the program path that TheUsersFile passes in. It
// has to agree with the /usr/local case above.
const std::string kInstalledFile = "/usr/local/etc/zelkarn/host.conf";

struct UserFileCase {
    const char* name;
    // Null stands for a variable that is not set and "" for one that is set but empty; both lead
    // to the next choice.
    const char* xdg;
    const char* home;
    // The whole list in order, the install's file before the user's. The vectors are compared as
    // they stand, so a missing, extra or swapped entry fails the case.
    std::vector<std::string> files;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// UserFileCase. Without it a failure would show the parameter as raw bytes.
void PrintTo(const UserFileCase& c, std::ostream* os) {
    *os << c.name;
}

} // namespace

class TheUsersFile : public testing::TestWithParam<UserFileCase> {};

TEST_P(TheUsersFile, IsUnderAnAbsoluteXdgConfigHomeElseUnderHome) {
    const UserFileCase& c = GetParam();
    // The null pointers go to settingsFiles as they are, but streaming a null char pointer is
    // undefined, so the failure message puts "(unset)" in its place.
    EXPECT_EQ(zk::host::settingsFiles("/usr/local/bin/zkconfig", c.xdg, c.home), c.files)
        << (c.xdg ? c.xdg : "(unset)") << " " << (c.home ? c.home : "(unset)");
}

// A relative XDG_CONFIG_HOME is passed over as if it were not set: "relative" with HOME /home/bbs
// gives /home/bbs/.config/zelkarn/host.conf. When HOME does not help either, the install's file
// stands alone in the list.
INSTANTIATE_TEST_SUITE_P(HostSettings, TheUsersFile,
                         testing::ValuesIn(std::vector<UserFileCase>{
                             {"AnAbsoluteXdgConfigHome",
                              "/cfg",
                              "/home/bbs",
                              {kInstalledFile, "/cfg/zelkarn/host.conf"}},
                             {"ARelativeXdgConfigHome",
                              "relative",
                              "/home/bbs",
                              {kInstalledFile, "/home/bbs/.config/zelkarn/host.conf"}},
                             {"NoXdgConfigHome",
                              nullptr,
                              "/home/bbs",
                              {kInstalledFile, "/home/bbs/.config/zelkarn/host.conf"}},
                             {"NeitherSet", nullptr, nullptr, {kInstalledFile}},
                             {"BothEmpty", "", "", {kInstalledFile}},
                         }),
                         zk::test::byName);

namespace {

// A game under a drive C:, a user's configuration directory, and a runner script that writes
// what reached it to "seen" in the game directory.
struct Host {
    // Has to stay the first member: members are initialised in the order of their declaration, and
    // the paths below are built from root.
    TempDir root;
    std::string drive = root / "drivec";
    std::string game = root / "drivec/doors/game";
    std::string xdg = root / "xdg";
    // Only the directory is made by the constructor. Each test writes the file itself and then
    // sets its mode, so the umask has no say in whether the file is accepted.
    std::string userFile = root / "xdg/zelkarn/host.conf";
    std::string runner = root / "runner.sh";
    Host() {
        // The test's own directory is open to everyone, for tests that drop privileges; a
        // settings file must not lie under one that others may change.
        ::chmod(root.path().c_str(), 0755);
        std::filesystem::create_directories(game);
        std::filesystem::create_directories(root / "xdg/zelkarn");
        zk::test::writeFile(game + "/zelkarn.cfg", "S\r\nB\r\n\r\nC:\\DOORS\\GAME\\\r\n\r\n");
        zk::test::writeFile(game + "/zkedit.exe", "MZ editor");
        // The shell expands a variable that is not set to nothing, so a missing drive D shows up
        // as "D= ". The line goes to a path built from ZK_DRIVE_C, so it lands in the game
        // directory only if the right drive reached the runner. It is appended, so two runs leave
        // two lines unless the file is removed in between.
        zk::test::writeFile(runner, "#!/bin/sh\n"
                                    "echo \"$1 C=$ZK_DRIVE_C D=$ZK_DRIVE_D R=$ZK_DOS_RUNNER\" "
                                    ">> \"$ZK_DRIVE_C/doors/game/seen\"\n");
        ::chmod(runner.c_str(), 0755);
    }
    // The runner line as a settings file or the environment gives it: its tag as $1.
    std::string runnerLine(const std::string& tag) const { return runner + " " + tag; }
    // Takes env by value because it adds XDG_CONFIG_HOME to it, which points the program at this
    // host's own user file instead of one belonging to whoever runs the tests.
    zk::test::RunResult run(std::vector<std::pair<std::string, std::string>> env,
                            const std::string& program = zk::test::kConfigPath) const {
        env.emplace_back("XDG_CONFIG_HOME", xdg);
        return zk::test::run(program, RunOptions{.dir = game, .input = "p\nq\n", .env = env});
    }
    std::string seen() const { return zk::test::readFile(game + "/seen"); }
};

} // namespace

// Mixes CRLF and LF line ends with a comment and a blank line. A carriage return left on the
// drive's value would break both the path of "seen" and the text compared.
TEST(HostSettings, TheUsersFileGivesTheDriveMapAndTheRunnerAndEverySettingReachesTheRunner) {
    Host h;
    zk::test::writeFile(h.userFile, "# the emulator's drives\r\n"
                                    "\n"
                                    "ZK_DRIVE_C=" +
                                        h.drive +
                                        "\r\n"
                                        "ZK_DRIVE_D=/srv/dos/d\n"
                                        "ZK_DOS_RUNNER=" +
                                        h.runnerLine("file") + "\n");
    ::chmod(h.userFile.c_str(), 0644);
    const auto r = h.run({});
    ASSERT_EQ(r.status, 0) << r.output << r.error;
    // The tag "file" arrives as the script's first argument, while R shows the runner line whole,
    // tag included.
    EXPECT_EQ(h.seen(), "file C=" + h.drive + " D=/srv/dos/d R=" + h.runnerLine("file") + "\n");
}

// Sources are merged setting by setting: the first run takes D and the runner from the environment
// but still C from the file. In the second an empty ZK_DOS_RUNNER counts as not given, so the
// file's runner is used.
TEST(HostSettings, TheEnvironmentWinsAndAnEmptyRunnerIsNotGiven) {
    Host h;
    zk::test::writeFile(h.userFile, "ZK_DRIVE_C=" + h.drive +
                                        "\nZK_DRIVE_D=/srv/file\n"
                                        "ZK_DOS_RUNNER=" +
                                        h.runnerLine("file") + "\n");
    ::chmod(h.userFile.c_str(), 0600);
    EXPECT_EQ(h.run({{"ZK_DRIVE_D", "/srv/env"}, {"ZK_DOS_RUNNER", h.runnerLine("env")}}).status,
              0);
    EXPECT_EQ(h.seen(), "env C=" + h.drive + " D=/srv/env R=" + h.runnerLine("env") + "\n");
    ::unlink((h.game + "/seen").c_str());
    EXPECT_EQ(h.run({{"ZK_DOS_RUNNER", ""}}).status, 0);
    EXPECT_EQ(h.seen(), "file C=" + h.drive + " D=/srv/file R=" + h.runnerLine("file") + "\n");
}

// The first run has only the install's file. The second adds a user's file that names just a
// runner, so the tag changes to "user" while C still comes from the install's file.
TEST(HostSettings, TheInstallsFileIsFoundFromWhereTheProgramRunsAndTheUsersWinsOverIt) {
    Host h;
    // An install of its own: PREFIX/bin/zkconfig reads PREFIX/etc/zelkarn/host.conf.
    const std::string prefix = h.root / "prefix";
    std::filesystem::create_directories(prefix + "/bin");
    std::filesystem::create_directories(prefix + "/etc/zelkarn");
    // A real copy of the program under the prefix, so that the place it runs from leads to
    // PREFIX/etc/zelkarn.
    std::filesystem::copy_file(zk::test::kConfigPath, prefix + "/bin/zkconfig");
    zk::test::writeFile(prefix + "/etc/zelkarn/host.conf",
                        "ZK_DRIVE_C=" + h.drive + "\nZK_DOS_RUNNER=" + h.runnerLine("install") +
                            "\n");
    ::chmod((prefix + "/etc/zelkarn/host.conf").c_str(), 0644);
    EXPECT_EQ(h.run({}, prefix + "/bin/zkconfig").status, 0);
    EXPECT_EQ(h.seen(), "install C=" + h.drive + " D= R=" + h.runnerLine("install") + "\n");
    ::unlink((h.game + "/seen").c_str());
    zk::test::writeFile(h.userFile, "ZK_DOS_RUNNER=" + h.runnerLine("user") + "\n");
    ::chmod(h.userFile.c_str(), 0644);
    EXPECT_EQ(h.run({}, prefix + "/bin/zkconfig").status, 0);
    EXPECT_EQ(h.seen(), "user C=" + h.drive + " D= R=" + h.runnerLine("user") + "\n");
}

namespace {

// Who put the file there: the user, or another user (nobody) as the file itself or as a
// symbolic link in its place that leads to a file of the user's.
enum class Owner { Mine, OthersFile, OthersLink };

// One file that must be refused: its content, its mode, who owns it, and the exact text that
// follows the file's name in the error. An @ in that text stands for the user file's path.
struct RefusedFileCase {
    const char* name;
    std::string content;
    mode_t mode;
    Owner owner;
    std::string complaint; // after "zkconfig: FILE"
};

void PrintTo(const RefusedFileCase& c, std::ostream* os) {
    *os << c.name;
}

} // namespace

class AHostSettingsFile : public testing::TestWithParam<RefusedFileCase> {};

TEST_P(AHostSettingsFile, ThatIsMalformedOrThatOthersCouldChangeIsRefusedWithTheFileNamed) {
    const RefusedFileCase& c = GetParam();
    // Giving a file to another user takes root. The complaints of those cases can therefore name
    // root literally as the user of the run.
    if (c.owner != Owner::Mine && ::geteuid() != 0) GTEST_SKIP() << "only root can hand over";
    Host h;
    // In the link case the content goes to a file of the user's own, and the place where zkconfig
    // looks gets only the link. The complaint then has to come from the link's owner, since the
    // target is the user's.
    const std::string file = c.owner == Owner::OthersLink ? h.root / "mine.conf" : h.userFile;
    zk::test::writeFile(file, c.content);
    ::chmod(file.c_str(), c.mode);
    if (c.owner == Owner::OthersFile) {
        ASSERT_TRUE(zk::test::giveToNobody(file));
    }
    if (c.owner == Owner::OthersLink) {
        ASSERT_TRUE(zk::test::plantLinkAsNobody(file, h.userFile));
    }
    // Taken after all the setting up, so the comparison at the end covers the run alone: a refusal
    // must leave the tree as it was, without a "seen" from the runner.
    const auto before = zk::test::snapshot(h.root.path());
    const auto r = h.run({});
    EXPECT_EQ(r.status, 64);
    const std::string complaint = zk::test::expanded(c.complaint, {{'@', h.userFile}});
    EXPECT_EQ(r.error, "zkconfig: " + h.userFile + complaint + "\n");
    EXPECT_EQ(r.output, "");
    EXPECT_EQ(zk::test::snapshot(h.root.path()), before);
}

// Comments and blank lines count towards the line number, hence :2 in the first case. Only a
// carriage return right before the newline belongs to the line end; one inside a value is a
// control character. The oversized file has 16 + 66560 + 1 = 66577 bytes, over the limit of 65536,
// and its filler is a comment, so size is the one thing wrong with it.
INSTANTIATE_TEST_SUITE_P(
    HostSettings, AHostSettingsFile,
    testing::ValuesIn(std::vector<RefusedFileCase>{
        {"no equals sign", "# fine\nZK_DRIVE_C /srv\n", 0644, Owner::Mine, ":2: not NAME=VALUE"},
        {"no name", "=/srv\n", 0644, Owner::Mine, ":1: not NAME=VALUE"},
        {"spaced name", "ZK_DOS_RUNNER =dosbox\n", 0644, Owner::Mine, ":1: not NAME=VALUE"},
        {"unknown name", "\nZK_DRIVE_CC=/srv\n", 0644, Owner::Mine,
         ":2: unknown setting 'ZK_DRIVE_CC'"},
        {"lower-case drive", "zk_drive_c=/srv\n", 0644, Owner::Mine,
         ":1: unknown setting 'zk_drive_c'"},
        {"relative drive", "ZK_DRIVE_C=srv\r\n", 0644, Owner::Mine,
         ":1: ZK_DRIVE_C: \"srv\" is not an absolute host directory"},
        {"empty drive", "ZK_DRIVE_E=\n", 0644, Owner::Mine,
         ":1: ZK_DRIVE_E: \"\" is not an absolute host directory"},
        {"group-writable", "ZK_DRIVE_C=/srv\n", 0664, Owner::Mine,
         ": writable by group (chmod g-w @)"},
        {"writable by others", "ZK_DRIVE_C=/srv\n", 0646, Owner::Mine,
         ": writable by others (chmod o-w @)"},
        {"another user's", "ZK_DRIVE_C=/srv\n", 0644, Owner::OthersFile,
         ": owned by another user (nobody); this run is user root's (chown root @)"},
        {"a control byte in the runner", "ZK_DOS_RUNNER=dosbox \x1b[2J-c exit\n", 0644, Owner::Mine,
         ":1: ZK_DOS_RUNNER: control character U+001B in the value"},
        {"a tab in a drive", "\nZK_DRIVE_C=/srv\tdos\n", 0644, Owner::Mine,
         ":2: ZK_DRIVE_C: control character U+0009 in the value"},
        {"a carriage return inside", "ZK_DOS_RUNNER=dosbox\r-c exit\r\n", 0644, Owner::Mine,
         ":1: ZK_DOS_RUNNER: control character U+000D in the value"},
        {"larger than 64 KiB", "ZK_DRIVE_C=/srv\n" + std::string(65 * 1024, '#') + "\n", 0644,
         Owner::Mine, ": larger than 64 KiB"},
        {"another user's link", "ZK_DRIVE_C=/srv\n", 0644, Owner::OthersLink,
         ": symbolic link owned by another user"},
    }),
    zk::test::byName);

TEST(HostSettings, AFileOfExactly64KiBIsRead) {
    Host h;
    const std::string line = "ZK_DOS_RUNNER=" + h.runnerLine("file") + "\n";
    // The filler is a comment that makes up the size exactly: a setting line of 60 bytes takes
    // 65475 # signs and a newline, 60 + 65475 + 1 = 65536. One byte more would be over the limit.
    zk::test::writeFile(h.userFile, line + std::string(64 * 1024 - line.size() - 1, '#') + "\n");
    ::chmod(h.userFile.c_str(), 0644);
    EXPECT_EQ(h.run({{"ZK_DRIVE_C", h.drive}}).status, 0);
    EXPECT_EQ(h.seen(), "file C=" + h.drive + " D= R=" + h.runnerLine("file") + "\n");
}

namespace {

struct WayCase {
    const char* name;
    // Applied to the XDG directory, the parent of zelkarn. The settings file itself stays at 0644
    // and the user's own, so it gives no cause for refusal.
    mode_t mode;      // of the directory that holds zelkarn/host.conf
    bool toNobody;    // handed to another user
    std::string said; // the complaint after "zkconfig: DIR", or "" when the file is read
};

void PrintTo(const WayCase& c, std::ostream* os) {
    *os << c.name;
}

} // namespace

// Every directory on the way to the file, from "/", as ssh checks them: of root or the user,
// writable by no one else, but a group may write one and root's sticky /tmp is fine (every
// test's file lies under it).
class TheDirectoriesOnTheWay : public testing::TestWithParam<WayCase> {};

// The file is valid in every case and only the directory above it varies. Drive C comes from the
// environment, so an accepted file has to supply just the runner.
TEST_P(TheDirectoriesOnTheWay, MustBeTheUsersOrRoots) {
    const WayCase& c = GetParam();
    if (c.toNobody && ::geteuid() != 0) GTEST_SKIP() << "only root can hand over";
    Host h;
    zk::test::writeFile(h.userFile, "ZK_DOS_RUNNER=" + h.runnerLine("file") + "\n");
    ::chmod(h.userFile.c_str(), 0644);
    ::chmod(h.xdg.c_str(), c.mode);
    if (c.toNobody) {
        ASSERT_TRUE(zk::test::giveToNobody(h.xdg));
    }
    ::chmod(h.xdg.c_str(), c.mode); // chown clears the set-group-ID bit
    const auto r = h.run({{"ZK_DRIVE_C", h.drive}});
    if (c.said.empty()) {
        EXPECT_EQ(r.status, 0) << r.error;
        EXPECT_EQ(h.seen(), "file C=" + h.drive + " D= R=" + h.runnerLine("file") + "\n");
        return;
    }
    // Here @ is the directory to be mended and # the settings file it leads to. The error begins
    // with the directory, since that is what was refused.
    const std::string said = zk::test::expanded(c.said, {{'@', h.xdg}, {'#', h.userFile}});
    EXPECT_EQ(r.status, 64);
    EXPECT_EQ(r.error, "zkconfig: " + h.xdg + said + "\n");
    EXPECT_FALSE(zk::test::exists(h.game + "/seen"));
}

// Mode 02775 passes although a settings file with group write, 0664, is refused. The sticky bit
// does not excuse a directory that belongs to another user: 01777 owned by nobody is refused, and
// the owner is what the message names, not the write permission.
INSTANTIATE_TEST_SUITE_P(
    HostSettings, TheDirectoriesOnTheWay,
    testing::ValuesIn(std::vector<WayCase>{
        {"group-writable", 02775, false, ""},
        {"writable by others", 0757, false, ": writable by others (chmod o-w @), on the way to #"},
        {"sticky and writable by others, but not root's", 01777, true,
         ": owned by another user (nobody); this run is user root's (chown root @), on the way "
         "to #"},
        {"another user's", 0755, true,
         ": owned by another user (nobody); this run is user root's (chown root @), on the way "
         "to #"},
    }),
    zk::test::byName);

TEST(HostSettings, AFileThatCannotBeReadIsRefused) {
    if (!zk::test::permissionsApply()) GTEST_SKIP() << "file permissions cannot be met here";
    Host h;
    zk::test::writeFile(h.userFile, "ZK_DRIVE_C=/srv\n");
    ::chmod(h.userFile.c_str(), 0200); // there, and not to be read
    // Opens the directories down to the file, so that the unprivileged run can get to it and the
    // "Permission denied" comes from the file's own mode.
    for (const std::string& d : {h.root.path(), h.xdg, h.xdg + "/zelkarn"})
        ::chmod(d.c_str(), 0755);
    // Runs as nobody because root reads a file whatever its mode says. Host::run has no such
    // option, so the run is put together here.
    const auto r = zk::test::run(
        zk::test::kConfigPath,
        RunOptions{.dir = h.root.path(), .env = {{"XDG_CONFIG_HOME", h.xdg}}, .asNobody = true});
    EXPECT_EQ(r.status, 64);
    EXPECT_EQ(r.error, "zkconfig: " + h.userFile + ": Permission denied\n");
}

TEST(HostSettings, TheCheckNamesTheFileAndLineOfEachSettingAndAFileItRefuses) {
    Host h;
    zk::test::writeFile(h.userFile, "# drives\nZK_DRIVE_C=" + h.drive + "\n");
    ::chmod(h.userFile.c_str(), 0644);
    // Captures by reference and starts the program afresh at each call, so the second check sees
    // the rewritten file. Drive C comes from the file and the runner from the environment, which
    // gives both kinds of origin in one report.
    const auto check = [&] {
        return zk::test::run(
            zk::test::kConfigPath,
            RunOptions{.dir = h.game,
                       .env = {{"XDG_CONFIG_HOME", h.xdg}, {"ZK_DOS_RUNNER", h.runnerLine("env")}},
                       .args = {"--check"}});
    };
    auto r = check();
    EXPECT_NE(r.output.find("ok: ZK_DRIVE_C=" + h.drive + " (from " + h.userFile + ":2)\n"),
              std::string::npos)
        << r.output;
    EXPECT_NE(
        r.output.find("ok: ZK_DOS_RUNNER=" + h.runnerLine("env") + " (from the environment)\n"),
        std::string::npos)
        << r.output;
    // The same line without its equals sign. The check reports the refused file on standard output
    // and ends with 78, whereas an ordinary run writes to standard error and ends with 64.
    zk::test::writeFile(h.userFile, "# drives\nZK_DRIVE_C " + h.drive + "\n");
    r = check();
    EXPECT_EQ(r.status, 78);
    EXPECT_NE(r.output.find("problem: " + h.userFile + ":2: not NAME=VALUE"), std::string::npos)
        << r.output;
}
