// zkconfig end to end: the built program in a temporary game directory with piped keys.
#include "host/settings.h"
#include "tests/support.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <grp.h>
#include <gtest/gtest.h>
#include <ostream>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

using zk::test::cfg;
using zk::test::CommandCase;
using zk::test::config;
using zk::test::Fault;
using zk::test::RunOptions;
using zk::test::TempDir;

namespace {

// Ends at the prompt without a line end, so what is typed follows on the same line: choosing Q
// shows as kMenu + "q\n". Tests that expect the menu twice simply append it again.
const std::string kMenu = "Zelkarn Config Menu\n"
                          "*-------------------------*\n"
                          "\n"
                          "[C]onfig Zelkarn to Your System\n"
                          "[M]ake Zelkarn Batch File\n"
                          "[P]layer Edit\n"
                          "[R]eset Current Game\n"
                          "[Q]uit & Save Config\n"
                          "\n"
                          "Your Command Great Warrior -=> ";

// The length is checked first because the sizes are unsigned: for a shorter s the subtraction
// would wrap round to a huge position, and compare would throw.
bool endsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Keeps a failure message short by giving at most the last 200 characters. The test avoids a
// subtraction below zero, which would wrap, and returns a shorter text whole.
std::string tail(const std::string& s) {
    return s.substr(s.size() > 200 ? s.size() - 200 : 0);
}

// Files in dir whose names start with a dot: a replacement's temporary files.
std::vector<std::string> hiddenFiles(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        const std::string n = e.path().filename().string();
        // Names that start with a dot are what a save may leave behind when it fails halfway, so
        // the tests expect this list to be empty. The name ".go" is passed over.
        if (n[0] == '.' && n != ".go") names.push_back(n);
    }
    return names;
}

// Whether the running program has target open (its descriptors point at it).
bool holdsOpen(const zk::test::Process& p, const std::string& target) {
    // The calls take an error code so that a process which has already ended, or a descriptor
    // closed in the meantime, reads as "not open" instead of throwing out of the test.
    std::error_code ec;
    // On Linux each entry of this directory is a link to the opened file. The comparison is by
    // text, so target has to be the absolute path as the kernel reports it.
    const std::filesystem::path fds = "/proc/" + std::to_string(p.pid) + "/fd";
    for (const auto& e : std::filesystem::directory_iterator(fds, ec))
        if (std::filesystem::read_symlink(e.path(), ec) == target) return true;
    return false;
}

// A stand-in companion program that records how it was started.
void writeStandIn(const std::string& path) {
    // The script appends one line with its own name as called, its argument count and its working
    // directory to "ran" beside itself. A missing "ran" therefore means it was not started. It
    // exits with 3, so a caller that passed a companion's status on would be noticed.
    zk::test::writeFile(
        path, "#!/bin/sh\n"
              "printf '%s|%s|%s\\n' \"$0\" \"$#\" \"$(pwd)\" >> \"$(dirname \"$0\")/ran\"\n"
              "exit 3\n");
    ::chmod(path.c_str(), 0755);
}

} // namespace

TEST(ConfigRun, QuitSavesTheLoadedSettingsAndShowsTheMenu) {
    TempDir dir;
    // The extra line lies behind the five fields that are read, so a save that copied the old file
    // instead of writing the record would keep it.
    const std::string before = cfg("Sysop", "BBS", "keep me", "", "C:\\BBS\\") + "sixth line\r\n";
    zk::test::writeFile(dir / "zelkarn.cfg", before);
    // The whole word is typed, and the transcript repeats it as typed although its first letter
    // would have been enough.
    const auto r = config(dir, "quit\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, kMenu + "quit\n");
    // The sixth line is gone; everything else is saved back as it was read.
    EXPECT_EQ(zk::test::readFile(dir / "zelkarn.cfg"),
              cfg("Sysop", "BBS", "keep me", "", "C:\\BBS\\"));
}

TEST(ConfigRun, EditingAllFourSettingsAndQuittingSavesThemExactly) {
    TempDir dir;
    // The reserved line is exactly 18 characters, the most its field holds. No menu item edits it,
    // so it has to come through the editing and the save untouched.
    zk::test::writeFile(dir / "zelkarn.cfg", cfg("Old", "Old BBS", "RESERVED-18-CHARSx", "", ""));
    // C opens the editor; S, B, Z and D each take the next line as a value. The blanks around the
    // name are part of it. "x" and the empty line are no commands and change nothing. The first q
    // leaves the editor and the final Q saves. Upper and lower case are mixed to show that both
    // are taken.
    const std::string keys =
        "c\ns\n  Joe Sysop  \nB\nThe Dungeon BBS\nz\n" + dir.path() + "\nd\nC:\\BBS\nx\n\nq\nQ\n";
    const auto r = config(dir, keys);
    EXPECT_EQ(r.status, 0);
    // Both directories were typed without a final backslash and are saved with one. The game
    // directory typed is the temporary directory itself, which is why the save lands in the file
    // that was loaded.
    EXPECT_EQ(zk::test::readFile(dir / "zelkarn.cfg"),
              cfg("  Joe Sysop  ", "The Dungeon BBS", "RESERVED-18-CHARSx", dir.path() + "\\",
                  "C:\\BBS\\"));
    // The editor's last screen shows the values behind their labels.
    EXPECT_NE(r.output.find("[Z]K Directory       :  Currently Set To -=> " + dir.path() + "\\\n"),
              std::string::npos);
    EXPECT_NE(r.output.find("Enter BBS Directory -=> C:\\BBS\n"), std::string::npos);
}

TEST(ConfigRun, EntriesAreCutToTheFieldAndEmptyDirectoriesBecomeABackslash) {
    TempDir dir;
    zk::test::writeFile(dir / "zelkarn.cfg", "");
    // 40 and 60 characters go into fields of 30 and 50. The surplus has to be dropped and not read
    // as the answer to the next prompt, or the following menu choices would go astray.
    const std::string keys =
        "c\ns\n" + std::string(40, 'S') + "\nb\n" + std::string(60, 'B') + "\nd\n\nq\nq\n";
    ASSERT_EQ(config(dir, keys).status, 0);
    // The empty BBS directory was entered, so it gained a backslash. The game directory was not
    // edited and stays empty, which also keeps the save in the current directory.
    EXPECT_EQ(zk::test::readFile(dir / "zelkarn.cfg"),
              cfg(std::string(30, 'S'), std::string(50, 'B'), "", "", "\\"));
}

namespace {

// Edits made and never saved.
const std::string kEdits = "c\ns\nChanged\nq\n";

struct EndCase {
    const char* name;
    std::string keys;
    // How the run is ended where the keys alone do not do it, such as a signal and the moment to
    // send it.
    RunOptions options;
};

void PrintTo(const EndCase& c, std::ostream* os) {
    *os << c.name;
}

} // namespace

class BreakKeyEndOfInputAndSignals : public testing::TestWithParam<EndCase> {};

TEST_P(BreakKeyEndOfInputAndSignals, SaveNothing) {
    const EndCase& c = GetParam();
    TempDir dir;
    // The edits in kEdits put "Changed" in the name, so a save at any point of the run would
    // differ from these bytes.
    const std::string before = cfg("Original", "BBS", "", "", "");
    zk::test::writeFile(dir / "zelkarn.cfg", before);
    const auto r = config(dir, c.keys, c.options);
    EXPECT_EQ(r.status, 255);
    // The run ends back at the main menu, after the edit was accepted, so there is something
    // unsaved to lose. The "^C" line is the same for the key, the end of the input and the
    // signals.
    EXPECT_TRUE(endsWith(r.output, kMenu + "^C\n")) << r.output;
    EXPECT_EQ(zk::test::readFile(dir / "zelkarn.cfg"), before);
}

// The signal rows keep the input open. Otherwise the end of the keys would end the program by
// itself, and the case would pass without the signal. The break key row sends byte 3 as ordinary
// piped input.
INSTANTIATE_TEST_SUITE_P(
    ConfigRun, BreakKeyEndOfInputAndSignals,
    testing::ValuesIn(std::vector<EndCase>{
        {"break key", kEdits + "\x03", {}},
        {"end of input", kEdits, {}},
        {"SIGINT",
         kEdits,
         {.keepInputOpen = true, .signalWhen = zk::test::asleep, .signal = SIGINT}},
        {"SIGTERM",
         kEdits,
         {.keepInputOpen = true, .signalWhen = zk::test::asleep, .signal = SIGTERM}},
        {"SIGHUP",
         kEdits,
         {.keepInputOpen = true, .signalWhen = zk::test::asleep, .signal = SIGHUP}},
    }),
    zk::test::byName);

TEST(ConfigRun, AClosedKeyboardIsTheEndOfInput) {
    TempDir dir;
    zk::test::writeFile(dir / "zelkarn.cfg", cfg("Original", "", "", "", ""));
    // Closed standard input is /dev/null opened write-only: reading it fails at once, and the
    // program's own pipe can never become its keyboard.
    const auto r = config(dir, "", RunOptions{.closed = {0}, .timeoutMs = 5000});
    // Same status as a break key, so a start without a keyboard cannot be taken for a normal end.
    // The time limit turns a program that keeps asking into a failure instead of a hang.
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.output, kMenu + "^C\n");
}

class ASignalDuringAWrite : public testing::TestWithParam<int> {};

TEST_P(ASignalDuringAWrite, EndsAWriteToAnOutputNobodyReads) {
    const int sig = GetParam();
    TempDir dir;
    const std::string before = cfg("Original", "", "", "", "");
    zk::test::writeFile(dir / "zelkarn.cfg", before);
    // The pipe is full and nobody reads it, so the program blocks on its first output and the "q"
    // it was sent is not acted on. Sending the signal once the process sleeps makes it arrive
    // inside that blocked write.
    const auto r =
        config(dir, "q\n",
               RunOptions{.fullOutputPipe = true, .signalWhen = zk::test::asleep, .signal = sig});
    EXPECT_EQ(r.status, 255);
    // The save belongs to Q, which the program had not reached, so the former bytes must still be
    // there.
    EXPECT_EQ(zk::test::readFile(dir / "zelkarn.cfg"), before);
}

INSTANTIATE_TEST_SUITE_P(ConfigRun, ASignalDuringAWrite, testing::ValuesIn(zk::test::kBreakSignals),
                         zk::test::bySignal);

class ASlowLoad : public testing::TestWithParam<int> {};

