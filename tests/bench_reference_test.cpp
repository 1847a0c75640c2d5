// bench/reference.c, the yardstick of bench/run.sh, against zkmaint: over the benchmark's
// full files both leave the same slot bytes and the same screen text, with the same calls.
#include "tests/support.h"

#include <gtest/gtest.h>
#include <map>
#include <regex>

using zk::test::dayRecord;
using zk::test::padded;
using zk::test::playerRecord;
using zk::test::RunOptions;
using zk::test::TempDir;

namespace {

// The build supplies this path as a macro and there is no fallback, so the test does not compile
// without it.
const char* const kReferencePath = ZK_REFERENCE_PATH;

struct Scenario {
    const char* name;
    int played, idle; // of every day record
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// Scenario; a failure then shows the scenario's name.
void PrintTo(const Scenario& s, std::ostream* os) {
    *os << s.name;
}

// 24 named players, as bench/run.sh makes them.
void writeBenchFiles(const TempDir& dir, const Scenario& s) {
    // Both records of slot n carry the same padded name, so each day record belongs to its player;
    // the number varies from slot to slot, the two day values do not.
    zk::test::writeGame(dir, [&s](int n) {
        const std::string name = padded("Bench Player " + std::to_string(n));
        return std::pair{playerRecord(name, static_cast<unsigned>(n)),
                         dayRecord(name, s.played, s.idle)};
    });
}

// The slot file calls of an strace log, with each file's descriptor by its name, and the
// writes to standard output.
std::string slotFileCalls(const std::string& log) {
    // The line must end in "= " and digits, so a failed open, which ends in an error text, names
    // no descriptor.
    static const std::regex open(R"re(^openat\(AT_FDCWD, "(player\.dat|zkday\.dat)".*= (\d+)$)re");
    static const std::regex call(R"(^(\w+)\((\d+)(.*)$)");
    // Standard output is open from the start and no openat announces it, so its entry is put in by
    // hand.
    std::map<std::string, std::string> names{{"1", "stdout"}};
    std::string out;
    for (const std::string& line : zk::test::linesOf(log)) {
        std::smatch m;
        if (std::regex_match(line, m, open)) {
            names[m[2]] = m[1];
            out += "open " + m[1].str() + "\n";
        } else if (std::regex_match(line, m, call) && names.count(m[2])) {
            // The name replaces the number: after player.dat was opened as 3, "pread64(3, ..."
            // becomes "pread64(player.dat, ...", so the two programs may use different descriptors
            // and still compare equal. Arguments and results stay in.
            out += m[1].str() + "(" + names[m[2]] + m[3].str() + "\n";
        }
    }
    return out;
}

} // namespace

class BenchReference : public testing::TestWithParam<Scenario> {};

// Each program gets a directory of its own, filled alike, because a second run over the same files
// would start from changed slots.
TEST_P(BenchReference, LeavesTheSlotsAndTheScreenAsZkmaintDoes) {
    TempDir zk, ref;
    writeBenchFiles(zk, GetParam());
    writeBenchFiles(ref, GetParam());
    const auto byZk = zk::test::run(zk::test::kMaintPath, RunOptions{.dir = zk.path()});
    const auto byRef = zk::test::run(kReferencePath, RunOptions{.dir = ref.path()});
    ASSERT_EQ(byZk.status, 0) << byZk.error;
    EXPECT_EQ(byRef.status, 0) << byRef.error;
    EXPECT_EQ(byRef.error, "");
    EXPECT_EQ(byRef.output, byZk.output);
    EXPECT_EQ(zk::test::readFile(ref / "player.dat"), zk::test::readFile(zk / "player.dat"));
    EXPECT_EQ(zk::test::readFile(ref / "zkday.dat"), zk::test::readFile(zk / "zkday.dat"));
}

TEST_P(BenchReference, MakesTheSameSlotFileCallsAsZkmaint) {
    if (!zk::test::exists("/usr/bin/strace")) GTEST_SKIP() << "needs strace";
    std::string calls[2];
    const char* const programs[2] = {zk::test::kMaintPath, kReferencePath};
    for (int i = 0; i < 2; ++i) {
        TempDir dir;
        writeBenchFiles(dir, GetParam());
        const std::string log = dir / "strace.log";
        const auto r = zk::test::run(
            "/usr/bin/strace",
            RunOptions{.dir = dir.path(),
                       .args = {"-o", log, "-e",
                                "trace=openat,newfstatat,flock,fcntl,pread64,pwrite64,fsync,close,"
                                "write",
                                programs[i]}});
        // strace exits with the status of the program it ran, so this checks that program too.
        ASSERT_EQ(r.status, 0) << programs[i] << ": " << r.error;
        calls[i] = slotFileCalls(zk::test::readFile(log));
    }
    // Two empty lists would compare equal; a slot write must be there before the comparison means
    // anything.
    EXPECT_NE(calls[0].find("pwrite64("), std::string::npos) << calls[0];
    EXPECT_EQ(calls[1], calls[0]);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, BenchReference,
                         testing::Values(Scenario{"AllActive", 1, 3}, Scenario{"AllWiping", 0, 30},
                                         Scenario{"AllIdle", 0, 5}),
                         [](const auto& info) { return std::string(info.param.name); });
