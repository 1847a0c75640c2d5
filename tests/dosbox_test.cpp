// zkconfig and zkmaint beside a real DOS emulator: DOSBox, headless, runs a stand-in DOS
// program (tests/dos/standin.asm, assembled with nasm here) as the player editor through
// ZK_DOS_RUNNER, runs the door batch file that M wrote, and runs it through zkmaint --door
// while a night waits.
#include "tests/support.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <ostream>
#include <unistd.h>

using zk::test::RunOptions;
using zk::test::TempDir;

namespace {

// What the stand-in records: its own path, its command tail, the current directory.
std::string record(const std::string& program, const std::string& tail, const std::string& cwd) {
    return program + "|" + tail + "|" + cwd + "\r\n";
}

std::string upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// A game under drivec/, the emulator's C: drive, with the stand-in assembled into place.
struct EmulatedGame {
    TempDir root;
    std::string drive = root / "drivec";
    std::string game = root / "drivec/doors/game";
    std::string conf = root / "dosbox.conf";

    EmulatedGame() {
        std::filesystem::create_directories(game);
        std::filesystem::create_directories(drive + "/bbs");
        zk::test::writeFile(conf, "[sdl]\nfullscreen=false\n[mixer]\nnosound=true\n"
                                  "[speaker]\npcspeaker=false\ntandy=off\ndisney=false\n"
                                  "[sblaster]\nsbtype=none\n[gus]\ngus=false\n"
                                  "[midi]\nmpu401=none\nmididevice=none\n");
    }
    bool assemble(const std::string& name) const {
        const std::string command = "nasm -f bin " + zk::test::shellQuote(ZK_STANDIN_SOURCE) +
                                    " -o " + zk::test::shellQuote(game + "/" + name);
        return std::system(command.c_str()) == 0;
    }
    // What DOSBox needs to run without a display or sound, and with a home of its own.
    std::vector<std::pair<std::string, std::string>> env() const {
        return {{"ZK_DRIVE_C", drive},
                {"SDL_VIDEODRIVER", "dummy"},
                {"SDL_AUDIODRIVER", "dummy"},
                {"HOME", root.path()},
                {"DOSBOX_CONF", conf}};
    }
    std::string recorded() const { return zk::test::readFile(drive + "/ZKSTAND.TXT"); }
};

} // namespace

TEST(DosBox, ThePlayerEditorRunsInsideTheEmulatorInTheDosFormOfTheDirectory) {
    EmulatedGame g;
    ASSERT_TRUE(g.assemble("ZKEDIT.EXE")) << "nasm is needed (Debian package nasm)";
    zk::test::writeFile(g.game + "/zelkarn.cfg",
                        "S\r\nB\r\n\r\nC:\\DOORS\\GAME\\\r\nC:\\BBS\\\r\n");
    auto env = g.env();
    env.emplace_back("ZK_DOS_RUNNER",
                     "dosbox -conf \"$DOSBOX_CONF\" -c \"mount c \\\"$ZK_DRIVE_C\\\"\" -c c: "
                     "-c \"cd $ZK_DOS_CWD\" -c \"$ZK_DOS_PROGRAM\" -c exit >dosbox.log 2>&1");
    const auto r =
        zk::test::run(zk::test::kConfigPath,
                      RunOptions{.dir = g.game, .input = "p\nq\n", .env = env, .timeoutMs = 60000});
    EXPECT_EQ(r.status, 0) << zk::test::readFile(g.game + "/dosbox.log");
    // DOS shows its names in upper case; the directory is zkconfig's own (C:\doors\game).
    EXPECT_EQ(g.recorded(), record("C:\\DOORS\\GAME\\ZKEDIT.EXE", "", upper("C:\\doors\\game")))
        << zk::test::readFile(g.game + "/dosbox.log");
}

namespace {

struct BatchRunCase {
    const char* name;
    std::string dropAnswer; // the second answer of M
    std::string batchArguments;
    std::string tail;
};

void PrintTo(const BatchRunCase& c, std::ostream* os) {
    *os << c.name;
}

} // namespace

class TheDoorBatchFile : public testing::TestWithParam<BatchRunCase> {};