TEST_P(ASlowLoad, EndsOnASignal) {
    const int sig = GetParam();
    TempDir dir;
    // A terabyte without a line end, sparse: the load reads on until a signal stops it.
    const int fd = ::open((dir / "zelkarn.cfg").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    // Extending an empty file to 2 to the power of 40 bytes stores no data where the file system
    // supports holes. The file reads as zeros and so contains no line end.
    const bool sparse = ::ftruncate(fd, off_t{1} << 40) == 0;
    ::close(fd);
    if (!sparse) GTEST_SKIP() << "the file system takes no sparse terabyte";
    // The condition waits until the settings file is among the program's open descriptors, so the
    // signal falls into the load and not into the start-up before it. The lambda may hold dir by
    // reference because config returns while dir still exists.
    const auto r = config(dir, "q\n",
                          RunOptions{.signalWhen =
                                         [&](const zk::test::Process& p) {
                                             return holdsOpen(p, dir / "zelkarn.cfg");
                                         },
                                     .signal = sig,
                                     .timeoutMs = 5000});
    EXPECT_EQ(r.status, 255);
    // No menu is shown, which proves that the signal ended the load itself and was not just
    // noticed afterwards.
    EXPECT_EQ(r.output, "^C\n");
}

INSTANTIATE_TEST_SUITE_P(ConfigRun, ASlowLoad, testing::ValuesIn(zk::test::kBreakSignals),
                         zk::test::bySignal);

namespace {

struct Shape {
    const char* name;
    // Makes the thing at the path it is given. The path must still be free, since mkfifo, symlink
    // and mkdir do not replace what is there.
    std::function<void(const std::string&)> make;
    bool linked = false; // a link to the thing
};

// The device is reached through a symbolic link to /dev/null, because creating a device node needs
// privileges. That is why this shape alone is marked as linked: a save may name the link's target
// in its message.
const Shape kShapes[] = {
    {"a FIFO", [](const std::string& p) { ::mkfifo(p.c_str(), 0666); }},
    {"a device", [](const std::string& p) { ::symlink("/dev/null", p.c_str()); }, true},
    {"a directory", [](const std::string& p) { ::mkdir(p.c_str(), 0755); }},
};

struct Use {
    const char* name;
    // Relative to the starting directory. "zelkarn.cfg" makes the load itself fail; a path below
    // GAME leaves the load intact and makes a later save fail.
    std::string file; // made in that shape, in the directory zkconfig starts in
    std::vector<std::string> args;
    std::string keys;
    std::string output;  // the transcript's end
    std::string shownAs; // the host path in the cause line
};

const Use kUses[] = {
    {"the menus' load",
     "zelkarn.cfg",
     {},
     "q\n",
     "Runtime error 005 at 0001:0001.\n",
     "zelkarn.cfg"},
    {"--show", "zelkarn.cfg", {"--show"}, "", "Runtime error 005 at 0001:0001.\n", "zelkarn.cfg"},
    {"--set",
     "zelkarn.cfg",
     {"--set", "bbs=B"},
     "",
     "Runtime error 005 at 0001:0001.\n",
     "zelkarn.cfg"},
    {"--batch",
     "zelkarn.cfg",
     {"--batch="},
     "",
     "Runtime error 005 at 0001:0001.\n",
     "zelkarn.cfg"},
    {"Q's save",
     "GAME/zelkarn.cfg",
     {},
     "q\n",
     "Runtime error 005 at 0002:0001.\n",
     "GAME/zelkarn.cfg"},
    {"M's batch file",
     "GAME/zelkarn.bat",
     {},
     "m\n\n\n",
     "Runtime error 005 at 0003:0001.\n",
     "GAME/zelkarn.bat"},
    {"--set's save",
     "GAME/zelkarn.cfg",
     {"--set", "bbs=B"},
     "",
     "Runtime error 005 at 0002:0001.\n",
     "GAME/zelkarn.cfg"},
};

void PrintTo(const Shape& shape, std::ostream* os) {
    *os << shape.name;
}

void PrintTo(const Use& use, std::ostream* os) {
    *os << use.name;
}

} // namespace

// A zelkarn.cfg, or a file to save over, that is not a regular file is refused at once, never
// waited on: a FIFO nobody writes, a device, a directory. Code 5, "not a regular file".
class NotARegularFile : public testing::TestWithParam<std::tuple<Shape, Use>> {};

TEST_P(NotARegularFile, AsTheSettingsOrATargetIsRefusedAtOnce) {
    const auto& [shape, use] = GetParam();
    TempDir dir;
    std::filesystem::create_directories(dir / "GAME");
    // When the settings file is itself the odd shape, a plain one must not be written first, or
    // making the shape at that path would fail and the case would test an ordinary file.
    if (use.file != "zelkarn.cfg")
        zk::test::writeFile(dir / "zelkarn.cfg", cfg("S", "B", "", "GAME\\", ""));
    shape.make(dir / use.file);
    // Taken after the setup and before the run, so that the last check compares exactly what
    // zkconfig may have changed.
    const auto before = zk::test::snapshot(dir.path());
    // Opening a FIFO that nobody writes to would block. The time limit makes such a wait fail the
    // test after five seconds.
    const auto r = config(dir, use.keys, RunOptions{.args = use.args, .timeoutMs = 5000});
    EXPECT_EQ(r.status, 5);
    EXPECT_TRUE(endsWith(r.output, use.output)) << tail(r.output);
    // A save names the file that a link leads to, which it would replace.
    const bool linkedTarget = shape.linked && use.file != "zelkarn.cfg";
    // The load reports the name it was given even through a link, while a save reports /dev/null,
    // the end of the link. Both messages have the same ending.
    EXPECT_EQ(r.error,
              "zkconfig: " + (linkedTarget ? "/dev/null" : use.shownAs) + ": not a regular file\n");
    EXPECT_EQ(zk::test::snapshot(dir.path()), before);
}

// Three shapes with seven uses give 21 cases. Both names are turned into valid googletest names,
// and joining them keeps each pair unique.
INSTANTIATE_TEST_SUITE_P(ConfigRun, NotARegularFile,
                         testing::Combine(testing::ValuesIn(kShapes), testing::ValuesIn(kUses)),
                         [](const auto& info) {
                             return zk::test::caseName(std::get<0>(info.param).name) + "_For_" +
                                    zk::test::caseName(std::get<1>(info.param).name);
                         });

TEST(ConfigRun, AMissingFileIsCreatedEmptyAndTheNextStartWorks) {
    TempDir dir;
    // Not const, because the same variable takes the result of the second start in the same
    // directory.
    auto r = config(dir, "q\n");
    EXPECT_EQ(r.status, 104);
    EXPECT_EQ(r.output, "Zelkarn Config File NOT Found!\nRun ZKCONFIG Again.\n"
                        "Runtime error 104 at 0001:0002.\n");
    // The log names the file and the host's cause.
    EXPECT_EQ(r.error, "zkconfig: zelkarn.cfg: No such file or directory\n");
    // The file now exists but holds nothing. That is enough for the next start, since an empty
    // file reads as five empty fields.
    EXPECT_EQ(zk::test::readFile(dir / "zelkarn.cfg"), "");
    r = config(dir, "q\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, kMenu + "q\n");
    EXPECT_EQ(r.error, "");
    // Saving the empty record gives five line ends, so the file is no longer empty after the first
    // Q.
    EXPECT_EQ(zk::test::readFile(dir / "zelkarn.cfg"), "\r\n\r\n\r\n\r\n\r\n");
}

// A first start through the sysop's own link that names no file yet: the empty file is made
// where the link points, as Q would save it, and the next start loads it through the link.
struct DanglingLinkCase {
    const char* name;
    std::string text; // the link's text; "@" stands for the test's directory
    std::string file; // where it points, from the test's directory
};

void PrintTo(const DanglingLinkCase& c, std::ostream* os) {
    *os << c.name;
}

class ADanglingLink : public testing::TestWithParam<DanglingLinkCase> {};

TEST_P(ADanglingLink, IsAFirstStartThatCreatesTheFileWhereItPoints) {
    const DanglingLinkCase& c = GetParam();
    TempDir dir;
    std::filesystem::create_directories(dir / "sub");
    const std::string text = zk::test::expanded(c.text, {{'@', dir.path()}});
    ASSERT_EQ(::symlink(text.c_str(), (dir / "zelkarn.cfg").c_str()), 0);
    auto r = config(dir, "q\n");
    EXPECT_EQ(r.status, 104) << r.error;
    EXPECT_EQ(r.output, "Zelkarn Config File NOT Found!\nRun ZKCONFIG Again.\n"
                        "Runtime error 104 at 0001:0002.\n");
    EXPECT_EQ(zk::test::readFile(dir / c.file), "");
    r = config(dir, "c\ns\nSysop\nq\nq\n");
    EXPECT_EQ(r.status, 0) << r.error;
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(zk::test::readFile(dir / c.file), cfg("Sysop", "", "", "", ""));
    struct stat st {};
    ASSERT_EQ(::lstat((dir / "zelkarn.cfg").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}

INSTANTIATE_TEST_SUITE_P(ConfigRun, ADanglingLink,
                         testing::ValuesIn(std::vector<DanglingLinkCase>{
                             {"in the same directory", "game.cfg", "game.cfg"},
                             {"into a subdirectory", "sub/game.cfg", "sub/game.cfg"},
                             {"an absolute one", "@/sub/game.cfg", "sub/game.cfg"},
                         }),
                         zk::test::byName);

// What a session read of zelkarn.cfg and what is there when Q saves: a file changed since
// (here by a --set that the player editor's runner starts, in the middle of the session) is
// not saved over at the first Q, which says so on standard error and keeps the session; the
// next menu command, when it is Q, saves over it. Another command in between asks again.
TEST(ConfigRun, AFileChangedSinceTheSessionReadItIsSavedOverOnlyAtASecondQInARow) {
    TempDir dir;
    zk::test::writeFile(dir / "zelkarn.cfg", cfg("Sysop", "Old BBS", "", "", ""));
    zk::test::writeFile(dir / "zkedit.exe", "MZ editor");
    const std::vector<std::pair<std::string, std::string>> env = {
        {"ZK_DOS_RUNNER", "\"$ZKCONFIG\" --set bbs_dir=SCRIPT"},
        {"ZKCONFIG", zk::test::kConfigPath}};
    const std::string cause =
        "zkconfig: zelkarn.cfg: changed since zkconfig read it; press Q again to save over it\n";
    // P, then Q: refused. C and its Q, then Q: refused again. Q: saved.
    const auto r = zk::test::run(
        zk::test::kConfigPath,
        RunOptions{.dir = dir, .input = "c\nb\nSession BBS\nq\np\nq\nc\nq\nq\nq\n", .env = env});
    EXPECT_EQ(r.status, 0) << r.error;
    EXPECT_EQ(r.error, cause + cause);
    EXPECT_TRUE(r.output.ends_with("-=> q\n" + kMenu + "q\n")) << r.output;
    EXPECT_EQ(zk::test::readFile(dir / "zelkarn.cfg"), cfg("Sysop", "Session BBS", "", "", ""));

    // Without the second Q nothing is saved: the end of input ends the session.
    zk::test::writeFile(dir / "zelkarn.cfg", cfg("Sysop", "Old BBS", "", "", ""));
    const auto once =
        zk::test::run(zk::test::kConfigPath,
                      RunOptions{.dir = dir, .input = "c\nb\nSession BBS\nq\np\nq\n", .env = env});
    EXPECT_EQ(once.status, 255);
    EXPECT_EQ(once.error, cause);
    EXPECT_EQ(zk::test::readFile(dir / "zelkarn.cfg"), cfg("Sysop", "Old BBS", "", "", "SCRIPT\\"));

    // A session whose file nobody changed saves at the first Q.
    zk::test::writeFile(dir / "zelkarn.cfg", cfg("Sysop", "Old BBS", "", "", ""));
    const auto plain =
        zk::test::run(zk::test::kConfigPath,
                      RunOptions{.dir = dir, .input = "c\nb\nSession BBS\nq\nq\n", .env = env});
    EXPECT_EQ(plain.status, 0);
    EXPECT_EQ(plain.error, "");
}

// The race of a game user (nobody) against root's save: the game user's zelkarn.cfg is a link
// to a file of its own, sub/target, and the game user swaps sub for a link to a directory of
// root's, over and over, while root runs --set. Each save lands in the game user's file or
// fails with 005; nothing of root's is ever written, created, replaced or handed over.
TEST(ConfigRun, RootsSaveNeverReachesARootFileThroughAGameUsersSwap) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to race a game user";
    }
    TempDir dir;
    const std::string game = dir / "game";
    zk::test::makeGameDirectoryOfNobody(game);
    ASSERT_EQ(::mkdir((game + "/sub").c_str(), 0755), 0);
    ASSERT_TRUE(zk::test::giveToNobody(game + "/sub"));
    zk::test::writeFile(game + "/sub/target", cfg("Theirs", "", "", "", ""));
    ASSERT_TRUE(zk::test::giveToNobody(game + "/sub/target"));
    ASSERT_TRUE(zk::test::plantLinkAsNobody("sub/target", game + "/zelkarn.cfg"));
    const std::string roots = dir / "roots";
    ASSERT_EQ(::mkdir(roots.c_str(), 0755), 0);
    const std::string rootsOwn = cfg("Root's own", "", "", "", "");
    zk::test::writeFile(roots + "/target", rootsOwn);
    ASSERT_TRUE(zk::test::plantLinkAsNobody(roots, game + "/swap"));
    const auto before = zk::test::snapshot(roots);

    const pid_t swapper = ::fork();
    ASSERT_GE(swapper, 0);
    if (swapper == 0) {
        if (::chdir(game.c_str()) != 0 || ::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 ||
            ::setuid(65534) != 0)
            ::_exit(2);
        for (;;) ::syscall(SYS_renameat2, AT_FDCWD, "sub", AT_FDCWD, "swap", RENAME_EXCHANGE);
    }
    int saved = 0;
    for (int i = 0; i < 60; ++i) {
        const auto r = zk::test::run(
            zk::test::kConfigPath,
            RunOptions{.dir = game, .args = {"--set", "sysop=Run " + std::to_string(i)}});
        EXPECT_TRUE(r.status == 0 || r.status == 5) << r.status << " " << r.error;
        if (r.status == 0) ++saved;
    }
    ::kill(swapper, SIGKILL);
    int status = 0;
    ::waitpid(swapper, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status)) << "the swapper could not start its swaps";

    // Root's directory and file as they were, root's.
    EXPECT_EQ(zk::test::snapshot(roots), before);
    struct stat st {};
    ASSERT_EQ(::stat((roots + "/target").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_gid, 0u);
    EXPECT_EQ(zk::test::readFile(roots + "/target"), rootsOwn);
    // The game user's file holds the last save that was made, and stays the game user's.
    ASSERT_EQ(::lstat((game + "/sub").c_str(), &st), 0);
    const std::string real = game + (S_ISDIR(st.st_mode) ? "/sub/target" : "/swap/target");
    ASSERT_EQ(::lstat(real.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_GT(saved, 0);
}

// Root never locks the game out: the files zkconfig run as root (a sysop's sudo) creates in
// the game user's directory (the empty zelkarn.cfg of a first start, a new zelkarn.cfg, a new
// batch file) are that user's, group-writable where the directory is.
TEST(ConfigRun, FilesMadeAsRootInTheGameUsersDirectoryAreThatUsers) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    TempDir dir;
    const std::string game = dir / "game";
    // The helper makes fatal assertions of its own, and those return from the helper alone. This
    // wrapper stops the test as well, before it runs zkconfig in a directory that was not set up.
    ASSERT_NO_FATAL_FAILURE(zk::test::makeGameDirectoryOfNobody(game));
    // The first of two starts without a settings file. Each creates an empty one and ends with
    // 104; the file of the second is kept for the checks.
    EXPECT_EQ(zk::test::run(zk::test::kConfigPath, RunOptions{.dir = game, .input = "q\n"}).status,
              104);
    ::unlink((game + "/zelkarn.cfg").c_str()); // the empty one checked below, made again
    EXPECT_EQ(zk::test::run(zk::test::kConfigPath, RunOptions{.dir = game, .input = "q\n"}).status,
              104);
    const std::string empty = game + "/empty.cfg";
    // Moved out of the way under another name, so that the run below creates a new zelkarn.cfg and
    // this one can still be examined as the first start left it.
    ASSERT_EQ(::rename((game + "/zelkarn.cfg").c_str(), empty.c_str()), 0);
    // The settings are loaded from the outer directory but name the game directory as their place,
    // so Q and M both create new files in the other user's directory.
    zk::test::writeFile(dir / "zelkarn.cfg", cfg("S", "B", "", game + "/", ""));
    const auto saved =
        zk::test::run(zk::test::kConfigPath, RunOptions{.dir = dir.path(), .input = "m\n\n\nq\n"});
    EXPECT_EQ(saved.status, 0) << saved.error;
    for (const std::string name : {"empty.cfg", "zelkarn.cfg", "zelkarn.bat"}) {
        struct stat st {};
        ASSERT_EQ(::stat((game + "/" + name).c_str(), &st), 0) << name;
        // 65534 is the user and group number of nobody on common Linux systems, to whom the game
        // directory was given. A file that stayed with root would show 0 here.
        EXPECT_EQ(st.st_uid, 65534u) << name;
        EXPECT_EQ(st.st_gid, 65534u) << name;
        EXPECT_NE(st.st_mode & S_IWGRP, 0u) << name;
    }
}

namespace {

// Filled settings rather than an empty file, so that one replaced by the empty file of a first
// start would show up in the snapshot.
const std::string kSecretSettings = cfg("Secret", "", "", "", "");

struct LoadFailureCase {
    const char* name;
    // Brings about the failure before the run. It may leave the directory itself unreadable, which
    // the test has to undo before it can look inside again.
    std::function<void(const TempDir&)> setup;
    RunOptions options;
    std::string output;
    int status;
    std::string error;
};

void PrintTo(const LoadFailureCase& c, std::ostream* os) {
    *os << c.name;
}

} // namespace

// Only a file that is not there is a first start: a zelkarn.cfg that is there but cannot be
// opened or read, or a directory that cannot be searched for ZELKARN.CFG, is reported with
// its code, and nothing is created beside it.
class SettingsThatCannotBeLoaded : public testing::TestWithParam<LoadFailureCase> {};

TEST_P(SettingsThatCannotBeLoaded, AreReportedAndNothingIsCreated) {
    const LoadFailureCase& c = GetParam();
    // Rows that depend on permission bits run the program as nobody, because root passes such
    // checks. Where that switch has no effect the row would prove nothing and is skipped.
    if (c.options.asNobody && !zk::test::permissionsApply())
        GTEST_SKIP() << "file permissions cannot be met here";
    TempDir dir;
    c.setup(dir);
    const auto before = zk::test::snapshot(dir.path());
    const auto r = config(dir, "q\n", c.options);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.output, c.output);
    EXPECT_EQ(r.error, c.error);
    ::chmod(dir.path().c_str(), 0777);
    // The directory's mode was opened up just before, as one row leaves it without read permission
    // and a listing could then fail. Equal snapshots mean that no empty zelkarn.cfg was added
    // beside the file.
    EXPECT_EQ(zk::test::snapshot(dir.path()), before);
}

// The output starts with the error and shows no menu, as the load comes first. The I/O error maps
// to 162 and a refused permission to 5. Mode 0200 allows writing but not reading. Mode 0333 allows
// entering the directory but not listing it, so a file in another case cannot be looked for, and
// that must not pass for "no file".
INSTANTIATE_TEST_SUITE_P(ConfigRun, SettingsThatCannotBeLoaded,
                         testing::ValuesIn(std::vector<LoadFailureCase>{
                             {"a directory of that name",
                              [](const TempDir& d) { ::mkdir((d / "zelkarn.cfg").c_str(), 0755); },
                              {},
                              "Runtime error 005 at 0001:0001.\n",
                              5,
                              "zkconfig: zelkarn.cfg: not a regular file\n"},
                             {"an I/O error on the open",
                              [](const TempDir& d) {
                                  zk::test::writeFile(d / "zelkarn.cfg", kSecretSettings);
                              },
                              {.faults = {Fault{"open", 1, EIO, 1, "zelkarn.cfg"}}},
                              "Runtime error 162 at 0001:0001.\n",
                              162,
                              "zkconfig: zelkarn.cfg: Input/output error\n"},
                             {"no read permission",
                              [](const TempDir& d) {
                                  zk::test::writeFile(d / "zelkarn.cfg", kSecretSettings);
                                  ::chmod((d / "zelkarn.cfg").c_str(), 0200);
                              },
                              {.asNobody = true},
                              "Runtime error 005 at 0001:0001.\n",
                              5,
                              "zkconfig: zelkarn.cfg: Permission denied\n"},
                             {"a directory that cannot be searched for ZELKARN.CFG",
                              [](const TempDir& d) {
                                  zk::test::writeFile(d / "ZELKARN.CFG", kSecretSettings);
                                  ::chmod(d.path().c_str(), 0333);
                              },
                              {.asNobody = true},
                              "Runtime error 005 at 0001:0001.\n",
                              5,
                              "zkconfig: zelkarn.cfg: Permission denied\n"},
                         }),
                         zk::test::byName);

namespace {

// Settings that name sub\ as the game directory, and sub.
void gameInSub(const TempDir& d) {
    // The load reads the plain file in the starting directory while saves go below sub, so a link
    // planted there is met by the save alone.
    zk::test::writeFile(d / "zelkarn.cfg", cfg("S", "B", "", "sub\\", ""));
    std::filesystem::create_directories(d / "sub");
}

struct ForeignLinkCase {
    const char* name;
    // Sets up the link for one case. It runs as root, which is what allows a link to be handed to
    // another user.
    std::function<void(const TempDir&)> plant;
    std::string keys;
    std::string outputEnd;
    std::string error;
};

void PrintTo(const ForeignLinkCase& c, std::ostream* os) {
    *os << c.name;
}

} // namespace

// A symbolic link is followed only when it belongs to the user running the program, to root,
// or to the owner of the file it names. Another user who may write the game directory cannot
// make the sysop's zkconfig read or write a file of the sysop's through a link.
class AnotherUsersLink : public testing::TestWithParam<ForeignLinkCase> {};

TEST_P(AnotherUsersLink, IsNeitherReadNorReplaced) {
    const ForeignLinkCase& c = GetParam();
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to plant a link of another user";
    }
    TempDir dir;
    // The file the links aim at. Its text is compared through the snapshot, so a save that went
    // through a link would be seen even where the link itself remained.
    zk::test::writeFile(dir / "private", "the sysop's own\n");
    c.plant(dir);
    const auto before = zk::test::snapshot(dir.path());
    const auto r = config(dir, c.keys);
    EXPECT_EQ(r.status, 5);
    // For the save cases the end includes the prompt with the key, which shows that the load and
    // the menu worked and that the refusal came at the save.
    EXPECT_TRUE(endsWith(r.output, c.outputEnd)) << tail(r.output);
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(zk::test::snapshot(dir.path()), before);
    // Some links point to "made", which does not exist. Opening such a link for creation would
    // bring the file into being, so its absence is checked by name.
    EXPECT_FALSE(zk::test::exists(dir / "made"));
}

INSTANTIATE_TEST_SUITE_P(
    ConfigRun, AnotherUsersLink,
    testing::ValuesIn(std::vector<ForeignLinkCase>{
        {"loaded, to a file of the sysop's",
         [](const TempDir& d) { zk::test::plantLinkAsNobody("private", d / "zelkarn.cfg"); }, "q\n",
         "Runtime error 005 at 0001:0001.\n",
         "zkconfig: zelkarn.cfg: symbolic link owned by another user\n"},
        {"loaded, to a file that is not there",
         [](const TempDir& d) { zk::test::plantLinkAsNobody("made", d / "zelkarn.cfg"); }, "q\n",
         "Runtime error 005 at 0001:0001.\n",
         "zkconfig: zelkarn.cfg: symbolic link owned by another user\n"},
        {"saved, to a file of the sysop's",
         [](const TempDir& d) {
             gameInSub(d);
             zk::test::plantLinkAsNobody("../private", d / "sub/zelkarn.cfg");
         },
         "c\nb\nKEY\nq\nq\n", "-=> q\nRuntime error 005 at 0002:0001.\n",
         "zkconfig: sub/zelkarn.cfg: symbolic link owned by another user\n"},
        {"saved, through a chain with one foreign link",
         [](const TempDir& d) {
             gameInSub(d);
             ::symlink("hop", (d / "sub/zelkarn.cfg").c_str());
             zk::test::plantLinkAsNobody("../private", d / "sub/hop");
         },
         "q\n", "-=> q\nRuntime error 005 at 0002:0001.\n",
         "zkconfig: sub/zelkarn.cfg: symbolic link owned by another user\n"},
        {"saved, to a file that is not there",
         [](const TempDir& d) {
             gameInSub(d);
             zk::test::plantLinkAsNobody("../made", d / "sub/zelkarn.cfg");
         },
         "q\n", "-=> q\nRuntime error 005 at 0002:0001.\n",
         "zkconfig: sub/zelkarn.cfg: symbolic link owned by another user\n"},
        {"the door batch file",
         [](const TempDir& d) {
             gameInSub(d);
             zk::test::plantLinkAsNobody("../private", d / "sub/zelkarn.bat");
         },
         "m\n\n\nq\n", "-=> \nRuntime error 005 at 0003:0001.\n",
         "zkconfig: sub/zelkarn.bat: symbolic link owned by another user\n"},
        // A save checks every link on the way to the file's directory, not only the last; the
        // line names the link refused.
        {"saved, into a directory of the sysop's through the game directory's link",
         [](const TempDir& d) {
             zk::test::writeFile(d / "zelkarn.cfg", cfg("S", "B", "", "sub\\", ""));
             std::filesystem::create_directories(d / "mine");
             zk::test::plantLinkAsNobody("mine", d / "sub");
         },
         "q\n", "-=> q\nRuntime error 005 at 0002:0001.\n",
         "zkconfig: sub: symbolic link owned by another user\n"},
        {"the door batch file, through a link on the way",
         [](const TempDir& d) {
             zk::test::writeFile(d / "zelkarn.cfg", cfg("S", "B", "", "sub\\deeper\\", ""));
             std::filesystem::create_directories(d / "mine/deeper");
             zk::test::plantLinkAsNobody("mine", d / "sub");
         },
         "m\n\n\nq\n", "-=> \nRuntime error 005 at 0003:0001.\n",
         "zkconfig: sub: symbolic link owned by another user\n"},
    }),
    zk::test::byName);

TEST(ConfigRun, ALinkOfTheFilesOwnOwnerIsFollowed) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to plant a link of another user";
    }
    TempDir dir;
    std::filesystem::create_directories(dir / "sub");
    // The game's user links to a file of its own, and root's run still follows that link.
    zk::test::writeFile(dir / "theirs.cfg", cfg("Theirs", "B", "", "sub\\", ""));
    ASSERT_TRUE(zk::test::giveToNobody(dir / "theirs.cfg"));
    ASSERT_TRUE(zk::test::plantLinkAsNobody("theirs.cfg", dir / "zelkarn.cfg"));
    zk::test::writeFile(dir / "sub/game.cfg", "");
    ASSERT_TRUE(zk::test::giveToNobody(dir / "sub/game.cfg"));
    ASSERT_TRUE(zk::test::plantLinkAsNobody("game.cfg", dir / "sub/zelkarn.cfg"));
    // The game directory holds a zelkarn.cfg the session never read: the first Q says so, the
    // second saves over it.
    const auto r = config(dir, "c\ns\nMine\nq\nq\nq\n");
    EXPECT_EQ(r.status, 0) << r.error;
    EXPECT_EQ(r.error, "zkconfig: sub/game.cfg: changed since zkconfig read it; press Q again to "
                       "save over it\n");
    EXPECT_EQ(zk::test::readFile(dir / "sub/game.cfg"), cfg("Mine", "B", "", "sub\\", ""));
    struct stat st {};
    ASSERT_EQ(::lstat((dir / "sub/zelkarn.cfg").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST(ConfigRun, ACaseVariantOfTheFileNameIsLoadedAndReplaced) {
    TempDir dir;
    // The file exists in capitals only. On a case-sensitive host the plain name would not be
    // found, and the start would count as a first one.
    zk::test::writeFile(dir / "ZELKARN.CFG", cfg("Upper", "", "", "", ""));
    ASSERT_EQ(config(dir, "c\nb\nNew\nq\nq\n").status, 0);
    EXPECT_EQ(zk::test::readFile(dir / "ZELKARN.CFG"), cfg("Upper", "New", "", "", ""));
    // A save under the usual name would leave two settings files, and which of them counts at the
    // next start would then depend on the spelling.
    EXPECT_FALSE(zk::test::exists(dir / "zelkarn.cfg"));
}

struct BatchCase {
    const char* name;
    std::string gameDir, bbsDir; // as loaded from zelkarn.cfg
    std::vector<std::string> makeDirs;
    // Two lines, one for the batch file's name and one for the drop file. An empty line asks for
    // the default.
    std::string answers;
    std::string file;
    std::string bytes;
    int status; // after the Q that follows, which saves into gameDir
};

void PrintTo(const BatchCase& c, std::ostream* os) {
    *os << c.name;
}

class BatchFile : public testing::TestWithParam<BatchCase> {};

TEST_P(BatchFile, WritesTheFourLines) {
    const BatchCase& c = GetParam();
    TempDir dir;
    // No drive is mapped here, so "C:" is simply the name of a directory below the starting one,
    // and "C:\\DOORS\\GAME\\" is met as C:/DOORS/GAME.
    for (const auto& d : c.makeDirs) std::filesystem::create_directories(dir / d);
    zk::test::writeFile(dir / "zelkarn.cfg", cfg("Sysop", "BBS", "", c.gameDir, c.bbsDir));
    const auto r = config(dir, "m\n" + c.answers + "q\n");
    // The menu's length plus 2 covers the typed "m" and its line end, so this checks the start of
    // the transcript without fixing the text that follows.
    EXPECT_EQ(r.output.substr(0, kMenu.size() + 2), kMenu + "m\n");
    EXPECT_NE(r.output.find("Zelkarn Batch File Generator\n\n"
                            "Filename for batch file (NO PATH)  -=> "),
              std::string::npos);
    EXPECT_EQ(zk::test::readFile(dir / c.file), c.bytes);
    EXPECT_EQ(r.status, c.status);
}

// The default drop file is the BBS directory with door.sys added as it stands: "C:\\X" without a
// final backslash gives "C:\\Xdoor.sys". The batch file's own path is different, as "C:\\GAME" is
// joined with a backslash and gives C:/GAME/zelkarn.bat. A typed drop file keeps its trailing
// blank. Empty directories give "cd \\".
INSTANTIATE_TEST_SUITE_P(
    Answers, BatchFile,
    testing::Values(
        BatchCase{"EmptyAnswersGiveTheDefaults",
                  "C:\\DOORS\\GAME\\",
                  "C:\\BBS\\",
                  {"C:/DOORS/GAME"},
                  "\n\n",
                  "C:/DOORS/GAME/zelkarn.bat",
                  "@echo off\r\ncd \\DOORS\\GAME\r\nzelkarn.exe C:\\BBS\\door.sys\r\ncd \\BBS",
                  0},
        BatchCase{
            "TypedAnswersAreUsedAsTyped",
            "C:\\DOORS\\GAME\\",
            "C:\\BBS\\",
            {"C:/DOORS/GAME"},
            "door.bat\nD:\\Drop Files\\DOOR32.SYS \n",
            "C:/DOORS/GAME/door.bat",
            "@echo off\r\ncd \\DOORS\\GAME\r\nzelkarn.exe D:\\Drop Files\\DOOR32.SYS \r\ncd \\BBS",
            0},
        BatchCase{"EmptyDirectories",
                  "",
                  "",
                  {},
                  "\n\n",
                  "zelkarn.bat",
                  "@echo off\r\ncd \\\r\nzelkarn.exe door.sys\r\ncd \\",
                  0},
        BatchCase{"GameDirWithoutTrailingBackslashIsJoinedWithOne",
                  "C:\\GAME",
                  "C:\\X",
                  {"C:/GAME"},
                  "\n\n",
                  "C:/GAME/zelkarn.bat",
                  "@echo off\r\ncd \\GAME\r\nzelkarn.exe C:\\Xdoor.sys\r\ncd \\X",
                  0},
        BatchCase{"RootDirectories",
                  "C:\\",
                  "C:\\",
                  {"C:"},
                  "\n\n",
                  "C:/zelkarn.bat",
                  "@echo off\r\ncd \\\r\nzelkarn.exe C:\\door.sys\r\ncd \\",
                  0},
        // The batch file goes where its name says, below gameDir.
        BatchCase{"BatchNameWithADirectoryPart",
                  "G\\",
                  "B\\",
                  {"G/sub"},
                  "sub\\run.bat\n\n",
                  "G/sub/run.bat",
                  "@echo off\r\ncd \\G\r\nzelkarn.exe B\\door.sys\r\ncd \\B",
                  0}),
    [](const auto& info) { return info.param.name; });

TEST(ConfigRun, BatchFileInAMissingDirectoryEndsWithCode3) {
    TempDir dir;
    zk::test::writeFile(dir / "zelkarn.cfg", cfg("S", "B", "", "NOWHERE\\", ""));
    const auto r = config(dir, "m\n\n\nq\n");
    EXPECT_EQ(r.status, 3);
    // Both prompts are answered before the failure, since the file is not opened until its name
    // and contents are known. 0003 is the place of the batch file and 0002 the step for a path
    // that is not there.
    EXPECT_TRUE(
        endsWith(r.output, "Path and Drop File to use -=> \nRuntime error 003 at 0003:0002.\n"))
        << r.output;
    EXPECT_EQ(r.error, "zkconfig: NOWHERE/zelkarn.bat: No such file or directory\n");
}

TEST(ConfigRun, SettingsForAMissingGameDirectoryEndWithCode3) {
    TempDir dir;
    zk::test::writeFile(dir / "zelkarn.cfg", cfg("S", "B", "", "NOWHERE\\", ""));
    // No batch file is asked for, so the missing directory comes to light at the save; hence 0002
    // in front where the batch file has 0003.
    const auto r = config(dir, "q\n");
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.output, kMenu + "q\nRuntime error 003 at 0002:0002.\n");
}

TEST(ConfigRun, LongNamesAreNeverCut) {
    TempDir dir;
    // Far beyond the 8 plus 3 characters of a DOS name in both levels, so that a path shortened to
    // DOS lengths would lead nowhere.
    std::string deep = "a-rather-long-directory-name-for-the-game\\and-one-more-level-below-it\\";
    std::filesystem::create_directories(
        dir / "a-rather-long-directory-name-for-the-game/and-one-more-level-below-it");
    zk::test::writeFile(dir / "zelkarn.cfg", cfg("S", "B", "", deep, ""));
    const auto r = config(dir, "m\nzelkarn-door-batch-file.bat\n\nq\n");
    EXPECT_EQ(r.status, 0);
    const std::string where =
        dir / "a-rather-long-directory-name-for-the-game/and-one-more-level-below-it/";
    // Checked together with the settings below: the typed batch name and the fixed settings name
    // are both joined to the long directory, by separate saves.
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
    // The three recorded parts are the program's path as joined from GAME\, no arguments, and the
    // directory zkconfig was started in. The editor is not moved into the game directory.
    EXPECT_EQ(zk::test::readFile(dir / "GAME/ran"), "GAME/zkedit.exe|0|" + dir.path() + "\n");
    // What the editor left on the line is not known: the next screen starts on a line of
    // its own.
    EXPECT_EQ(r.output, kMenu + "p\n\n" + kMenu + "q\n");
}

TEST(ConfigRun, AfterACompanionTheTranscriptGoesOnOnALineOfItsOwn) {
    TempDir dir;
    // Prints without a final line end. If zkconfig went on writing at once, its menu title would
    // be stuck to this text.
    zk::test::writeFile(dir / "zkedit.exe", "#!/bin/sh\nprintf 'half a line'\n");
    ::chmod((dir / "zkedit.exe").c_str(), 0755);
    zk::test::writeFile(dir / "zelkarn.cfg", cfg("S", "B", "", "", ""));
    const auto r = config(dir, "p\nq\n");
    EXPECT_EQ(r.status, 0);
    // One line end separates the half line from the menu. After the silent editor of the test
    // above the same step shows as an empty line.
    EXPECT_EQ(r.output, kMenu + "p\nhalf a line\n" + kMenu + "q\n");
}

namespace {

struct FailedStartCase {
    const char* name;
    std::string gameDir;
    std::function<void(const TempDir&)> setup;
    std::string error;
    // The text after "zkconfig: " on standard error. A "%" in it is replaced at run time, because
    // the directory of the built program differs from one machine to the next.
    std::string cause;
};

void PrintTo(const FailedStartCase& c, std::ostream* os) {
    *os << c.name;
}

} // namespace

// Below the DOS error, the cause line names the host file and the cause ("%" stands for the
// settings files looked for).
class AFailedStart : public testing::TestWithParam<FailedStartCase> {};

TEST_P(AFailedStart, ShowsTheDosErrorAndItsCauseAndWaitsForEnter) {
    const FailedStartCase& c = GetParam();
    // Resolved first because the path to the settings files is formed from the program's real
    // location. realpath allocates the result, which has to be freed here.
    char* real = ::realpath(zk::test::kConfigPath, nullptr);
    ASSERT_NE(real, nullptr);
    // Built before the free below, since the argument points into the buffer that realpath
    // returned.
    const std::string files =
        zk::host::configurationDirectoryFor(real) + "/host.conf or /nonexistent/zelkarn/host.conf";
    std::free(real);
    TempDir dir;
    // Rows without a setup pass nullptr, which makes an empty std::function; calling that would
    // throw.
    if (c.setup) c.setup(dir);
    zk::test::writeFile(dir / "zelkarn.cfg", cfg("S", "B", "", c.gameDir, ""));
    // The line typed after the error is only waited for; the break key then ends the run
    // without a save into gameDir, which need not exist.
    const auto r = config(dir, "p\nany line\n\x03");
    // The menu appears a second time after the typed line, so a failed start does not end
    // zkconfig, and the typed text is not taken as a menu choice.
    EXPECT_EQ(r.output, kMenu + "p\n" + c.error + "\nany line\n" + kMenu + "^C\n");
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.error, zk::test::expanded("zkconfig: " + c.cause + "\n", {{'%', files}}));
}

// DOS tells a missing file (2) from a missing directory (3), where the host gives the same cause
// for both. For "GAME" without a backslash a file named GAMEzkedit.exe is planted: plain
// concatenation would find it, while the proper join looks for GAME/zkedit.exe and reports 2. The
// last row starts with "MZ", the mark of a DOS program, and fails because no runner is set.
INSTANTIATE_TEST_SUITE_P(
    ConfigRun, AFailedStart,
    testing::ValuesIn(std::vector<FailedStartCase>{
        {"missing program", "", nullptr, "Dos error #2", "zkedit.exe: No such file or directory"},
        {"missing directory", "NOPE\\", nullptr, "Dos error #3",
         "NOPE/zkedit.exe: No such file or directory"},
        {"gameDir without backslash", "GAME",
         [](const TempDir& d) {
             std::filesystem::create_directories(d / "GAME");
             zk::test::writeFile(d / "GAMEzkedit.exe", "#!/bin/sh\n");
         },
         "Dos error #2", "GAME/zkedit.exe: No such file or directory"},
        {"not executable", "",
         [](const TempDir& d) { zk::test::writeFile(d / "zkedit.exe", "#!/bin/sh\n"); },
         "Dos error #5", "zkedit.exe: Permission denied"},
        {"bad program format", "",
         [](const TempDir& d) {
             // The length is given because the bytes contain a NUL, at which a plain literal would
             // end.
             zk::test::writeFile(d / "zkedit.exe", std::string("MZ\x90\0\x03\0", 6));
             ::chmod((d / "zkedit.exe").c_str(), 0755);
         },
         "Dos error #11",
         "zkedit.exe: Exec format error; a DOS program starts through ZK_DOS_RUNNER (no "
         "ZK_DOS_RUNNER in the environment, %)"},
    }),
    zk::test::byName);