TEST_P(TheDoorBatchFile, StartsTheGameWithTheDropFile) {
    const BatchRunCase& c = GetParam();
    EmulatedGame g;
    ASSERT_TRUE(g.assemble("ZELKARN.EXE")) << "nasm is needed (Debian package nasm)";
    zk::test::writeFile(g.game + "/zelkarn.cfg",
                        "S\r\nB\r\n\r\nC:\\DOORS\\GAME\\\r\nC:\\BBS\\\r\n");
    const auto made = zk::test::run(
        zk::test::kConfigPath,
        RunOptions{.dir = g.game, .input = "m\n\n" + c.dropAnswer + "\nq\n", .env = g.env()});
    ASSERT_EQ(made.status, 0);
    const std::string dosbox =
        "cd " + zk::test::shellQuote(g.root.path()) + " && dosbox -conf dosbox.conf -c " +
        zk::test::shellQuote("mount c \"" + g.drive + "\"") + " -c c: -c " +
        zk::test::shellQuote("call C:\\DOORS\\GAME\\ZELKARN.BAT" + c.batchArguments) +
        " -c exit >dosbox.log 2>&1";
    std::string command;
    for (const auto& [k, v] : g.env()) command += k + "=" + zk::test::shellQuote(v) + " ";
    ASSERT_EQ(std::system(("env " + command + "sh -c " + zk::test::shellQuote(dosbox)).c_str()), 0)
        << "dosbox is needed (Debian package dosbox)";
    EXPECT_EQ(g.recorded(), record("C:\\DOORS\\GAME\\ZELKARN.EXE", c.tail, "C:\\DOORS\\GAME"))
        << "\n"
        << zk::test::readFile(g.root / "dosbox.log");
}

INSTANTIATE_TEST_SUITE_P(DosBox, TheDoorBatchFile,
                         testing::ValuesIn(std::vector<BatchRunCase>{
                             {"the default drop file", "", "", " C:\\BBS\\door.sys"},
                             // A multi-node BBS hands each node's drop file to the batch file.
                             {"the drop file the BBS hands over", "%1", " C:\\NODE2\\DOOR.SYS",
                              " C:\\NODE2\\DOOR.SYS"},
                         }),
                         zk::test::byName);

// The door batch file run through zkmaint --door, as the BBS's door command: while the game
// runs inside DOSBox (which takes no host locks at all), a night under --wait waits for it,
// and runs once the player has left and the emulator has ended.
TEST(DosBox, ANightWaitsForTheGameRunThroughTheDoor) {
    EmulatedGame g;
    ASSERT_TRUE(g.assemble("ZELKARN.EXE")) << "nasm is needed (Debian package nasm)";
    zk::test::writeFile(g.game + "/zelkarn.cfg",
                        "S\r\nB\r\n\r\nC:\\DOORS\\GAME\\\r\nC:\\BBS\\\r\n");
    ASSERT_EQ(zk::test::run(zk::test::kConfigPath,
                            RunOptions{.dir = g.game, .input = "m\n\n\nq\n", .env = g.env()})
                  .status,
              0);
    // Ana did not play: the night counts her idle day.
    zk::test::writeGame(g.game, [](int n) {
        const std::string name = n == 1 ? zk::test::padded("Ana") : std::string(30, ' ');
        return std::pair{n == 1 ? zk::test::playerRecord(name, 1) : std::string(450, ' '),
                         zk::test::dayRecord(name, 0, 0)};
    });
    const std::string days = zk::test::readFile(g.game + "/zkday.dat");
    // The player stays in the game while this file is there.
    zk::test::writeFile(g.drive + "/ZKHOLD.FLG", "");

    zk::test::Background door(
        zk::test::kMaintPath,
        RunOptions{.dir = g.root.path(),
                   .env = g.env(),
                   .args = {"-C", g.game, "--door", "--", "dosbox", "-conf", "dosbox.conf", "-c",
                            "mount c \"" + g.drive + "\"", "-c", "c:", "-c",
                            "call C:\\DOORS\\GAME\\ZELKARN.BAT", "-c", "exit"},
                   .timeoutMs = 60000});
    const bool inTheGame = zk::test::waitUntil(
        30000, [&] { return zk::test::exists(g.drive + "/ZKSTAND.TXT") && !g.recorded().empty(); });
    // The night runs beside the game, under --wait until the player has left.
    zk::test::Background night(
        zk::test::kMaintPath, RunOptions{.dir = g.game, .args = {"--wait=60"}, .timeoutMs = 60000});
    const bool waiting = inTheGame && zk::test::waitUntil(5000, [&] { return night.asleep(); });
    const std::string daysWhileWaiting = zk::test::readFile(g.game + "/zkday.dat");
    ::unlink((g.drive + "/ZKHOLD.FLG").c_str());
    const auto doorRun = door.join();
    const auto nightRun = night.join();
    ASSERT_TRUE(inTheGame) << "dosbox is needed (Debian package dosbox)";
    EXPECT_TRUE(waiting);
    EXPECT_EQ(daysWhileWaiting, days); // nothing written while the player was in the game
    EXPECT_EQ(doorRun.status, 0) << doorRun.error;
    EXPECT_EQ(doorRun.error, "");
    EXPECT_EQ(nightRun.status, 0) << nightRun.error;
    EXPECT_EQ(zk::test::readFile(g.game + "/zkday.dat").substr(30, 4), std::string("\0\0\1\0", 4));
}