namespace {

struct ResetCase {
    const char* name;
    std::string answer;
    bool started;
    // A third state beside the two messages: an answer that is neither yes nor no returns to the
    // menu without a word.
    const char* shown; // after the answer's line end; nullptr for nothing
};

void PrintTo(const ResetCase& c, std::ostream* os) {
    *os << c.name;
}

} // namespace

class Reset : public testing::TestWithParam<ResetCase> {};

TEST_P(Reset, AsksFirstAndStartsTheResetProgramOnlyOnYes) {
    const ResetCase& c = GetParam();
    TempDir dir;
    writeStandIn(dir / "zkreset.exe");
    zk::test::writeFile(dir / "zelkarn.cfg", cfg("S", "B", "", "", ""));
    const auto r = config(dir, "r\n" + c.answer + "\nq\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(zk::test::exists(dir / "ran"), c.started);
    const std::string asked =
        kMenu + "r\nAre you SURE you want to reset the game? [Y/N] " + c.answer + "\n";
    // A null pointer cannot be appended to a string, so it is turned into an empty one first.
    EXPECT_EQ(r.output, asked + (c.shown ? c.shown : "") + kMenu + "q\n");
}

// The first character alone decides: "Yellow" starts the reset and "NO" refuses it. No answer
// counts as a refusal. A blank in front is not skipped, so " y" is neither yes nor no, and the
// reset does not start.
INSTANTIATE_TEST_SUITE_P(ConfigRun, Reset,
                         testing::ValuesIn(std::vector<ResetCase>{
                             {"LowerY", "y", true, "Resetting game...\n\n"},
                             {"UpperY", "Y", true, "Resetting game...\n\n"},
                             {"Yes", "yes", true, "Resetting game...\n\n"},
                             {"Yellow", "Yellow", true, "Resetting game...\n\n"},
                             {"LowerN", "n", false, "Game not reset\n"},
                             {"UpperNo", "NO", false, "Game not reset\n"},
                             {"NoAnswer", "", false, "Game not reset\n"},
                             {"ABlankBeforeY", " y", false, nullptr},
                             {"X", "x", false, nullptr},
                             {"One", "1", false, nullptr},
                         }),
                         zk::test::byName);

class TermAndHup : public testing::TestWithParam<int> {};

TEST_P(TermAndHup, GoOnToTheCompanionAndThenEndTheProgram) {
    const int sig = GetParam();
    TempDir dir;
    // An editor that notes the signal it gets and then ends.
    zk::test::writeFile(dir / "zkedit.exe",
                        "#!/bin/sh\n"
                        "trap 'echo got TERM >> got; exit 0' TERM\n"
                        "trap 'echo got HUP >> got; exit 0' HUP\n"
                        "touch started\n"
                        "i=0; while [ $i -lt 100 ]; do sleep 0.05; i=$((i+1)); done\n"
                        "echo timed out >> got\n");
    ::chmod((dir / "zkedit.exe").c_str(), 0755);
    // The script ends by itself after about five seconds and notes "timed out", so a signal that
    // is not passed on fails the comparison below instead of leaving the test hanging.
    const std::string before = cfg("S", "B", "", "", "");
    zk::test::writeFile(dir / "zelkarn.cfg", before);
    // "started" is created after both traps are set, so the signal cannot reach the editor before
    // it is ready. The name is changed first, to give the run something that must not be saved.
    const auto r =
        config(dir, "c\ns\nChanged\nq\np\nq\n",
               RunOptions{.signalWhen = zk::test::fileAppears(dir / "started"), .signal = sig});
    EXPECT_EQ(r.status, 255);
    // The "q" still waiting in the input is not acted on. The signal ends the program as soon as
    // the editor has gone.
    EXPECT_TRUE(endsWith(r.output, "-=> p\n^C\n")) << tail(r.output);
    // The editor gets the same signal that zkconfig received. A fixed SIGTERM to the child would
    // pass for one parameter and fail for the other.
    EXPECT_EQ(zk::test::readFile(dir / "got"), sig == SIGHUP ? "got HUP\n" : "got TERM\n");
    EXPECT_EQ(zk::test::readFile(dir / "zelkarn.cfg"), before);
}

INSTANTIATE_TEST_SUITE_P(ConfigRun, TermAndHup, testing::Values(SIGTERM, SIGHUP),
                         zk::test::bySignal);

struct SaveFault {
    const char* name;
    // An extra step before the run, or nullptr where a fault alone brings about the failure.
    std::function<void(const TempDir&)> setup;
    RunOptions options;
    std::string report;
    int status;
};

void PrintTo(const SaveFault& c, std::ostream* os) {
    *os << c.name;
}

class SaveFailure : public testing::TestWithParam<SaveFault> {};

TEST_P(SaveFailure, LeavesTheFormerFileAsItWas) {
    const SaveFault& c = GetParam();
    TempDir dir;
    // Differs from what the run would write, so both a finished save and a half-written file would
    // be seen.
    const std::string before = cfg("Former Sysop", "Former BBS", "r", "", "");
    zk::test::writeFile(dir / "zelkarn.cfg", before);
    ::chmod((dir / "zelkarn.cfg").c_str(), 0640);
    // Runs after the mode has been set to 0640, so a setup that makes the file read-only has the
    // last word.
    if (c.setup) c.setup(dir);
    const auto r = config(dir, "c\ns\nNew Sysop\nq\nq\n", c.options);
    EXPECT_TRUE(endsWith(r.output, "Your Command Great Warrior -=> q\n" + c.report + "\n"))
        << tail(r.output);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(zk::test::readFile(dir / "zelkarn.cfg"), before);
    // The new contents are prepared in a file with a leading dot. A failed save has to remove it,
    // or each attempt would leave one more behind.
    EXPECT_TRUE(hiddenFiles(dir.path()).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Faults, SaveFailure,
    testing::Values(
        SaveFault{"ReadOnlyFile",
                  [](const TempDir& d) { ::chmod((d / "zelkarn.cfg").c_str(), 0444); },
                  {},
                  "Runtime error 005 at 0002:0001.",
                  5},
        // A status that cannot be read is no licence to replace a read-only file (the first
        // status of the name is the load's look before its open).
        SaveFault{"StatusUnreadableAtTheCheck",
                  [](const TempDir& d) { ::chmod((d / "zelkarn.cfg").c_str(), 0444); },
                  {.faults = {Fault{"stat", 2, EIO, 1, "zelkarn.cfg"}}},
                  "Runtime error 162 at 0002:0001.",
                  162},
        SaveFault{"ReadOnlyFileSystemAtTheCheck",
                  nullptr,
                  {.faults = {Fault{"access", 1, EROFS, 1, "zelkarn.cfg"}}},
                  "Runtime error 150 at 0002:0001.",
                  150},
        SaveFault{"DiskFull",
                  nullptr,
                  {.faults = {Fault{"write", 1, ENOSPC, 1, "zelkarn.cfg"}}},
                  "Runtime error 101 at 0002:0003.",
                  101},
        // The first write stores only part of the file; the second, for the rest, fails.
        SaveFault{"QuotaOnSecondWrite",
                  nullptr,
                  {.faults = {Fault{"write", 1, 0, 1, ".zelkarn.cfg", 0, 5},
                              Fault{"write", 2, EDQUOT, 1, ".zelkarn.cfg"}}},
                  "Runtime error 101 at 0002:0003.",
                  101},
        SaveFault{"IoErrorOnWrite",
                  nullptr,
                  {.faults = {Fault{"write", 1, EIO, 1, "zelkarn.cfg"}}},
                  "Runtime error 162 at 0002:0003.",
                  162},
        SaveFault{"ReadOnlyFileSystemOnWrite",
                  nullptr,
                  {.faults = {Fault{"write", 1, EROFS, 1, "zelkarn.cfg"}}},
                  "Runtime error 150 at 0002:0003.",
                  150},
        SaveFault{"IoErrorOnFlush",
                  nullptr,
                  {.faults = {Fault{"fsync", 1, EIO, 1, "zelkarn.cfg"}}},
                  "Runtime error 162 at 0002:0004.",
                  162},
        SaveFault{"IoErrorOnClose",
                  nullptr,
                  {.faults = {Fault{"close", 1, EIO, 1, ".zelkarn.cfg"}}},
                  "Runtime error 162 at 0002:0005.",
                  162},
        SaveFault{"DiskFullOnClose",
                  nullptr,
                  {.faults = {Fault{"close", 1, ENOSPC, 1, ".zelkarn.cfg"}}},
                  "Runtime error 101 at 0002:0005.",
                  101},
        SaveFault{"RenameRefused",
                  nullptr,
                  {.faults = {Fault{"rename", 1, EIO, 1, "zelkarn.cfg"}}},
                  "Runtime error 162 at 0002:0006.",
                  162},
        // SIGXFSZ is the program's own to ignore: the write then fails with EFBIG.
        SaveFault{"FileSizeLimit",
                  nullptr,
                  {.fileSizeLimit = 10},
                  "Runtime error 101 at 0002:0003.",
                  101}),
    [](const auto& info) { return info.param.name; });

namespace {

struct RenameSignalCase {
    const char* name;
    Fault pause; // the step that is slow when the signal arrives
    int status;
    bool saved;
};

void PrintTo(const RenameSignalCase& c, std::ostream* os) {
    *os << c.name;
}

// A fault with error 0 delays the call and lets it succeed. The first fsync is that of the new
// file, the second that of the directory, which comes after the rename. One signal is thus placed
// on either side of the moment at which the new file takes the old one's name.
const RenameSignalCase kAroundTheRename[] = {
    {"while the new file is flushed", Fault{"fsync", 1, 0, 1, ".zelkarn.cfg", 1500}, 255, false},
    {"while the directory is flushed after the rename", Fault{"fsync", 2, 0, 1, "zktest", 1500}, 0,
     true},
};

} // namespace

class ASignalAroundTheRename : public testing::TestWithParam<std::tuple<RenameSignalCase, int>> {};

TEST_P(ASignalAroundTheRename, KeepsTheFormerFileBeforeItAndEndsAsQAfterIt) {
    const auto& [c, sig] = GetParam();
    TempDir dir;
    const std::string before = cfg("Former", "", "", "", "");
    zk::test::writeFile(dir / "zelkarn.cfg", before);
    // The program sleeps in the delayed fsync when the signal is sent. The last "q" has been read
    // by then, so the signal meets a save in progress.
    const auto r =
        config(dir, "c\ns\nNew\nq\nq\n",
               RunOptions{.faults = {c.pause}, .signalWhen = zk::test::asleep, .signal = sig});
    EXPECT_EQ(r.status, c.status);
    // Before the rename the signal may still cancel the save. After it the new file is in place,
    // and reporting a break would tell the sysop something untrue.
    EXPECT_EQ(zk::test::readFile(dir / "zelkarn.cfg"),
              c.saved ? cfg("New", "", "", "", "") : before);
    // The "^C" line and a finished save exclude each other, which this single comparison checks in
    // both directions.
    EXPECT_EQ(endsWith(r.output, "-=> q\n^C\n"), !c.saved) << tail(r.output);
    EXPECT_TRUE(hiddenFiles(dir.path()).empty());
}

INSTANTIATE_TEST_SUITE_P(ConfigRun, ASignalAroundTheRename,
                         testing::Combine(testing::ValuesIn(kAroundTheRename),
                                          testing::ValuesIn(zk::test::kBreakSignals)),
                         [](const auto& info) {
                             return zk::test::caseName(std::get<0>(info.param).name) + "_" +
                                    zk::test::signalName(std::get<1>(info.param));
                         });

TEST(ConfigRun, ASignalWhileAFailureIsReportedKeepsTheFailuresStatus) {
    TempDir dir;
    const std::string before = cfg("Former", "", "", "", "");
    zk::test::writeFile(dir / "zelkarn.cfg", before);
    // The rename is slow and then fails; SIGTERM arrives while it waits.
    const auto r = config(dir, "c\ns\nNew\nq\nq\n",
                          RunOptions{.faults = {Fault{"rename", 1, EIO, 1, "zelkarn.cfg", 1500}},
                                     .signalWhen = zk::test::asleep,
                                     .signal = SIGTERM});
    // 162 is the status of the failed rename. If the signal took over while the failure was being
    // reported, it would be 255, and the cause would be lost.
    EXPECT_EQ(r.status, 162);
    EXPECT_TRUE(endsWith(r.output, "-=> q\nRuntime error 162 at 0002:0006.\n")) << tail(r.output);
    // The C++ runtime prints a message with this word when an exception escapes while another is
    // being handled. Its absence shows that the signal did not end the program that way.
    EXPECT_EQ(r.error.find("terminate"), std::string::npos) << r.error;
    EXPECT_EQ(zk::test::readFile(dir / "zelkarn.cfg"), before);
    EXPECT_TRUE(hiddenFiles(dir.path()).empty());
}

class ATargetThatIsNoPlainFile : public testing::TestWithParam<bool> {};

TEST_P(ATargetThatIsNoPlainFile, IsRefusedAndLeftAlone) {
    const bool device = GetParam();
    TempDir dir;
    std::filesystem::create_directories(dir / "G");
    // /dev/full accepts an open and refuses each write. A program that did not check the kind of
    // file would get as far as the write and report 101 instead of 5.
    if (device)
        ::symlink("/dev/full", (dir / "G/zelkarn.cfg").c_str());
    else
        ::mkdir((dir / "G/zelkarn.cfg").c_str(), 0755);
    zk::test::writeFile(dir / "zelkarn.cfg", cfg("S", "B", "", "G\\", ""));
    const auto r = config(dir, "q\n");
    EXPECT_EQ(r.status, 5);
    EXPECT_TRUE(endsWith(r.output, "-=> q\nRuntime error 005 at 0002:0001.\n"));
    struct stat st {};
    // stat follows the link, so for the device case this shows that the link still leads to a
    // character device and was not replaced by a plain file.
    ASSERT_EQ(::stat((dir / "G/zelkarn.cfg").c_str(), &st), 0);
    EXPECT_TRUE(device ? S_ISCHR(st.st_mode) : S_ISDIR(st.st_mode));
    EXPECT_TRUE(hiddenFiles(dir / "G").empty());
}

INSTANTIATE_TEST_SUITE_P(ConfigRun, ATargetThatIsNoPlainFile, testing::Values(false, true),
                         [](const auto& info) {
                             return std::string(info.param ? "ADevice" : "ADirectory");
                         });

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
    // The edit is in the file behind the link. A rename onto zelkarn.cfg itself would have
    // replaced the link and left this file with the old name.
    EXPECT_EQ(zk::test::readFile(dir / "real/settings"), cfg("Linked", "B", "", "", ""));
    ASSERT_EQ(::stat((dir / "real/settings").c_str(), &st), 0);
    // The mask drops the file type bits and keeps the permissions. A new file made with the usual
    // mode would not come out as 0640, so the mode has to be carried over.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(ConfigRun, ASysopInTheGamesGroupKeepsTheFilesGroup) {
    if (::geteuid() != 0 || !zk::test::permissionsApply())
        GTEST_SKIP() << "needs root to hand a file to another owner and group";
    constexpr gid_t kGameGroup = 4242;
    TempDir dir;
    zk::test::writeFile(dir / "zelkarn.cfg", cfg("S", "B", "", "", ""));
    // Owned by root, writable by the game's group, of which the sysop (nobody) is a member.
    ASSERT_EQ(::chown((dir / "zelkarn.cfg").c_str(), 0, kGameGroup), 0);
    ::chmod((dir / "zelkarn.cfg").c_str(), 0664);
    // The program runs as nobody, who does not own the file and reaches it through the extra group
    // alone.
    const auto r =
        config(dir, "c\ns\nGroup\nq\nq\n", RunOptions{.asNobody = true, .groups = {kGameGroup}});
    ASSERT_EQ(r.status, 0) << r.output;
    struct stat st {};
    ASSERT_EQ(::stat((dir / "zelkarn.cfg").c_str(), &st), 0);
    // A file created by the sysop would normally carry the sysop's main group. Without the game's
    // group on the new file, its other members would be locked out after the first save.
    EXPECT_EQ(st.st_gid, kGameGroup);
    EXPECT_EQ(st.st_mode & 07777, 0664u);
    EXPECT_EQ(zk::test::readFile(dir / "zelkarn.cfg"), cfg("Group", "B", "", "", ""));
}

namespace {

constexpr gid_t kGameGroup = 4242;

// A game directory the sysop (nobody, in the game's group) may not add to, and files in it
// that the group may write: root's, 0664.
void makeGroupWritableFiles(const TempDir& dir, const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        // The assertion returns from this helper alone. It can stand here because the function
        // returns nothing, which googletest requires of fatal assertions.
        ASSERT_EQ(::chown((dir / name).c_str(), 0, kGameGroup), 0);
        ::chmod((dir / name).c_str(), 0664);
    }
    ::chmod(dir.path().c_str(), 0755);
}

// The word struct is needed because a function named stat hides the type. The check inside is a
// non-fatal one, since this function returns a value; after a failure it returns a zeroed record.
struct stat statusOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st;
}

} // namespace

TEST(ConfigRun, ADirectoryThatRefusesANewFileIsSavedIntoInPlace) {
    if (::geteuid() != 0 || !zk::test::permissionsApply())
        GTEST_SKIP() << "needs root to hand a file to another owner and group";
    TempDir dir;
    // The name is 24 characters and its replacement "Short" has 5, so the new file is 19 bytes
    // shorter. Writing over the old bytes without cutting the file would leave a remainder at the
    // end.
    zk::test::writeFile(dir / "zelkarn.cfg", cfg("A sysop with a long name", "B", "", "", ""));
    // 49 bytes, against 43 in the new batch file, so the same check of the cut applies to M.
    zk::test::writeFile(dir / "zelkarn.bat", "an old batch file that is longer than the new one");
    makeGroupWritableFiles(dir, {"zelkarn.cfg", "zelkarn.bat"});
    // Taken after the owner and mode have been set, so the comparison below concerns the save
    // alone.
    const struct stat cfgBefore = statusOf(dir / "zelkarn.cfg");
    const struct stat batBefore = statusOf(dir / "zelkarn.bat");
    const auto r = config(dir, "m\n\n\nc\ns\nShort\nq\nq\n",
                          RunOptions{.asNobody = true, .groups = {kGameGroup}});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(zk::test::readFile(dir / "zelkarn.cfg"), cfg("Short", "B", "", "", ""));
    EXPECT_EQ(zk::test::readFile(dir / "zelkarn.bat"),
              "@echo off\r\ncd \\\r\nzelkarn.exe door.sys\r\ncd \\");
    for (const auto& [name, before] :
         {std::pair{"zelkarn.cfg", cfgBefore}, std::pair{"zelkarn.bat", batBefore}}) {
        const struct stat after = statusOf(dir / name);
        // The same inode number means that the file was written into and not replaced. Owner,
        // group and mode stay by themselves in that case, and the checks after this confirm it.
        EXPECT_EQ(after.st_ino, before.st_ino) << name;
        EXPECT_EQ(after.st_uid, 0u) << name;
        EXPECT_EQ(after.st_gid, kGameGroup) << name;
        EXPECT_EQ(after.st_mode & 07777, 0664u) << name;
    }
    // The attempt to create a new file beside the old one was refused, and nothing of it may
    // remain.
    EXPECT_TRUE(hiddenFiles(dir.path()).empty());
}

namespace {

struct InPlaceFaultCase {
    const char* name;
    Fault fault;
    int status;
    std::string report;
};

void PrintTo(const InPlaceFaultCase& c, std::ostream* os) {
    *os << c.name;
}

} // namespace

class AFailedSaveInPlace : public testing::TestWithParam<InPlaceFaultCase> {};

TEST_P(AFailedSaveInPlace, PutsTheFormerBytesBack) {
    const InPlaceFaultCase& c = GetParam();
    if (::geteuid() != 0 || !zk::test::permissionsApply())
        GTEST_SKIP() << "needs root to hand a file to another owner and group";
    const std::string former = cfg("Former", "B", "", "", "");
    TempDir dir;
    zk::test::writeFile(dir / "zelkarn.cfg", former);
    makeGroupWritableFiles(dir, {"zelkarn.cfg"});
    // The new name is longer than "Former", so the new contents are longer too. Putting the old
    // bytes back therefore means cutting the file again as well as writing it.
    const auto r =
        config(dir, "c\ns\nA much longer sysop name\nq\nq\n",
               RunOptions{.faults = {c.fault}, .asNobody = true, .groups = {kGameGroup}});
    EXPECT_EQ(r.status, c.status);
    EXPECT_TRUE(endsWith(r.output, c.report + "\n")) << tail(r.output);
    // With no second file to fall back on, the former bytes have to be written back into the same
    // file. Equality also covers its length.
    EXPECT_EQ(zk::test::readFile(dir / "zelkarn.cfg"), former);
}

// The write, the short write and the cut all count as the writing step, 0003; the flush is 0004. A
// short write carries no error of its own and is reported as 101, like a full disk.
INSTANTIATE_TEST_SUITE_P(
    ConfigRun, AFailedSaveInPlace,
    testing::ValuesIn(std::vector<InPlaceFaultCase>{
        {"the write", {"pwrite", 1, ENOSPC}, 101, "Runtime error 101 at 0002:0003."},
        {"a short write", {"pwrite", 1, 0, 1, "", 0, 3}, 101, "Runtime error 101 at 0002:0003."},
        {"the cut", {"ftruncate", 1, EIO}, 162, "Runtime error 162 at 0002:0003."},
        {"the flush", {"fsync", 1, EIO}, 162, "Runtime error 162 at 0002:0004."},
    }),
    zk::test::byName);

namespace {

struct InPlaceSignalCase {
    const char* name;
    Fault pause; // the step that is slow when the signal arrives
    int status;
    bool saved;
};

void PrintTo(const InPlaceSignalCase& c, std::ostream* os) {
    *os << c.name;
}

} // namespace

class ASignalAroundTheInPlaceWrite : public testing::TestWithParam<InPlaceSignalCase> {};

TEST_P(ASignalAroundTheInPlaceWrite, KeepsTheFormerFileBeforeItAndWaitsForTheFlushDuringIt) {
    const InPlaceSignalCase& c = GetParam();
    if (::geteuid() != 0 || !zk::test::permissionsApply())
        GTEST_SKIP() << "needs root to hand a file to another owner and group";
    TempDir dir;
    const std::string before = cfg("Former", "", "", "", "");
    zk::test::writeFile(dir / "zelkarn.cfg", before);
    makeGroupWritableFiles(dir, {"zelkarn.cfg"});
    // Two conditions lead into the in-place path: the program runs as nobody with the game's
    // group, and the directory takes no new files. The pause then holds one step of that path
    // until the signal arrives.
    const auto r = config(dir, "c\ns\nNew\nq\nq\n",
                          RunOptions{.faults = {c.pause},
                                     .asNobody = true,
                                     .groups = {kGameGroup},
                                     .signalWhen = zk::test::asleep,
                                     .signal = SIGTERM});
    EXPECT_EQ(r.status, c.status);
    // There is no rename to serve as the turning point here. From the first write on, the old
    // contents are being overwritten, so the save is carried through to its end.
    EXPECT_EQ(zk::test::readFile(dir / "zelkarn.cfg"),
              c.saved ? cfg("New", "", "", "", "") : before);
}

// Reading the former bytes changes nothing yet, so a signal there gives 255 and the old file.
// During the write or the flush, stopping could leave a mixture on the disk, so the run finishes
// the save and ends with 0.
INSTANTIATE_TEST_SUITE_P(
    ConfigRun, ASignalAroundTheInPlaceWrite,
    testing::ValuesIn(std::vector<InPlaceSignalCase>{
        {"while the former bytes are read", Fault{"pread", 1, 0, 1, "zelkarn.cfg", 1500}, 255,
         false},
        {"while the new bytes are written", Fault{"pwrite", 1, 0, 1, "zelkarn.cfg", 1500}, 0, true},
        {"while they are flushed", Fault{"fsync", 1, 0, 1, "zelkarn.cfg", 1500}, 0, true},
    }),
    zk::test::byName);

namespace {

struct BatchFaultCase {
    const char* name;
    // A default-made Fault has an empty call name and means that none is to be injected.
    Fault fault;
    bool readOnly;
    std::string report;
};

void PrintTo(const BatchFaultCase& c, std::ostream* os) {
    *os << c.name;
}

} // namespace

class BatchFileFaults : public testing::TestWithParam<BatchFaultCase> {};

TEST_P(BatchFileFaults, LeaveTheFormerBatchFile) {
    const BatchFaultCase& c = GetParam();
    TempDir dir;
    zk::test::writeFile(dir / "zelkarn.cfg", cfg("S", "B", "", "", ""));
    zk::test::writeFile(dir / "zelkarn.bat", "former batch");
    // Done after the file has been written, as the test itself might not be able to write it
    // afterwards.
    if (c.readOnly) ::chmod((dir / "zelkarn.bat").c_str(), 0444);
    RunOptions options;
    // The read-only row fails without an injected fault. An empty entry is kept out of the options
    // rather than passed on.
    if (!c.fault.call.empty()) options.faults = {c.fault};
    const auto r = config(dir, "m\n\n\nq\n", options);
    // The text ends after the last prompt and the report, with no further menu: a failed M ends
    // the run, and the "q" behind it is not reached.
    EXPECT_TRUE(endsWith(r.output, "-=> \n" + c.report + "\n"));
    EXPECT_EQ(zk::test::readFile(dir / "zelkarn.bat"), "former batch");
    EXPECT_EQ(zk::test::readFile(dir / "zelkarn.cfg"), cfg("S", "B", "", "", ""));
    EXPECT_TRUE(hiddenFiles(dir.path()).empty());
}

// The steps have the same last numbers as for the settings, 0001 for the check, 0003 for the write
// and 0005 for the close, behind a first part of 0003 in place of 0002. The name with the leading
// dot singles out the temporary file.
INSTANTIATE_TEST_SUITE_P(ConfigRun, BatchFileFaults,
                         testing::ValuesIn(std::vector<BatchFaultCase>{
                             {"read-only", Fault{}, true, "Runtime error 005 at 0003:0001."},
                             {"disk full", Fault{"write", 1, ENOSPC, 1, "zelkarn.bat"}, false,
                              "Runtime error 101 at 0003:0003."},
                             {"I/O error on close", Fault{"close", 1, EIO, 1, ".zelkarn.bat"},
                              false, "Runtime error 162 at 0003:0005."},
                         }),
                         zk::test::byName);

// The rename is the commit point: a screen that cannot be written after it leaves the
// save done, and the status says so.
class AScreenThatFailsAfterTheSave : public testing::TestWithParam<int> {};

TEST_P(AScreenThatFailsAfterTheSave, EndsWithZero) {
    const int err = GetParam();
    TempDir dir;
    zk::test::writeFile(dir / "zelkarn.cfg", cfg("S", "B", "", "", ""));
    // The first write to standard output is the menu; the second comes after the save.
    const auto r = config(dir, "q\n", RunOptions{.faults = {Fault{"write", 2, err, 1, "pipe:"}}});
    EXPECT_EQ(r.status, 0);
    // Just the first write came through. The typed "q" would have been part of the second, so it
    // is missing although the save was done.
    EXPECT_EQ(r.output, kMenu);
    // The failure is still reported, on the other stream. Taking the text from strerror keeps the
    // row list down to the bare error numbers.
    EXPECT_EQ(r.error, "zkconfig: standard output: " + std::string(std::strerror(err)) + "\n");
    EXPECT_EQ(zk::test::readFile(dir / "zelkarn.cfg"), cfg("S", "B", "", "", ""));
    EXPECT_TRUE(hiddenFiles(dir.path()).empty());
}

// Errors of several kinds, including ones that have a runtime error code of their own when a save
// fails. After the save none of them may change the status. strerrorname_np, a glibc function,
// gives names such as ENOSPC.
INSTANTIATE_TEST_SUITE_P(ConfigRun, AScreenThatFailsAfterTheSave,
                         testing::Values(ENOSPC, EACCES, EROFS, EIO, ENOMEM), [](const auto& info) {
                             return std::string(::strerrorname_np(info.param));
                         });

TEST(ConfigRun, AScreenThatCannotBeWrittenEndsWithItsCode) {
    TempDir dir;
    zk::test::writeFile(dir / "zelkarn.cfg", cfg("S", "B", "", "", ""));
    // Each write to /dev/full fails with "no space", so the very first menu cannot be shown. The
    // edits and the Q in the keys are there to prove that they are not carried out unseen.
    const auto r = config(dir, "c\ns\nChanged\nq\nq\n", RunOptions{.outputTo = "/dev/full"});
    EXPECT_EQ(r.status, 101);
    EXPECT_EQ(r.error, "zkconfig: standard output: No space left on device\n");
    EXPECT_EQ(zk::test::readFile(dir / "zelkarn.cfg"), cfg("S", "B", "", "", ""));
}

TEST(ConfigRun, TheTranscriptIsALogOfLinesAndTheStoredBytesNeverChange) {
    // The log lies in a second directory, apart from the game's files.
    TempDir dir, logs;
    // The name holds bytes of the DOS character set, 0x82 and 0xCD, and an escape sequence that
    // would switch a terminal's screen. The file has to keep them, while the screen text has to be
    // made harmless.
    const std::string settings = cfg("S", "Caf\x82 \x1b[?1049h\xcd", "", "", "");
    zk::test::writeFile(dir / "zelkarn.cfg", settings);
    const std::string label = "[B]BS Name           :  Currently Set To -=> ";
    struct Case {
        const char* locale;
        std::string shown;
    };
    // In the C locale 0x82 and the escape byte become "?", while 0xCD passes as it is. In UTF-8
    // each byte is shown as the character it has in code page 437: 0x82 as e with an acute accent,
    // 0x1B as a left arrow and 0xCD as a double line.
    const Case cases[] = {
        {"C", label + "Caf? ?[?1049h\xcd\n"},
        {"C.UTF-8", label + "Caf\u00e9 \u2190[?1049h\u2550\n"},
    };
    // The length of the log up to the present session. Both sessions append to one file, so each
    // check has to skip what the earlier one wrote.
    std::size_t logged = 0;
    for (const Case& c : cases) {
        const auto r = config(dir, "c\nq\nq\n",
                              RunOptions{.outputTo = logs / "zkconfig.log",
                                         .appendOutput = true,
                                         .locale = c.locale});
        ASSERT_EQ(r.status, 0) << c.locale;
        const std::string session = zk::test::readFile(logs / "zkconfig.log").substr(logged);
        logged += session.size();
        EXPECT_NE(session.find(c.shown), std::string::npos) << c.locale;
        // A session begins with its menu and ends with a line end: the next starts afresh.
        EXPECT_EQ(session.rfind(kMenu, 0), 0u) << c.locale;
        EXPECT_EQ(session.back(), '\n') << c.locale;
        // Carriage returns belong in the settings file. In a log they would spoil the lines.
        EXPECT_EQ(session.find('\r'), std::string::npos) << c.locale;
    }
    // Piped keys stay bytes under any locale: typed UTF-8 is stored as it came.
    ASSERT_EQ(config(dir, "c\ns\nJos\xc3\xa9\nq\nq\n", RunOptions{.locale = "C.UTF-8"}).status, 0);
    // The typed two bytes of the accented letter are stored as two bytes and not turned into one
    // DOS character. The older name beside it has by now been loaded and saved three times without
    // a change.
    EXPECT_EQ(zk::test::readFile(dir / "zelkarn.cfg"),
              cfg("Jos\xc3\xa9", "Caf\x82 \x1b[?1049h\xcd", "", "", ""));
}

class ConfigCommandLine : public testing::TestWithParam<zk::test::CommandCase> {};

TEST_P(ConfigCommandLine, AnswersWithoutTouchingTheGame) {
    TempDir dir;
    zk::test::writeFile(dir / "zelkarn.cfg", cfg("S", "B", "", "", ""));
    // The keys contain a "q", so a program that ignored the bad or informative option would run
    // the menu and save. A settings file is there for it to change.
    zk::test::expectAnswer(zk::test::kConfigPath, dir, GetParam(), "q\n");
}

// The first line of the help text, and the version line.
const std::string kVersionLine = zk::test::versionLine("zkconfig");
const std::string kUsageLine = "Usage: zkconfig [-C DIR] [--show | --set NAME=VALUE... | "
                               "--batch=NAME [--drop=FILE] | --check]";

INSTANTIATE_TEST_SUITE_P(
    Arguments, ConfigCommandLine,
    testing::Values(CommandCase{"Help", {"--help"}, {}, 0, true, false, kUsageLine},
                    CommandCase{"ShortHelp", {"-h"}, {}, 0, true, false, kUsageLine},
                    CommandCase{"Version", {"--version"}, {}, 0, true, false, kVersionLine},
                    CommandCase{"ShortVersion", {"-V"}, {}, 0, true, false, kVersionLine},
                    CommandCase{"UnknownOption", {"--bogus"}, {}, 64, false, true},
                    CommandCase{"ListIsZkmaintsOnly", {"--list"}, {}, 64, false, true},
                    CommandCase{"StrayOperand", {"extra"}, {}, 64, false, true},
                    CommandCase{"MissingDirectory", {"-C", "missing"}, {}, 64, false, true},
                    CommandCase{"RelativeDrive", {}, {{"ZK_DRIVE_C", "doors"}}, 64, false, true},
                    CommandCase{"EmptyDrive", {}, {{"ZK_DRIVE_D", ""}}, 64, false, true}),
    [](const auto& info) { return info.param.name; });

TEST(ConfigCommandLine, DirectoryOptionLoadsAndSavesThere) {
    TempDir here, game;
    zk::test::writeFile(game / "zelkarn.cfg", cfg("There", "", "", "", ""));
    // The starting directory is empty, so an equal snapshot afterwards means that neither the
    // settings nor a temporary file was put in the wrong place.
    const auto before = zk::test::snapshot(here.path());
    const auto r = config(here, "c\nb\nEdited\nq\nq\n", RunOptions{.args = {"-C", game.path()}});
    EXPECT_EQ(r.status, 0);
    // The old name came from the other directory and the edit was saved there, so -C holds for the
    // load and the save alike.
    EXPECT_EQ(zk::test::readFile(game / "zelkarn.cfg"), cfg("There", "Edited", "", "", ""));
    EXPECT_EQ(zk::test::snapshot(here.path()), before);
}

namespace {

// A DOS emulator's C: drive on the host, with the game directory in lower case.
struct DriveC {
    // Has to stay the first member: the two paths below are formed from it, and members are
    // initialised in the order of their declaration.
    TempDir root;
    std::string drive = root / "drivec";
    std::string game = root / "drivec/doors/game";
    // Creates the whole chain, so drive itself exists as well once this has run.
    DriveC() { std::filesystem::create_directories(game); }
    // Returns a new vector on each call, so a test can add entries of its own without changing
    // those of another run.
    std::vector<std::pair<std::string, std::string>> env() const { return {{"ZK_DRIVE_C", drive}}; }
};

} // namespace

TEST(ConfigDriveMap, SettingsAndBatchFileGoWhereTheDriveLetterIsMapped) {
    // The game directory is drivec/doors/game on the host, while the settings below call it
    // C:\DOORS\GAME\. The match has to go through the map and ignore case.
    DriveC c;
    const std::string settings = cfg("Sysop", "BBS", "", "C:\\DOORS\\GAME\\", "C:\\BBS\\");
    zk::test::writeFile(c.game + "/zelkarn.cfg", settings);
    const auto r = zk::test::run(
        zk::test::kConfigPath,
        RunOptions{.dir = c.game, .input = "m\n\n\nc\nb\nNew BBS\nq\nq\n", .env = c.env()});
    ASSERT_EQ(r.status, 0) << r.output << r.error;
    // The DOS text is kept in both files; no directory named C: appears anywhere.
    EXPECT_EQ(zk::test::readFile(c.game + "/zelkarn.cfg"),
              cfg("Sysop", "New BBS", "", "C:\\DOORS\\GAME\\", "C:\\BBS\\"));
    EXPECT_EQ(zk::test::readFile(c.game + "/zelkarn.bat"),
              "@echo off\r\ncd \\DOORS\\GAME\r\nzelkarn.exe C:\\BBS\\door.sys\r\ncd \\BBS");
    // Looks through every name below the root. A drive letter that was not mapped would show as a
    // directory called "C:", as it does in the tests that run without a map.
    for (const auto& [name, bytes] : zk::test::snapshot(c.root.path()))
        EXPECT_EQ(name.find("C:"), std::string::npos) << name;
    // The screen keeps the DOS spelling too. The host path is used for opening files and is not
    // written back into the setting.
    EXPECT_NE(r.output.find("Currently Set To -=> C:\\DOORS\\GAME\\\n"), std::string::npos);
}

namespace {

struct UnmappedCase {
    const char* name;
    std::string keys;
    std::string output; // the end of the transcript
    std::string error;
    int status;
};

void PrintTo(const UnmappedCase& c, std::ostream* os) {
    *os << c.name;
}

} // namespace

// sudo leaves the sysop's settings behind: the drive map of ~/.config/zelkarn/host.conf is not
// read, C: is not mapped, and every cause line says so and where the map was looked for.
class AnUnmappedDrive : public testing::TestWithParam<UnmappedCase> {};

TEST_P(AnUnmappedDrive, IsNamedWithTheFilesLookedAt) {
    const UnmappedCase& c = GetParam();
    TempDir dir;
    const std::string settings = cfg("S", "B", "", "C:\\DOORS\\ZK2\\", "");
    zk::test::writeFile(dir / "zelkarn.cfg", settings);
    // The installed settings file is looked for near the real program, so links in the build path
    // have to be resolved before the expected text is formed.
    char* real = ::realpath(zk::test::kConfigPath, nullptr);
    ASSERT_NE(real, nullptr);
    const std::string install = zk::host::configurationDirectoryFor(real) + "/host.conf";
    std::free(real);
    // One text serves all rows, as the explanation does not depend on which file was wanted. It
    // names the three places in the order environment, installation, user.
    const std::string where = "drive C: is not mapped (no ZK_DRIVE_C in the environment, " +
                              install + " or " + (dir / "home/.config/zelkarn/host.conf") + ")";
    // HOME points into the temporary directory, so no real settings of whoever runs the tests can
    // map the drive. The empty XDG_CONFIG_HOME makes the program fall back to .config below HOME.
    const auto r =
        config(dir, c.keys, RunOptions{.env = {{"HOME", dir / "home"}, {"XDG_CONFIG_HOME", ""}}});
    EXPECT_EQ(r.status, c.status);
    EXPECT_TRUE(endsWith(r.output, c.output)) << tail(r.output);
    // Each row has one "%" where the explanation belongs. The part in front of it is the DOS name
    // in full, since no host name can be given for an unmapped drive.
    EXPECT_EQ(r.error, zk::test::expanded(c.error, {{'%', where}}));
}

// "%" stands for what the cause lines say of drive C:.
INSTANTIATE_TEST_SUITE_P(
    ConfigDriveMap, AnUnmappedDrive,
    testing::ValuesIn(std::vector<UnmappedCase>{
        {"the player editor", "p\n\n", "-=> p\nDos error #3\n\n" + kMenu + "^C\n",
         "zkconfig: C:\\DOORS\\ZK2\\zkedit.exe: %\n", 255},
        {"the settings", "q\n", "-=> q\nRuntime error 003 at 0002:0002.\n",
         "zkconfig: C:\\DOORS\\ZK2\\zelkarn.cfg: %\n", 3},
        {"the door batch file", "m\n\n\n", "-=> \nRuntime error 003 at 0003:0002.\n",
         "zkconfig: C:\\DOORS\\ZK2\\zelkarn.bat: %\n", 3},
    }),
    zk::test::byName);

// A directory from the root with no drive letter ("\\GAMES\\", or the empty entry "\\") is on
// the drive of the current directory, never the host's root.
TEST(ConfigDriveMap, ANameFromTheRootIsOnTheCurrentDrive) {
    DriveC c;
    // In lower case, while the setting says \ZKGAMES\, so finding it also needs the comparison
    // without regard to case.
    std::filesystem::create_directories(c.drive + "/zkgames");
    zk::test::writeFile(c.game + "/zelkarn.cfg", cfg("S", "B", "", "\\ZKGAMES\\", ""));
    const auto r =
        zk::test::run(zk::test::kConfigPath,
                      RunOptions{.dir = c.game, .input = "m\nrun.bat\n\nq\n", .env = c.env()});
    ASSERT_EQ(r.status, 0) << r.output << r.error;
    // Taken as a host path, the name would mean /ZKGAMES. The file appears below the mapped drive
    // because the current directory lies on it.
    EXPECT_EQ(zk::test::readFile(c.drive + "/zkgames/zelkarn.cfg"),
              cfg("S", "B", "", "\\ZKGAMES\\", ""));
    EXPECT_TRUE(zk::test::exists(c.drive + "/zkgames/run.bat"));
}

TEST(ConfigDriveMap, CompanionsGoThroughTheRunnerWithTheirDosNames) {
    DriveC c;
    zk::test::writeFile(c.game + "/zelkarn.cfg", cfg("S", "B", "", "C:\\DOORS\\GAME\\", ""));
    // The editor's file is in capitals and the reset program's in small letters. The record below
    // shows that both are found and that each is passed on under its real host name.
    zk::test::writeFile(c.game + "/ZKEDIT.EXE", "MZ editor");
    zk::test::writeFile(c.game + "/zkreset.exe", "MZ reset");
    const std::string runner = c.root / "runner.sh";
    // Stands in for an emulator: it appends what it was told through the environment, its own
    // directory and its arguments. The log path comes from the environment as well, so the script
    // text is fixed.
    zk::test::writeFile(runner, "#!/bin/sh\n"
                                "{ echo \"PROGRAM=$ZK_DOS_PROGRAM\"; echo \"CWD=$ZK_DOS_CWD\";\n"
                                "  echo \"HOST=$ZK_HOST_PROGRAM\"; echo \"PWD=$(pwd)\";\n"
                                "  echo \"ARGS=$#:$*\"; } >> \"$RUNNER_LOG\"\n");
    ::chmod(runner.c_str(), 0755);
    auto env = c.env();
    // The value is a command line for a shell: $RUNNER is expanded there, and the quotes keep "two
    // words" together. The runner therefore counts 2 arguments, not 3.
    env.emplace_back("ZK_DOS_RUNNER", "\"$RUNNER\" one 'two words'");
    env.emplace_back("RUNNER", runner);
    env.emplace_back("RUNNER_LOG", c.root / "runs");
    const auto r = zk::test::run(zk::test::kConfigPath,
                                 RunOptions{.dir = c.game, .input = "p\nr\ny\nq\n", .env = env});
    ASSERT_EQ(r.status, 0) << r.output;
    // The DOS name as joined, zkconfig's directory in DOS form as spelled on the host, the
    // host file found (in whatever case), and the runner's own arguments.
    const auto started = [&](const std::string& dosName, const std::string& hostFile) {
        // The DOS program name keeps the capitals of the setting, while the current directory is
        // C:\doors\game, since that one is derived from the host path. The runner stays in
        // zkconfig's directory.
        return "PROGRAM=" + dosName + "\nCWD=C:\\doors\\game\nHOST=" + c.game + "/" + hostFile +
               "\nPWD=" + c.game + "\nARGS=2:one two words\n";
    };
    EXPECT_EQ(zk::test::readFile(c.root / "runs"),
              started("C:\\DOORS\\GAME\\zkedit.exe", "ZKEDIT.EXE") +
                  started("C:\\DOORS\\GAME\\zkreset.exe", "zkreset.exe"));

    // A program that is not there: "Dos error #2", and the emulator is not started.
    ::unlink((c.game + "/ZKEDIT.EXE").c_str());
    ::unlink((c.root / "runs").c_str());
    const auto missing = zk::test::run(zk::test::kConfigPath,
                                       RunOptions{.dir = c.game, .input = "p\n\nq\n", .env = env});
    EXPECT_EQ(missing.output, kMenu + "p\nDos error #2\n\n" + kMenu + "q\n");
    // The log was removed before this run, so its absence proves that the missing program was
    // noticed before the runner was called.
    EXPECT_FALSE(zk::test::exists(c.root / "runs"));
}

namespace {

// Shared by two rows, as the message is the same whether or not SIGCHLD was ignored at the start.
const std::string kNotFound = "ZK_DOS_RUNNER: /bin/sh found no such command (status 127); "
                              "correct it in the environment";

struct RunnerEndCase {
    const char* name;
    std::string runner;            // "@" stands for the game directory
    std::string printed;           // what the runner leaves on the screen
    // Decides the keys too: a notice is followed by a wait for Enter, and that wait uses up one
    // line of input.
    std::string notice;            // the line before the wait for Enter; empty for none
    std::string cause;             // the cause line after "zkconfig: "; empty for none
    std::vector<int> ignored = {}; // signals ignored when zkconfig starts
};

void PrintTo(const RunnerEndCase& c, std::ostream* os) {
    *os << c.name;
}

} // namespace

class ARunnerThatFails : public testing::TestWithParam<RunnerEndCase> {};

TEST_P(ARunnerThatFails, SaysSoOnALineOfItsOwnAndWaitsForEnter) {
    const RunnerEndCase& c = GetParam();
    TempDir dir;
    zk::test::writeFile(dir / "zelkarn.cfg", cfg("S", "B", "", "", ""));
    // The first two bytes "MZ" mark a DOS program, so it is handed to ZK_DOS_RUNNER and not
    // started directly. What follows them does not matter, as no case runs it.
    zk::test::writeFile(dir / "zkedit.exe", "MZ editor");
    // Present but not executable. The shell then answers with 126, which it keeps apart from the
    // 127 for a command that does not exist.
    zk::test::writeFile(dir / "runner.sh", "#!/bin/sh\n");
    ::chmod((dir / "runner.sh").c_str(), 0644);
    const std::string runner = zk::test::expanded(c.runner, {{'@', dir.path()}});
    // With a notice the extra line answers the wait. Without one it would be taken as a menu
    // choice, so those rows must not send it.
    const std::string keys = c.notice.empty() ? "p\nq\n" : "p\nany line\nq\n";
    const auto r = config(
        dir, keys, RunOptions{.env = {{"ZK_DOS_RUNNER", runner}}, .ignoredSignals = c.ignored});
    EXPECT_EQ(r.status, 0);
    // The runner ran: the notice, and the next screen, start on a line of their own in
    // the transcript, wherever the runner left the cursor.
    const std::string shown = c.notice.empty() ? "" : "\n" + c.notice + "\nany line\n";
    EXPECT_EQ(r.output, kMenu + "p\n" + c.printed + shown + "\n" + kMenu + "q\n");
    // A plain failure of the runner is told on the screen alone. Standard error gets a line when
    // the setting itself is at fault and has to be corrected.
    EXPECT_EQ(r.error, c.cause.empty() ? "" : "zkconfig: " + c.cause + "\n");
}

// Status 127 becomes DOS error 2 and 126 becomes 5; other failures show their number. An end by
// SIGINT is the sysop's own wish and passes without a notice, unlike signal 9. The redirections
// silence the shell's own complaint, which would otherwise mix with the cause line.
INSTANTIATE_TEST_SUITE_P(
    ConfigDriveMap, ARunnerThatFails,
    testing::ValuesIn(std::vector<RunnerEndCase>{
        {"command not found", "dosbx -c exit 2>/dev/null", "", "Dos error #2", kNotFound},
        {"not executable", "@/runner.sh 2>/dev/null", "", "Dos error #5",
         "ZK_DOS_RUNNER: /bin/sh could not run its command (status 126); correct it in the "
         "environment"},
        {"a failure", "false", "", "DOS runner ended with status 1.", ""},
        {"an emulator's errorlevel", "exit 42", "", "DOS runner ended with status 42.", ""},
        {"half a line left", "printf partial; exit 3", "partial", "DOS runner ended with status 3.",
         ""},
        {"ended by a signal", "kill -KILL $$", "", "DOS runner ended by signal 9.", ""},
        // Started with SIGCHLD ignored (a wrapper, a daemon): the kernel would reap the runner
        // and its status would read as 0.
        {"SIGCHLD ignored, command not found",
         "dosbx -c exit 2>/dev/null",
         "",
         "Dos error #2",
         kNotFound,
         {SIGCHLD}},
        {"SIGCHLD ignored, a failure",
         "exit 3",
         "",
         "DOS runner ended with status 3.",
         "",
         {SIGCHLD}},
        {"the sysop's Ctrl+C", "kill -INT $$", "", "", ""},
        {"a normal end", "exit 0", "", "", ""},
    }),
    zk::test::byName);

// A runner whose end cannot be learnt (the wait fails) is never taken for one that ended well.
TEST(ConfigDriveMap, ARunnerWhoseEndCannotBeLearntIsNoSuccess) {
    if (!zk::test::exists("/usr/bin/strace")) GTEST_SKIP() << "needs strace";
    TempDir dir;
    zk::test::writeFile(dir / "zelkarn.cfg", cfg("S", "B", "", "", ""));
    zk::test::writeFile(dir / "zkedit.exe", "MZ editor");
    // strace makes each wait4 of zkconfig fail with ECHILD, as if there were no child to wait for.
    // Its own output goes to /dev/null and -qq silences its remarks, so both streams hold what
    // zkconfig wrote.
    const auto r =
        zk::test::run("/usr/bin/strace",
                      RunOptions{.dir = dir.path(),
                                 .input = "p\nany line\nq\n",
                                 .env = {{"ZK_DOS_RUNNER", "exit 0"}},
                                 .args = {"-qq", "-o", "/dev/null", "-e", "trace=wait4", "-e",
                                          "inject=wait4:error=ECHILD", zk::test::kConfigPath}});
    EXPECT_EQ(r.status, 0);
    // Worded differently from the notices with a number, since neither a status nor a signal is
    // known. The wait for Enter still applies.
    EXPECT_EQ(r.output, kMenu +
                            "p\n\nDOS runner ended, but how could not be learnt.\nany line\n\n" +
                            kMenu + "q\n");
    EXPECT_EQ(r.error, "zkconfig: /bin/sh: No child processes\n");
}

namespace {

// The whole host as drive C:, the game directory in DOS form below it, zkedit.exe in it, and
// zkconfig started in a directory of its own.
struct WholeHostAsC {
    // Declared first because game and work are built from it.
    TempDir root;
    std::string game = root / "game";
    std::string work = root / "work";
    WholeHostAsC() {
        std::filesystem::create_directories(game);
        std::filesystem::create_directories(work);
        // With "/" as drive C:, a host path turns into a DOS path by putting "C:" in front and
        // changing the slashes: /x/game becomes C:\x\game\.
        std::string dosGame = "C:" + game + "\\";
        std::replace(dosGame.begin(), dosGame.end(), '/', '\\');
        zk::test::writeFile(work + "/zelkarn.cfg", cfg("S", "B", "", dosGame, ""));
        zk::test::writeFile(game + "/zkedit.exe", "MZ editor");
    }
};

} // namespace

TEST(ConfigDriveMap, ACompanionStartsAfterTheCurrentDirectoryHasGone) {
    WholeHostAsC c;
    // The first P's runner removes zkconfig's current directory; the second P starts the
    // editor from nowhere, which has no DOS form, and Q still saves into the game directory.
    const auto r = zk::test::run(
        zk::test::kConfigPath,
        RunOptions{.dir = c.work,
                   .input = "p\np\nq\n",
                   .env = {{"ZK_DRIVE_C", "/"},
                           {"ZK_DOS_RUNNER",
                            "rm -rf \"$WORK\"; printf '[%s]\\n' \"$ZK_DOS_CWD\" >> \"$LOG\""},
                           {"WORK", c.work},
                           {"LOG", c.root / "runs"}}});
    EXPECT_EQ(r.status, 0) << r.error;
    EXPECT_EQ(r.output, kMenu + "p\n\n" + kMenu + "p\n\n" + kMenu + "q\n");
    // Searched for the program's name instead of compared with an empty text, because a shell
    // started in a removed directory may print a warning of its own.
    EXPECT_EQ(r.error.find("zkconfig"), std::string::npos) << r.error; // the shell may complain
    // Two runs give two lines. The directory in the first was worked out before the runner started
    // and removed it, so it is still named; in the second it is empty.
    std::string dosWork = "[C:" + c.work + "]\n[]\n";
    std::replace(dosWork.begin(), dosWork.end(), '/', '\\');
    EXPECT_EQ(zk::test::readFile(c.root / "runs"), dosWork);
    // The settings name the game directory by its full path, so the save does not depend on the
    // current directory that is gone.
    EXPECT_TRUE(zk::test::exists(c.game + "/zelkarn.cfg"));
}

// Memory that runs out is a failure of zkconfig itself: DOS's "insufficient memory", 008, at
// 0000:0000, and what failed on standard error; the settings stay as they were.
TEST(ConfigRun, MemoryThatRunsOutIsReportedAsCode8) {
#if defined(__SANITIZE_ADDRESS__)
    // With that allocator the shim's limit would not take effect, and the editor would start
    // normally.
    GTEST_SKIP() << "the sanitizer's allocator does not go through malloc";
#else
    TempDir dir;
    // The game directory is empty, so the editor is looked for in the starting directory. It
    // exists and is executable there; what fails is the preparation of its start.
    const std::string settings = cfg("S", "B", "", "", "");
    zk::test::writeFile(dir / "zelkarn.cfg", settings);
    zk::test::writeFile(dir / "zkedit.exe", "#!/bin/sh\n");
    ::chmod((dir / "zkedit.exe").c_str(), 0755);
    // Starting the editor copies the environment, and this entry needs more than there is.
    const auto r = config(dir, "p\nq\n",
                          RunOptions{.env = {{"LD_PRELOAD", ZK_ALLOC_SHIM_PATH},
                                             {"ZKSHIM_MALLOC_LIMIT", "65536"},
                                             {"ZK_LARGE", std::string(100000, 'x')}}});
    // The 100000 characters of ZK_LARGE exceed the shim's limit of 65536, while the smaller
    // allocations before that go through. That is why the menu still appears.
    EXPECT_EQ(r.status, 8);
    EXPECT_EQ(r.output, kMenu + "p\nRuntime error 008 at 0000:0000.\n");
    EXPECT_EQ(r.error, "zkconfig: internal error: std::bad_alloc\n");
    // The failure ends the run instead of returning to the menu, so the "q" that would have saved
    // is not reached.
    EXPECT_EQ(zk::test::readFile(dir / "zelkarn.cfg"), settings);
#endif
}

namespace {

struct NulNameCase {
    const char* name;
    std::string keys;
    std::string outputEnd;
    int status;
};

void PrintTo(const NulNameCase& c, std::ostream* os) {
    *os << c.name;
}

} // namespace

// A name with a NUL byte never reaches the host, where it would stand for the name before the
// NUL: it is a path that is not there.
class ANameWithANulByte : public testing::TestWithParam<NulNameCase> {};

TEST_P(ANameWithANulByte, IsAMissingPath) {
    const NulNameCase& c = GetParam();
    TempDir dir;
    // The length 7 counts the five letters, the NUL and the backslash. Without it the literal
    // would end at the NUL, and the setting would name an ordinary directory.
    zk::test::writeFile(dir / "zelkarn.cfg", cfg("S", "B", "", std::string("other\0\\", 7), ""));
    // What the name before the NUL names: a program that says when it runs.
    zk::test::writeFile(dir / "other", "#!/bin/sh\necho ran > \"$(dirname \"$0\")/ran\"\n");
    ::chmod((dir / "other").c_str(), 0755);
    const auto before = zk::test::snapshot(dir.path());
    const auto r = config(dir, c.keys);
    EXPECT_EQ(r.status, c.status);
    EXPECT_TRUE(endsWith(r.output, c.outputEnd)) << tail(r.output);
    // Covers both dangers: the planted program would have left a file "ran", and a save under the
    // shortened name would have changed "other".
    EXPECT_EQ(zk::test::snapshot(dir.path()), before);
}

// All three uses report DOS code 3, a missing path. A failed start shows it on the screen and goes
// on, so the run ends with 255 at the end of the input; the two saves end the program with status
// 3.
INSTANTIATE_TEST_SUITE_P(
    ConfigRun, ANameWithANulByte,
    testing::ValuesIn(std::vector<NulNameCase>{
        {"the player editor", "p\n\n", "-=> p\nDos error #3\n\n" + kMenu + "^C\n", 255},
        {"the settings", "q\n", "-=> q\nRuntime error 003 at 0002:0002.\n", 3},
        {"the door batch file", "m\n\n\n", "-=> \nRuntime error 003 at 0003:0002.\n", 3},
    }),
    zk::test::byName);

namespace {

struct RemovedDirectoryCase {
    const char* name;
    std::string keys;
    // True when the directory is gone before the load. Otherwise the editor removes it, and the
    // load has already succeeded.
    bool removedFirst;
    std::string outputEnd;
};

void PrintTo(const RemovedDirectoryCase& c, std::ostream* os) {
    *os << c.name;
}

} // namespace

// The current directory removed while zkconfig runs (here by a companion) is a missing path
// at the load, at Q and at M: DOS's 3, not "file not found".
class ARemovedCurrentDirectory : public testing::TestWithParam<RemovedDirectoryCase> {};

TEST_P(ARemovedCurrentDirectory, IsAMissingPath) {
    const RemovedDirectoryCase& c = GetParam();
    TempDir dir;
    const std::string work = dir / "work";
    std::filesystem::create_directories(work);
    // With removedFirst the directory is left empty, as in that case nothing is to be loaded or
    // started from it.
    if (!c.removedFirst) {
        zk::test::writeFile(work + "/zelkarn.cfg", cfg("S", "B", "", "", ""));
        // The script deletes the directory it was started in, which is also zkconfig's own.
        // zkconfig keeps running there, but names in it can no longer be created.
        zk::test::writeFile(work + "/zkedit.exe", "#!/bin/sh\nrm -rf \"$PWD\"\n");
        ::chmod((work + "/zkedit.exe").c_str(), 0755);
    }
    const auto r =
        zk::test::run(zk::test::kConfigPath,
                      RunOptions{.dir = work, .input = c.keys, .removeDirFirst = c.removedFirst});
    EXPECT_EQ(r.status, 3);
    EXPECT_TRUE(endsWith(r.output, c.outputEnd)) << tail(r.output);
}

// The load case prints the two lines of a first start but ends with 003 at 0001:0001, not with
// 104, because no empty settings file can be made. In the other two "p" runs the editor first, and
// the save that follows meets the missing directory.
INSTANTIATE_TEST_SUITE_P(
    ConfigRun, ARemovedCurrentDirectory,
    testing::ValuesIn(std::vector<RemovedDirectoryCase>{
        // An empty directory, removed as the program starts.
        {"load", "q\n", true,
         "Zelkarn Config File NOT Found!\nRun ZKCONFIG Again.\nRuntime error 003 at 0001:0001.\n"},
        {"Q", "p\nq\n", false, "-=> q\nRuntime error 003 at 0002:0002.\n"},
        {"M", "p\nm\n\n\n", false, "-=> \nRuntime error 003 at 0003:0002.\n"},
    }),
    zk::test::byName);

namespace {

struct CauseLineCase {
    const char* locale;
    std::string shown;
};

void PrintTo(const CauseLineCase& c, std::ostream* os) {
    *os << c.locale;
}

} // namespace

// The cause line shows a path's control bytes as "?", and bytes 128 to 159 too where they are
// control codes (a locale that is not UTF-8), so that no log or mail gets one.
class TheCauseLine : public testing::TestWithParam<CauseLineCase> {};

TEST_P(TheCauseLine, ShowsNoControlBytesOfAPath) {
    const CauseLineCase& c = GetParam();
    TempDir dir;
    // Three control bytes, ESC, BEL and DEL, stand between plain letters. The pair 0xCD 0x9B is
    // one valid character in UTF-8; in a single-byte locale 0x9B on its own is a control code that
    // some terminals take as the start of a sequence.
    zk::test::writeFile(dir / "zelkarn.cfg", cfg("S", "B", "", "NO\x1bW\x07H\x7fR\xcd\x9b\\", ""));
    const auto r = config(dir, "m\n\n\n", RunOptions{.locale = c.locale});
    EXPECT_EQ(r.status, 3);
    // The whole of standard error is compared, so a control byte that got through anywhere in the
    // line would fail the case.
    EXPECT_EQ(r.error, c.shown);
}

// The rows differ in one place: 0x9B becomes "?" in the C locale and stays in UTF-8, where
// replacing it would break the character. 0xCD is no control code in either. The backslash at the
// end of the setting shows as the slash of the host path.
INSTANTIATE_TEST_SUITE_P(
    ConfigRun, TheCauseLine,
    testing::ValuesIn(std::vector<CauseLineCase>{
        {"C", "zkconfig: NO?W?H?R\xcd?/zelkarn.bat: No such file or directory\n"},
        {"C.UTF-8", "zkconfig: NO?W?H?R\xcd\x9b/zelkarn.bat: No such file or directory\n"},
    }),
    [](const auto& info) { return zk::test::caseName(info.param.locale); });
