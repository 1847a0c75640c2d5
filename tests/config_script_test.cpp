// zkconfig from scripts: --show, --set, --batch and --check, the built program in temporary
// game directories, beside the menus doing the same work.
#include "host/settings.h"
#include "tests/support.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <ostream>
#include <pwd.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

using zk::test::cfg;
using zk::test::linesOf;
using zk::test::RunOptions;
using zk::test::RunResult;
using zk::test::TempDir;

namespace {

constexpr const char* kUtf8 = "C.UTF-8";

// zkconfig as a script runs it: with these arguments, under locale, keys its input.
RunResult zkconfig(const std::string& dir, std::vector<std::string> args,
                   const std::string& locale = "C", const std::string& keys = "") {
    // args is a by-value parameter so that it can be moved into the options. keys stands apart
    // from them because it is what a user would type into the menus; the --set, --show and --batch
    // runs leave it empty.
    return zk::test::config(dir, keys, RunOptions{.args = std::move(args), .locale = locale});
}

// Every file and directory of from copied to to, as a second game directory of the same state.
void copyTree(const std::string& from, const std::string& to) {
    // Without recursive, copy would take the files of the top directory and leave out
    // subdirectories such as GAME. Without overwrite_existing, a file already present in the
    // target would be an error. This overload throws on failure, so a copy that goes wrong fails
    // the calling test instead of leaving two trees that differ before the programs run.
    std::filesystem::copy(from, to,
                          std::filesystem::copy_options::recursive |
                              std::filesystem::copy_options::overwrite_existing);
}

// --- --set and --show ----------------------------------------------------------------------

struct FieldCase {
    // Used twice: as the setting's name in --set and in the expected error prefix, and as the
    // suffix of the test's name. GoogleTest accepts letters, digits and underscores there, so
    // bbs_dir is possible and a name with a hyphen would not be.
    const char* name;
    int line;            // the field's line in zelkarn.cfg, from 0
    std::string given;   // UTF-8, with code page 437 characters
    // Where the program completes a value, this is the completed form. For bbs_dir the given text
    // ends in ODO and the stored bytes end in ODO\, so the expected file is not simply the given
    // text converted.
    std::string stored;  // the field's bytes in zelkarn.cfg
    std::string shown;   // its --show value under UTF-8
    // Must fail on the character alone: the rest of the value is ordinary text that would be
    // accepted, so status 65 can be put down to the one character that has no code page 437 byte.
    std::string lacking; // a value with a character code page 437 lacks
};

// GoogleTest finds PrintTo by argument-dependent lookup, so it has to sit in the namespace of the
// type it prints. Without it a failing case would be described by a dump of the struct's bytes
// rather than by its name.
void PrintTo(const FieldCase& c, std::ostream* os) {
    *os << c.name;
}

// The fixture is empty: each case makes its own TempDir in the test body, so the cases share no
// state and can run in any order.
class SetThenShow : public testing::TestWithParam<FieldCase> {};

// The game directory is the test's directory itself (an absolute host path), so the saved
// file is the one --show loads.
TEST_P(SetThenShow, RoundTripsAFieldInCodePage437) {
    const FieldCase& c = GetParam();
    TempDir dir;
    // The five lines of zelkarn.cfg in file order. The third holds "keep", a value no --set pair
    // names, so that a save which drops or rewrites it shows up in the comparison of the whole
    // file. The game directory ends in a backslash already, so a save leaves it as it is.
    std::string fields[] = {"Sysop", "BBS", "keep", dir.path() + "\\", "C:\\BBS\\"};
    zk::test::writeFile(dir / "zelkarn.cfg",
                        cfg(fields[0], fields[1], fields[2], fields[3], fields[4]));
    // Taken before the refused run and compared after it. It covers the directory and not only
    // zelkarn.cfg, so a temporary or lock file left behind would be noticed as well.
    const auto snap = zk::test::snapshot(dir.path());

    // A character code page 437 lacks: one line that names the setting, status 65, nothing
    // saved.
    const auto refused =
        zkconfig(dir.path(), {"--set", std::string(c.name) + "=" + c.lacking}, kUtf8);
    EXPECT_EQ(refused.status, 65);
    EXPECT_EQ(refused.output, "");
    // The message must be exactly one line, so that a script can log or parse it. Counting line
    // ends catches both a second line and a line without its end.
    EXPECT_EQ(std::count(refused.error.begin(), refused.error.end(), '\n'), 1) << refused.error;
    // rfind with start position 0 can match at the first character and nowhere else, which makes
    // it a test for a prefix. For the sysop case the error has to begin with "zkconfig: sysop: ".
    EXPECT_EQ(refused.error.rfind("zkconfig: " + std::string(c.name) + ": ", 0), 0u)
        << refused.error;
    EXPECT_EQ(zk::test::snapshot(dir.path()), snap);

    const auto set = zkconfig(dir.path(), {"--set", std::string(c.name) + "=" + c.given}, kUtf8);
    // ASSERT and not EXPECT: the comparisons below read the file this run saved, and after a
    // failed save they would add misleading failures to the real one.
    ASSERT_EQ(set.status, 0) << set.output << set.error;
    EXPECT_EQ(set.output + set.error, "");
    fields[c.line] = c.stored;
    EXPECT_EQ(zk::test::readFile(dir / "zelkarn.cfg"),
              cfg(fields[0], fields[1], fields[2], fields[3], fields[4]));

    // Shown as UTF-8 under a UTF-8 locale, and as the stored bytes under C.
    std::string shown[] = {"Sysop", "BBS", "", dir.path() + "\\", "C:\\BBS\\"};
    // shown has the same five slots as fields so that c.line can index both. Slot 2 is a filler:
    // the expected text below is put together from slots 0, 1, 3 and 4, as --show prints four
    // settings.
    shown[c.line] = c.shown;
    EXPECT_EQ(zkconfig(dir.path(), {"--show"}, kUtf8).output,
              "sysop=" + shown[0] + "\nbbs=" + shown[1] + "\ngame_dir=" + shown[3] +
                  "\nbbs_dir=" + shown[4] + "\n");
    // No locale is given, so this run uses C and must print the stored bytes unconverted.
    const auto bytes = zkconfig(dir.path(), {"--show"});
    EXPECT_EQ(bytes.status, 0);
    // The value is searched for between its "=" and the line end, so a cut or lengthened value
    // does not match. For sysop the text looked for is "=Ren", 0x82, a space, 0xcd, 0xea and a
    // line end.
    EXPECT_NE(bytes.output.find("=" + c.stored + "\n"), std::string::npos) << bytes.output;
}

// Each accepted value mixes ASCII with characters whose code page 437 byte differs from their
// Unicode number: é is 0x82, ═ is 0xcd, Ω is 0xea, ½ is 0xab, ÿ is 0x98 and Ñ is 0xa5. A
// conversion that merely cut code points to a byte would turn é into 0xe9 and fail. The refused
// values use €, œ and Œ, which the code page does not have.
INSTANTIATE_TEST_SUITE_P(
    Fields, SetThenShow,
    testing::Values(FieldCase{"sysop", 0, "Ren\u00e9 \u2550\u03a9", "Ren\x82 \xcd\xea",
                              "Ren\u00e9 \u2550\u03a9", "Ren\u00e9 \u20ac"},
                    FieldCase{"bbs", 1, "Caf\u00e9 \u00bd\u00ff", "Caf\x82 \xab\x98",
                              "Caf\u00e9 \u00bd\u00ff", "Caf\u00e9 \u0153"},
                    // A directory gets its trailing backslash, as in the editor.
                    FieldCase{"bbs_dir", 4, "C:\\\u00d1ODO", "C:\\\xa5ODO\\", "C:\\\u00d1ODO\\",
                              "C:\\N\u0152UD"}),
    [](const auto& info) { return std::string(info.param.name); });

// Setting game_dir saves where Q saves: into the new game directory.
TEST(SetThenShow, GameDirMovesTheSaveIntoTheNewDirectory) {
    TempDir dir;
    // The loaded file has an empty game directory, so at the start the settings file in the
    // current directory is the one in use. The move to another directory comes from the --set pair
    // alone.
    zk::test::writeFile(dir / "zelkarn.cfg", cfg("Sysop", "BBS", "keep", "", "C:\\BBS\\"));
    // The directory's name holds the byte 0x82, not the UTF-8 form of é, because --set converts
    // the path to code page 437 and the save goes to the host name with those bytes. It has to
    // exist beforehand: a save into a missing game directory ends with status 3, as the
    // MissingGameDirectory case shows.
    std::filesystem::create_directory(dir / "Caf\x82");
    const auto snap = zk::test::snapshot(dir.path());
    // Ł has no code page 437 byte, so the path is refused with 65 before anything is saved, in the
    // same way as an unsuitable name. The snapshot comparison after it covers the new directory
    // too.
    EXPECT_EQ(zkconfig(dir.path(), {"--set", "game_dir=" + dir.path() + "/\u0141"}, kUtf8).status,
              65);
    EXPECT_EQ(zk::test::snapshot(dir.path()), snap);

    const auto set =
        zkconfig(dir.path(), {"--set", "game_dir=" + dir.path() + "/Caf\u00e9"}, kUtf8);
    ASSERT_EQ(set.status, 0) << set.output << set.error;
    // Saved where Q saves: into the new game directory; the loaded file stays as it was.
    EXPECT_EQ(zk::test::readFile(dir / "zelkarn.cfg"),
              cfg("Sysop", "BBS", "keep", "", "C:\\BBS\\"));
    // The new file carries the whole settings and not just the changed one: both names, the
    // reserved text and the BBS directory come over from the loaded file. The given path ended in
    // Café and is stored with its trailing backslash added.
    EXPECT_EQ(zk::test::readFile(dir / "Caf\x82/zelkarn.cfg"),
              cfg("Sysop", "BBS", "keep", dir.path() + "/Caf\x82\\", "C:\\BBS\\"));
    // Started in the new directory, --show must find the moved file by itself and turn 0x82 back
    // into é. This closes the round trip from argument to stored byte to output.
    EXPECT_EQ(zkconfig(dir / "Caf\x82", {"--show"}, kUtf8).output,
              "sysop=Sysop\nbbs=BBS\ngame_dir=" + dir.path() + "/Caf\u00e9\\\nbbs_dir=C:\\BBS\\\n");
}

// A name from the settings file must not be able to control the terminal that prints it. ESC [2J
// would clear the screen; with ESC replaced, the remaining "[2J" is harmless text and stays
// visible.
TEST(ScriptShow, ControlBytesShowAsQuestionMarks) {
    TempDir dir;
    zk::test::writeFile(dir / "zelkarn.cfg",
                        cfg("Jo\x1b[2J", std::string("a\x00\x7f", 3) + "\x0d", "", "", ""));
    // The control bytes show as "?"; the CR after them ends the BBS name's line.
    const auto r = zkconfig(dir.path(), {"--show"}, kUtf8);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, "sysop=Jo?[2J\nbbs=a??\ngame_dir=\nbbs_dir=\n");
}

namespace {

// A script's command line, by name.
struct ScriptArgs {
    // Appears as the test's name through byName and in failure output through PrintTo, so it must
    // be unique within one instantiation and made of characters GoogleTest allows.
    const char* name;
    std::vector<std::string> args;
    // Passed on by AnAnswerThatWouldAddACommand, whose cases depend on how the arguments are
    // decoded. AMissingSettingsFile passes the arguments alone, so its runs are under C.
    std::string locale = "C";
};

void PrintTo(const ScriptArgs& c, std::ostream* os) {
    *os << c.name;
}

} // namespace

// Covers the two script modes that read the settings and cannot do without them. --set is
// deliberately not among the cases, because it may start from empty settings when there is no
// file.
class AMissingSettingsFile : public testing::TestWithParam<ScriptArgs> {};

TEST_P(AMissingSettingsFile, IsStatus2) {
    TempDir empty;
    const auto missing = zkconfig(empty.path(), GetParam().args);
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(missing.output, "");
    // The whole error text is compared, including the program's name, the file and the system's
    // message for a missing file. A script can therefore tell this from a refused value, which has
    // status 65.
    EXPECT_EQ(missing.error, "zkconfig: zelkarn.cfg: No such file or directory\n");
    // The directory must still be empty: neither x.bat nor a new zelkarn.cfg nor a lock file may
    // appear when the run ends early.
    EXPECT_TRUE(zk::test::snapshot(empty.path()).empty());
}

INSTANTIATE_TEST_SUITE_P(ScriptShow, AMissingSettingsFile,
                         testing::ValuesIn(std::vector<ScriptArgs>{{"Show", {"--show"}},
                                                                   {"Batch", {"--batch=x.bat"}}}),
                         zk::test::byName);

TEST(ScriptSet, AMissingFileStartsFromEmptySettings) {
    TempDir dir;
    // sysop is given twice to fix the order: Joe is applied first and Ann replaces it, so Ann is
    // stored. bbs_dir= is given with nothing after the sign and is still a pair to apply, while
    // game_dir is not named at all and so stays empty and gets no backslash.
    const auto r = zkconfig(dir.path(), {"--set", "sysop=Joe", "bbs_dir=", "sysop=Ann"});
    ASSERT_EQ(r.status, 0) << r.error;
    // The pairs apply in order; an empty directory becomes "\" as in the editor.
    EXPECT_EQ(zk::test::readFile(dir / "zelkarn.cfg"), cfg("Ann", "", "", "", "\\"));
}

// Two --set runs at once: the second waits for the first one's turn, from its read to its
// rename, and then applies its change to what the first saved. The first is held at its rename
// while the second starts.
TEST(ScriptSet, TwoRunsAtOnceKeepBothChanges) {
    TempDir dir;
    zk::test::writeFile(dir / "zelkarn.cfg", cfg("Old", "Old BBS", "", "", ""));
    // The first run goes to the background with its rename of zelkarn.cfg held up. By then it has
    // read the file and prepared its change, but the new content is not yet in place, which is the
    // moment when a second writer could lose it.
    zk::test::Background first(
        zk::test::kConfigPath,
        zk::test::pausedAt(dir, zk::test::Fault{"rename", 1, 0, 1, "zelkarn.cfg", 1000},
                           RunOptions{.args = {"--set", "sysop=First"}}));
    // The second run may start only once the first is known to be held. Started earlier, it could
    // finish before the first had read the file, and the test would pass without the two ever
    // overlapping.
    ASSERT_TRUE(zk::test::pauseBegins(dir));
    // This call returns when the second run has ended, so it spans the wait for the first one's
    // turn. Without that wait the second would read "Old" as the sysop name, and whichever run
    // renamed last would wipe out the other's change.
    const auto second = zkconfig(dir.path(), {"--set", "bbs=Second BBS"});
    EXPECT_EQ(second.status, 0) << second.error;
    // join is needed before the file is read: the first run's status is known only then, and its
    // cleanup has ended too, on which the check for the lock file relies.
    EXPECT_EQ(first.join().status, 0);
    EXPECT_EQ(zk::test::readFile(dir / "zelkarn.cfg"), cfg("First", "Second BBS", "", "", ""));
    // The turn's lock file goes with the turn.
    EXPECT_FALSE(zk::test::exists(dir / ".zelkarn.cfg.lock"));
}

// A zelkarn.cfg that another program changes between --set's read and its save is read again,
// and the change is applied to what is there now. Here the other program is a second --set
// that does not wait its turn (its lock file cannot be made: the name is taken by a
// directory), run while the first is held at its save's check.
TEST(ScriptSet, AFileChangedAfterTheReadIsReadAgain) {
    TempDir dir;
    zk::test::writeFile(dir / "zelkarn.cfg", cfg("Old", "Old BBS", "", "", ""));
    // Made before either run starts, so both work without a turn and nothing but the re-read can
    // save the second run's change. A directory serves because it occupies the name and cannot be
    // opened as a lock file.
    ASSERT_EQ(::mkdir((dir / ".zelkarn.cfg.lock").c_str(), 0755), 0);
    // Held at the access check of the save and not at the rename as in the test above, so that the
    // second run's complete save falls between the first one's read and its own save.
    zk::test::Background first(
        zk::test::kConfigPath,
        zk::test::pausedAt(dir, zk::test::Fault{"access", 1, 0, 1, "zelkarn.cfg", 1000},
                           RunOptions{.args = {"--set", "sysop=First"}}));
    ASSERT_TRUE(zk::test::pauseBegins(dir));
    const auto second = zkconfig(dir.path(), {"--set", "bbs=Second BBS"});
    EXPECT_EQ(second.status, 0) << second.error;
    EXPECT_EQ(first.join().status, 0);
    // Traced: the first run reads Old and Old BBS and is held; the second saves Old and Second
    // BBS; the first then finds the file changed, reads it again and applies sysop=First. Had it
    // saved what it first read, the BBS name would be Old BBS again.
    EXPECT_EQ(zk::test::readFile(dir / "zelkarn.cfg"), cfg("First", "Second BBS", "", "", ""));
}

// The editor and --set, driven with the same typed values on two copies of one game
// directory, leave the same bytes. A UTF-8 terminal stores a typed é as 0x82, so the editor
// gets the code page 437 bytes that --set converts from UTF-8.
struct SameAsEditorCase {
    // Becomes the test's name, so the cases use letters and digits only.
    const char* name;
    // These hold code page 437 bytes, the form in which the editor receives them. The sysop name
    // and both directories go to --set unchanged as well, so in a case run under UTF-8 they have
    // to be plain ASCII.
    std::string sysop, bbs, gameDir, bbsDir; // as typed into the editor
    std::string locale;                      // for --set
    // Kept apart from bbs because it is the one field whose spelling differs between the two ways
    // in: under UTF-8 it is the encoded text, and under C it is the same bytes as bbs.
    std::string bbsGiven;                    // the BBS name as given to --set
};

void PrintTo(const SameAsEditorCase& c, std::ostream* os) {
    *os << c.name;
}

class SetLikeTheEditor : public testing::TestWithParam<SameAsEditorCase> {};

TEST_P(SetLikeTheEditor, WritesTheSameBytes) {
    const SameAsEditorCase& c = GetParam();
    TempDir root;
    const std::string original = root / "original";
    // Creates original and the GAME directory inside it in one call. GAME must exist because both
    // programs save into the game directory and not beside the file they loaded.
    std::filesystem::create_directories(original + "/GAME");
    // The reserved line is 18 characters long, and neither the keys nor the --set pairs touch it,
    // so both ways must carry it over whole. The game directory is relative on purpose: an
    // absolute path would differ between the two copies and make their files differ too.
    zk::test::writeFile(original + "/zelkarn.cfg",
                        cfg("Old", "Old BBS", "RESERVED-18-CHARSx", "GAME\\", "C:\\OLD\\"));
    // Both copies are made before either program runs, and original itself is never run in, so it
    // can serve at the end as the state from before.
    copyTree(original, root / "menus");
    copyTree(original, root / "script");

    // Each line answers one prompt: c opens the editor, s, b, z and d each choose a field and are
    // followed by its value, the first q leaves the editor and the second leaves the menus, which
    // saves. Leaving out a line would shift the rest, so that a value would be taken for a
    // command.
    const std::string keys = "c\ns\n" + c.sysop + "\nb\n" + c.bbs + "\nz\n" + c.gameDir + "\nd\n" +
                             c.bbsDir + "\nq\nq\n";
    ASSERT_EQ(zkconfig(root / "menus", {}, "C", keys).status, 0);
    // The pairs go as separate arguments with no shell between, so the blanks around "  Joe Sysop
    // " reach the program and are treated by the same rules as typed ones. The four pairs set the
    // same four fields as the keys do.
    const auto r = zkconfig(root / "script",
                            {"--set", "sysop=" + c.sysop, "bbs=" + c.bbsGiven,
                             "game_dir=" + c.gameDir, "bbs_dir=" + c.bbsDir},
                            c.locale);
    ASSERT_EQ(r.status, 0) << r.error;
    // Whole trees are compared and not just zelkarn.cfg, so a file that one way leaves behind and
    // the other does not counts as a difference.
    EXPECT_EQ(zk::test::snapshot(root / "script"), zk::test::snapshot(root / "menus"));
    // Guards the comparison above: if both programs had saved nothing, the two copies would be
    // equal and the test would pass for the wrong reason.
    EXPECT_NE(zk::test::snapshot(root / "script"), zk::test::snapshot(original));
}

// CutToTheFields shows that the cut counts characters after conversion. Its BBS name has 45 B and
// 10 é, 55 characters, and is kept as 45 B and 5 é. Counted in UTF-8 it would be 65 bytes, and a
// cut at 50 bytes would fall in the middle of the third é.
INSTANTIATE_TEST_SUITE_P(
    Values, SetLikeTheEditor,
    testing::Values(SameAsEditorCase{"Utf8", "  Joe Sysop  ", "Caf\x82 \xcd", "GAME", "C:\\BBS",
                                     kUtf8, "Caf\u00e9 \u2550"},
                    SameAsEditorCase{"BytesUnderC", "Ren\x82", "The \xcd Dungeon", "GAME\\",
                                     "C:\\BBS\\", "C", "The \xcd Dungeon"},
                    // Too long for the fields: cut to 30 and 50 characters.
                    SameAsEditorCase{"CutToTheFields", std::string(40, 'S'),
                                     std::string(45, 'B') + std::string(10, '\x82'), "GAME",
                                     std::string(100, 'D'), kUtf8,
                                     std::string(45, 'B') +
                                         [] {
                                             // Built in a loop because std::string's fill
                                             // constructor repeats a single char, and é takes two
                                             // in UTF-8. The typed form beside it can use the
                                             // constructor, since 0x82 is one byte.
                                             std::string s;
                                             for (int i = 0; i < 10; ++i) s += "\u00e9";
                                             return s;
                                         }()},
                    SameAsEditorCase{"EmptyBbsDirectory", "S", "", "GAME", "", "C", ""}),
    [](const auto& info) { return std::string(info.param.name); });

namespace {

// One way for a save to fail, with everything the user and the calling script get to see of it.
struct ScriptSaveCase {
    const char* name;
    std::vector<std::string> pairs;
    // Runs after zelkarn.cfg has been written, so it can change that file's mode or its
    // surroundings. A case that needs no preparation passes an empty function, as the test calls
    // it unconditionally.
    std::function<void(const TempDir&)> prepare;
    // The same number appears with three digits in report: 3 goes with "Runtime error 003" and 5
    // with "Runtime error 005".
    int status;
    // report is the expected standard output and cause the expected standard error, each compared
    // whole. Keeping the two streams apart is part of the contract: a script can drop one and keep
    // the other.
    std::string report, cause;
};

void PrintTo(const ScriptSaveCase& c, std::ostream* os) {
    *os << c.name;
}

} // namespace

// A save that fails ends as Q's does: the report on standard output, the cause on standard
// error, the code as status, and the former file as it was.
class AFailedScriptSave : public testing::TestWithParam<ScriptSaveCase> {};

TEST_P(AFailedScriptSave, EndsWithQsCode) {
    const ScriptSaveCase& c = GetParam();
    TempDir dir;
    zk::test::writeFile(dir / "zelkarn.cfg", cfg("Old", "", "", "", ""));
    // Must come after the file is written: the read-only case takes away the write permission of
    // the very file written above.
    c.prepare(dir);
    std::vector<std::string> args{"--set"};
    args.insert(args.end(), c.pairs.begin(), c.pairs.end());
    const auto r = zkconfig(dir.path(), args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.output, c.report);
    EXPECT_EQ(r.error, c.cause);
    // The former file must be intact byte for byte, whether the save aimed at this file or, as
    // with game_dir=NOWHERE, at a different directory.
    EXPECT_EQ(zk::test::readFile(dir / "zelkarn.cfg"), cfg("Old", "", "", "", ""));
    // One entry, zelkarn.cfg, is all that may remain. A temporary file or a lock file left over
    // from the failed save would make it two.
    EXPECT_EQ(zk::test::snapshot(dir.path()).size(), 1u);
}

// The first case fails at the target: the stored directory is turned into the host path
// NOWHERE/zelkarn.cfg, which is what the cause names. The second keeps the file readable with mode
// 0444, so the settings load and it is the save that is refused.
INSTANTIATE_TEST_SUITE_P(ScriptSet, AFailedScriptSave,
                         testing::ValuesIn(std::vector<ScriptSaveCase>{
                             {"MissingGameDirectory",
                              {"game_dir=NOWHERE"},
                              [](const TempDir&) {},
                              3,
                              "Runtime error 003 at 0002:0002.\n",
                              "zkconfig: NOWHERE/zelkarn.cfg: No such file or directory\n"},
                             {"ReadOnlySettings",
                              {"sysop=New"},
                              [](const TempDir& d) { ::chmod((d / "zelkarn.cfg").c_str(), 0444); },
                              5,
                              "Runtime error 005 at 0002:0001.\n",
                              "zkconfig: zelkarn.cfg: Permission denied\n"},
                         }),
                         zk::test::byName);

// --- --batch -------------------------------------------------------------------------------

struct BatchCase {
    // Part of the test's name, and what PrintTo shows when the case fails.
    const char* name;
    // Typed under C, so characters beyond ASCII appear as code page 437 bytes. An empty string
    // stands for just pressing Enter at the prompt.
    std::string batchName, dropTyped; // as typed into M
    // Complete arguments rather than values, so that the cases can vary the form: --batch=NAME or
    // two separate words, --drop before or after --batch, or no --drop at all.
    std::vector<std::string> options; // the same answers for --batch
    std::string locale = "C";
};

void PrintTo(const BatchCase& c, std::ostream* os) {
    *os << c.name;
}

// M and --batch must write the same file from the same answers. Comparing the two with each other,
// and not with a stored text, means a change made to one way alone is caught.
class BatchLikeM : public testing::TestWithParam<BatchCase> {};

TEST_P(BatchLikeM, WritesTheSameBatchFile) {
    const BatchCase& c = GetParam();
    TempDir root;
    const std::string original = root / "original";
    std::filesystem::create_directories(original + "/C:/DOORS/GAME/sub");
    zk::test::writeFile(original + "/zelkarn.cfg",
                        cfg("Sysop", "BBS", "", "C:\\DOORS\\GAME\\", "C:\\BBS\\"));
    copyTree(original, root / "menus");
    copyTree(original, root / "script");
    // The end of input after M ends the menus without saving zelkarn.cfg.
    ASSERT_EQ(
        zkconfig(root / "menus", {}, "C", "m\n" + c.batchName + "\n" + c.dropTyped + "\n").status,
        255);
    // The menus above ran under C with raw bytes, while this run uses the case's locale. In the
    // Utf8DropFile case Ñ therefore arrives as UTF-8 and has to end up in the batch file as the
    // same 0xa5 that was typed into M.
    const auto r = zkconfig(root / "script", c.options, c.locale);
    ASSERT_EQ(r.status, 0) << r.error;
    EXPECT_EQ(r.output + r.error, "");
    EXPECT_EQ(zk::test::snapshot(root / "script"), zk::test::snapshot(root / "menus"));
    // A batch file must really have been added. Otherwise two runs that both wrote nothing would
    // satisfy the equality above; with it, one size check covers both copies.
    EXPECT_GT(zk::test::snapshot(root / "script").size(), zk::test::snapshot(original).size());
}

// The first two cases show that leaving --drop out equals giving it empty, and that an empty
// --batch still writes a file, as an empty answer does in M. TypedAsTyped keeps the blank inside
// and the one at the end of the drop file's path. In the long case 200 characters are given and
// both ways must keep the same 126.
INSTANTIATE_TEST_SUITE_P(
    Answers, BatchLikeM,
    testing::Values(
        BatchCase{"Defaults", "", "", {"--batch="}},
        BatchCase{"EmptyDropGiven", "", "", {"--batch=", "--drop="}},
        BatchCase{"NodeDropFileParameter", "door.bat", "%1", {"--batch=door.bat", "--drop=%1"}},
        BatchCase{"TypedAsTyped",
                  "node2.bat",
                  "D:\\Drop Files\\DOOR32.SYS ",
                  {"--batch", "node2.bat", "--drop", "D:\\Drop Files\\DOOR32.SYS "}},
        BatchCase{"IntoASubdirectory", "sub\\run.bat", "", {"--batch=sub\\run.bat"}},
        // M's console line keeps 126 characters of an answer.
        BatchCase{"LongDropFileCutAsTheLineCutsIt",
                  "x.bat",
                  std::string(200, 'd'),
                  {"--batch=x.bat", "--drop=" + std::string(200, 'd')}},
        BatchCase{"Utf8DropFile",
                  "x.bat",
                  "C:\\\xa5ODO\\DOOR.SYS",
                  {"--drop=C:\\\u00d1ODO\\DOOR.SYS", "--batch=x.bat"},
                  kUtf8}),
    [](const auto& info) { return std::string(info.param.name); });

// The answers go into a batch file, so a line end inside one would start a new command line there.
// Text that cannot be converted to code page 437 is refused in the same way.
class AnAnswerThatWouldAddACommand : public testing::TestWithParam<ScriptArgs> {};

TEST_P(AnAnswerThatWouldAddACommand, IsRefused) {
    TempDir dir;
    zk::test::writeFile(dir / "zelkarn.cfg", cfg("S", "B", "", "", ""));
    const auto snap = zk::test::snapshot(dir.path());
    const auto r = zkconfig(dir.path(), GetParam().args, GetParam().locale);
    EXPECT_EQ(r.status, 65);
    // The error stays one line even when the refused answer itself holds a line end, so the answer
    // cannot be echoed raw into the message.
    EXPECT_EQ(std::count(r.error.begin(), r.error.end(), '\n'), 1) << r.error;
    // x.bat must not exist afterwards, not even partly written: the answers have to be judged
    // before the file is created.
    EXPECT_EQ(zk::test::snapshot(dir.path()), snap);
}

// The ♪ case shows why the test for line ends must come after conversion: ♪ is how code page 437
// draws byte 0x0d, so harmless-looking UTF-8 would become a carriage return in the file. The bytes
// 0xff and 0xfe cannot occur in UTF-8 at all, and € has no place in the code page.
INSTANTIATE_TEST_SUITE_P(
    ScriptBatch, AnAnswerThatWouldAddACommand,
    testing::ValuesIn(std::vector<ScriptArgs>{
        {"ALineEndInTheDropFile", {"--batch=x.bat", "--drop=door.sys\r\ndel *.*"}, "C"},
        {"TheGlyphOfALineEndInTheDropFile",
         {"--batch=x.bat", "--drop=door.sys\u266adel *.*"},
         kUtf8},
        {"ACharacterNotInCodePage437", {"--batch=x\u20ac.bat"}, kUtf8},
        {"BytesThatAreNotUtf8", {"--batch=x.bat", "--drop=\xff\xfe"}, kUtf8}}),
    zk::test::byName);

// --- --check -------------------------------------------------------------------------------

// A DOSBox-style setup: drive C: under drivec/, the game in C:\DOORS\ZELKARN with its files
// (a companion in upper case, as a DOS program may have made it), the BBS in C:\BBS, and an
// emulator named dosbox on PATH.
struct GameSetup {
    // Declared first because drive, game and bin are initialised from it, and members are
    // initialised in the order of declaration. Moving it below them would build their paths from
    // an object that does not exist yet.
    TempDir root;
    std::string drive = root / "drivec";
    std::string game = root / "drivec/doors/zelkarn";
    std::string bin = root / "bin";
    std::vector<std::pair<std::string, std::string>> env; // over the setup's own
    std::vector<std::string> unset;                       // of the setup's own, not given
    // The command starts with an assignment, so the check has to step over SDL_VIDEODRIVER=dummy
    // to find the command word dosbox. The $ names are left for the shell to expand when the
    // runner is used, and the check prints them as written.
    std::string runner = "SDL_VIDEODRIVER=dummy dosbox -c \"mount c \\\"$ZK_DRIVE_C\\\"\" -c c: "
                         "-c \"cd $ZK_DOS_CWD\" -c \"$ZK_DOS_PROGRAM\" -c exit";

    // Builds a setup in which the check finds no problem; each case then spoils one thing. A
    // directory has to be made before the files in it.
    GameSetup() {
        std::filesystem::create_directories(game);
        std::filesystem::create_directories(drive + "/bbs");
        std::filesystem::create_directories(bin);
        zk::test::writeFile(game + "/zelkarn.cfg",
                            cfg("Sysop", "BBS", "", "C:\\DOORS\\ZELKARN\\", "C:\\BBS\\"));
        // Empty files are enough, because the check looks at their presence and kind. ZKEDIT.EXE
        // must be found although the report calls it zkedit.exe.
        for (const char* name : {"player.dat", "zkday.dat", "ZKEDIT.EXE", "zkreset.exe"})
            zk::test::writeFile(game + "/" + name, "");
        zk::test::writeFile(bin + "/dosbox", "#!/bin/sh\n");
        ::chmod((bin + "/dosbox").c_str(), 0755);
    }
    // Builds the environment anew at each call, so a case may change env, unset, runner or drive
    // at any time up to the check.
    std::vector<std::pair<std::string, std::string>> environment() const {
        // HOME and XDG_CONFIG_HOME point into the temporary directory so that the settings of
        // whoever runs the tests cannot leak into the result. PATH begins with the setup's bin, so
        // its dosbox is found before an installed one.
        std::vector<std::pair<std::string, std::string>> all = {
            {"ZK_DRIVE_C", drive},
            {"ZK_DOS_RUNNER", runner},
            {"PATH", bin + ":/usr/bin:/bin"},
            {"HOME", root.path()},
            {"XDG_CONFIG_HOME", root / "config"}};
        // Removal comes before the additions below, so a name listed in both unset and env ends up
        // set to the value from env.
        std::erase_if(all, [&](const auto& e) {
            return std::find(unset.begin(), unset.end(), e.first) != unset.end();
        });
        // A given name replaces the entry that is there instead of adding a second one, which
        // would leave it open which of the two counts. A name given twice in env takes the later
        // value. A new name, such as ZK_DRIVE_D, is appended.
        for (const auto& given : env) {
            auto it = std::find_if(all.begin(), all.end(),
                                   [&](const auto& e) { return e.first == given.first; });
            if (it != all.end())
                it->second = given.second;
            else
                all.push_back(given);
        }
        return all;
    }
    // in is the directory the check starts in, which matters because zelkarn.cfg is looked for
    // there. faults makes chosen system calls fail, and groups gives the run as nobody its group
    // membership.
    RunResult check(const std::string& in, bool asNobody = false,
                    std::vector<zk::test::Fault> faults = {},
                    std::vector<unsigned> groups = {}) const {
        return zk::test::run(zk::test::kConfigPath, RunOptions{.dir = in,
                                                               .faults = std::move(faults),
                                                               .env = environment(),
                                                               .asNobody = asNobody,
                                                               .groups = std::move(groups),
                                                               .args = {"--check"}});
    }
};

TEST(ScriptCheck, AGoodSetupHasOnlyOkLinesAndNamesWhereEachSettingCameFrom) {
    GameSetup s;
    // Covers the drive, bin and the place for user settings together, so the comparison at the end
    // shows that a check creates nothing anywhere in the setup.
    const auto snap = zk::test::snapshot(s.root.path());
    const auto r = s.check(s.game);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.error, "");
    const auto lines = linesOf(r.output);
    // Without this the loop below would have nothing to look at and a check that printed nothing
    // would pass.
    ASSERT_FALSE(lines.empty());
    for (const std::string& line : lines) EXPECT_EQ(line.rfind("ok: ", 0), 0u) << line;
    EXPECT_NE(r.output.find("ok: ZK_DRIVE_C=" + s.drive + " (from the environment)\n"),
              std::string::npos);
    EXPECT_NE(r.output.find("ok: ZK_DOS_RUNNER=" + s.runner + " (from the environment)\n"),
              std::string::npos);
    // The report names the file that PATH leads to and not just the word from the runner. This
    // proves both that the leading assignment was skipped and that the search took the setup's own
    // bin first.
    EXPECT_NE(r.output.find("dosbox is " + s.bin + "/dosbox"), std::string::npos) << r.output;
    // The current directory is given as the DOS path made from the host's lower-case names, unlike
    // the game directory, which is shown as zelkarn.cfg spells it.
    EXPECT_NE(r.output.find("C:\\doors\\zelkarn"), std::string::npos) << r.output;
    EXPECT_EQ(zk::test::snapshot(s.root.path()), snap);
}

// A check asks and reads; it never opens a file for writing, creates, renames or removes one.
TEST(ScriptCheck, TouchesNoFile) {
    // strace is an outside tool that need not be installed. Skipping keeps the test from failing
    // for a reason that has nothing to do with the check.
    if (!zk::test::exists("/usr/bin/strace")) GTEST_SKIP() << "needs strace";
    GameSetup s;
    // Lies in the setup's root but outside the game and drive directories. It is written by strace
    // and not by the traced program, so it does not appear among the calls that are judged.
    const std::string log = s.root / "strace.log";
    // -f follows child processes too, and -qq keeps strace's own notices out of the log, so that
    // its lines are calls. The list names the calls that open or alter files, plus faccessat, by
    // which permission is asked. strace passes on the exit status of the program it runs.
    const auto r = zk::test::run(
        "/usr/bin/strace",
        RunOptions{.dir = s.game,
                   .env = s.environment(),
                   .args = {"-f", "-qq", "-o", log, "-e",
                            "trace=open,openat,creat,mkdir,mkdirat,unlink,unlinkat,rename,renameat,"
                            "renameat2,link,linkat,symlink,symlinkat,truncate,chmod,fchmodat,"
                            "chown,fchownat,utimensat,faccessat,faccessat2",
                            zk::test::kConfigPath, "--check"}});
    ASSERT_EQ(r.status, 0) << r.output << r.error;
    const std::string calls = zk::test::readFile(log);
    bool asked = false;
    for (const std::string& call : linesOf(calls)) {
        asked = asked || call.find("faccessat") != std::string::npos;
        // Each of these flags lets an open change something: the first two allow writing, and the
        // third may create the file even when it is opened for reading.
        const bool writes = call.find("O_WRONLY") != std::string::npos ||
                            call.find("O_RDWR") != std::string::npos ||
                            call.find("O_CREAT") != std::string::npos;
        const bool opens = call.find("open") != std::string::npos;
        // Two kinds of line pass: an open without such flags, and a question by faccessat. openat
        // with O_RDONLY passes; openat with O_WRONLY fails, and so do rename, mkdir or creat,
        // which match neither kind. A call added to the trace list is therefore forbidden by
        // default.
        EXPECT_TRUE((opens && !writes) || call.find("faccessat") != std::string::npos) << call;
    }
    EXPECT_TRUE(asked) << calls; // write permission is asked, not tried
}

void setSettings(GameSetup& s, const std::string& gameDir,
                 const std::string& bbsDir = "C:\\BBS\\") {
    zk::test::writeFile(s.game + "/zelkarn.cfg", cfg("Sysop", "BBS", "", gameDir, bbsDir));
}

// The checks of a setup that is not made yet or made wrong, each output whole: "@" stands for
// the setup's directory, "%" for the settings files looked for, "&" for the user the check
// runs as, who owns the files the test makes.
struct CheckCase {
    const char* name;
    // Takes the setup by reference because a case may change its files, its environment or its
    // paths. It runs before the snapshot is taken, so its changes are not counted as the check's.
    std::function<void(GameSetup&)> setup;
    // The complete standard output with its lines in order, so an extra, missing or moved line
    // fails the case.
    std::string output;
    // The default suits a case with at least one "problem:" line. A case whose lines are all "ok:"
    // has to give 0.
    int status = 78;
    std::string in = "drivec/doors/zelkarn"; // where zkconfig is started
    // Needs the right to change user, so the case is skipped where permissionsApply is false. The
    // expected text of such a case writes nobody out, since "&" expands to the user who runs the
    // tests.
    bool asNobody = false;
    // Groups the run as nobody belongs to. They decide the advice: a member of the file's group is
    // told to make it writable for that group, while others are told to change the group as well.
    std::vector<unsigned> groups = {};
    // Also set by cases whose expected text has the name root written out and so would not hold
    // for another user.
    bool needsRoot = false; // files handed to another user
    std::vector<zk::test::Fault> faults = {};
};

void PrintTo(const CheckCase& c, std::ostream* os) {
    *os << c.name;
}

class CheckSays : public testing::TestWithParam<CheckCase> {};

// The case using it expects the advice to say "its group users", so the system the tests run on
// must call this group users.
constexpr gid_t kUsersGroup = 100;

// Kept apart from the runner's line because the line for another drive comes between the two, as
// DriveDirectoryMissing shows, and because the cases with another runner need the drive's line
// alone.
const std::string kCheckDrive = "ok: ZK_DRIVE_C=@/drivec (from the environment)\n";
const std::string kCheckRunner = "ok: ZK_DOS_RUNNER=SDL_VIDEODRIVER=dummy dosbox -c \"mount c "
                                 "\\\"$ZK_DRIVE_C\\\"\" -c c: -c \"cd $ZK_DOS_CWD\" -c "
                                 "\"$ZK_DOS_PROGRAM\" -c exit (from the environment)\n";
const std::string kCheckHead = kCheckDrive + kCheckRunner;
// The closing lines for a check started in the game directory. A case that starts elsewhere or
// changes the runner cannot use them and writes out its own.
const std::string kCheckTail = "ok: ZK_DOS_RUNNER's command dosbox is @/bin/dosbox\n"
                               "ok: the current directory is C:\\doors\\zelkarn for the DOS "
                               "programs\n";
// The three lines for readable settings and two good directories. A case where a problem comes
// between them, such as a missing name, spells the lines out instead.
const std::string kCheckDirectories =
    "ok: zelkarn.cfg is read, its lines end in CR LF\n"
    "ok: game directory C:\\DOORS\\ZELKARN\\ is @/drivec/doors/zelkarn\n"
    "ok: BBS directory C:\\BBS\\ is @/drivec/bbs\n";
// Root's zelkarn.cfg, 0644, that the check run as nobody may not write.
const std::string kNobodyMayNotWriteTheSettings =
    "problem: @/drivec/doors/zelkarn/zelkarn.cfg may not be written by nobody (Permission "
    "denied; it belongs to root), so Q ends with code 005; make it writable for a group nobody "
    "is in (chgrp nogroup @/drivec/doors/zelkarn/zelkarn.cfg; chmod g+w "
    "@/drivec/doors/zelkarn/zelkarn.cfg), or run zkconfig as root\n";
// A game directory set up right, its files there, and zelkarn.cfg one that Q may save.
const std::string kCheckGameFine =
    kCheckDirectories +
    "ok: the game directory holds player.dat, zkday.dat, zkedit.exe and zkreset.exe\n"
    "ok: zelkarn.cfg can be saved in the game directory by &\n";

// The settings moved to the BBS directory (where zkconfig then starts), and the game
// directory's zelkarn.cfg, which Q saves over, a link to `to`.
std::function<void(GameSetup&)> settingsInTheBbsAndQsTarget(std::string to) {
    // to is captured by copy because the returned function is called long after the parameter is
    // gone.
    return [to](GameSetup& s) {
        // The file has to be moved away first: symlink fails if the name is taken. A target of
        // "zelkarn.cfg" is relative to the link's own directory, so the link points to itself and
        // makes the shortest possible loop.
        std::filesystem::rename(s.game + "/zelkarn.cfg", s.drive + "/bbs/zelkarn.cfg");
        ::symlink(to.c_str(), (s.game + "/zelkarn.cfg").c_str());
    };
}

// The whole check of such a setup, with the problem of Q's target.
std::string whereQSaves(const std::string& problem) {
    // The problem stands where a good setup says that zelkarn.cfg can be saved. The ending is
    // written out because the run starts in the BBS directory, so its last line names C:\bbs.
    return kCheckHead + kCheckDirectories +
           "ok: the game directory holds player.dat, zkday.dat, zkedit.exe and zkreset.exe\n"
           "problem: " +
           problem +
           "\n"
           "ok: ZK_DOS_RUNNER's command dosbox is @/bin/dosbox\n"
           "ok: the current directory is C:\\bbs for the DOS programs\n";
}

TEST_P(CheckSays, ItsLinesWhole) {
    const CheckCase& c = GetParam();
    // Two separate needs: a run as nobody must be subject to file permissions, and the needsRoot
    // cases must be able to give files away or must see root named in the output. Where they are
    // not met the case is skipped, not failed.
    if ((c.asNobody && !zk::test::permissionsApply()) || (c.needsRoot && ::geteuid() != 0))
        GTEST_SKIP() << "needs root to hand files to another user";
    GameSetup s;
    ::chmod(s.root.path().c_str(), 0755); // the user's settings file lies below it
    c.setup(s);
    // Taken after the setup has made its changes, so the comparison at the end measures the check
    // alone.
    const auto snap = zk::test::snapshot(s.root.path());
    const auto r = s.check(s.root / c.in, c.asNobody, c.faults, c.groups);
    // The program looks for its host.conf by its own resolved path, so the expected text has to
    // follow links in kConfigPath as well. Given a null buffer, realpath allocates the result,
    // which is freed below once files has been built from it.
    char* real = ::realpath(zk::test::kConfigPath, nullptr);
    ASSERT_NE(real, nullptr);
    // The text for "%": first the host.conf that belongs to the program, then the user's under
    // XDG_CONFIG_HOME. The order and the " or " are part of the messages.
    const std::string files = zk::host::configurationDirectoryFor(real) + "/host.conf or " +
                              (s.root / "config/zelkarn/host.conf");
    std::free(real);
    // The effective user, as that is whom the permission checks concern. The returned record is
    // static storage that a later lookup may overwrite; its name is read a few lines further on,
    // with no other lookup made here in between.
    const passwd* user = ::getpwuid(::geteuid());
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(r.output, zk::test::expanded(
                            c.output, {{'@', s.root.path()}, {'%', files}, {'&', user->pw_name}}));
    EXPECT_EQ(r.status, c.status);
    // Problems are the result of a check and belong on standard output. Standard error stays empty
    // even when the status is 78.
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(zk::test::snapshot(s.root.path()), snap);
}

// The cases are filled in by position, so the values after the output are status, starting
// directory, asNobody, groups, needsRoot and faults. A case that needs a later one has to write
// out those before it, even where they equal the defaults.
INSTANTIATE_TEST_SUITE_P(
    Setups, CheckSays,
    testing::Values(
        CheckCase{"ZeroByteSettings",
                  [](GameSetup& s) { zk::test::writeFile(s.game + "/zelkarn.cfg", ""); },
                  kCheckHead +
                      "problem: zelkarn.cfg is empty (0 bytes), so no setting is set; set them "
                      "with C in the menus, or with zkconfig --set sysop=... bbs=... "
                      "game_dir=... bbs_dir=...\n" +
                      kCheckTail},
        CheckCase{"EmptySettings", [](GameSetup& s) { setSettings(s, "", ""); },
                  kCheckHead +
                      "ok: zelkarn.cfg is read, its lines end in CR LF\n"
                      "problem: the game directory is not set, so Q saves zelkarn.cfg in the "
                      "current directory and P and R look for the game's programs there; set it "
                      "with C in the menus (Z), or with zkconfig --set "
                      "game_dir=C:\\DOORS\\ZELKARN\\\n"
                      "problem: the BBS directory is not set, so the door batch file names "
                      "door.sys without a directory and ends in the root directory; set it with "
                      "C in the menus (D), or with zkconfig --set bbs_dir=C:\\BBS\\\n" +
                      kCheckTail},
        CheckCase{"NoNames",
                  [](GameSetup& s) {
                      // Both names are empty but the directories are right, so each missing name
                      // gets its own problem line and the checks of the directories still run. One
                      // fault must not hide what comes after it.
                      zk::test::writeFile(s.game + "/zelkarn.cfg",
                                          cfg("", "", "", "C:\\DOORS\\ZELKARN\\", "C:\\BBS\\"));
                  },
                  kCheckHead + "ok: zelkarn.cfg is read, its lines end in CR LF\n" +
                      "problem: the sysop name is not set; set it with C in the menus (S), or "
                      "with zkconfig --set sysop=NAME\n"
                      "problem: the BBS name is not set; set it with C in the menus (B), or with "
                      "zkconfig --set bbs=NAME\n"
                      "ok: game directory C:\\DOORS\\ZELKARN\\ is @/drivec/doors/zelkarn\n"
                      "ok: BBS directory C:\\BBS\\ is @/drivec/bbs\n"
                      "ok: the game directory holds player.dat, zkday.dat, zkedit.exe and "
                      "zkreset.exe\n"
                      "ok: zelkarn.cfg can be saved in the game directory by root\n" +
                      kCheckTail,
                  78,
                  "drivec/doors/zelkarn",
                  false,
                  {},
                  true},
        CheckCase{"ANewGameHasNoDataFilesYet",
                  [](GameSetup& s) {
                      // Both data files are missing, so the line uses the plural, "are not there
                      // yet" and "creates them"; the next case removes one and expects the
                      // singular. Unlike a missing program this is no problem, and the status
                      // stays 0.
                      std::filesystem::remove(s.game + "/player.dat");
                      std::filesystem::remove(s.game + "/zkday.dat");
                  },
                  kCheckHead + kCheckDirectories +
                      "ok: the game directory holds zkedit.exe and zkreset.exe\n"
                      "ok: player.dat and zkday.dat are not there yet; zkmaint's first night "
                      "creates them\n"
                      "ok: zelkarn.cfg can be saved in the game directory by root\n" +
                      kCheckTail,
                  0,
                  "drivec/doors/zelkarn",
                  false,
                  {},
                  true},
        CheckCase{"OneDataFileNotThereYet",
                  [](GameSetup& s) { std::filesystem::remove(s.game + "/zkday.dat"); },
                  kCheckHead + kCheckDirectories +
                      "ok: the game directory holds player.dat, zkedit.exe and zkreset.exe\n"
                      "ok: zkday.dat is not there yet; zkmaint's first night creates it\n"
                      "ok: zelkarn.cfg can be saved in the game directory by root\n" +
                      kCheckTail,
                  0,
                  "drivec/doors/zelkarn",
                  false,
                  {},
                  true},
        // Run as root in a game that belongs to another user: what P and R create would
        // belong to root.
        CheckCase{"RunAsRoot",
                  [](GameSetup& s) { ASSERT_TRUE(zk::test::giveToNobody(s.game)); },
                  kCheckHead + kCheckDirectories +
                      "ok: the game directory holds player.dat, zkday.dat, zkedit.exe and "
                      "zkreset.exe\n"
                      "ok: zelkarn.cfg can be saved in the game directory by root\n"
                      "problem: zkconfig runs as root: P and R would start the DOS programs as "
                      "root, and what they create would belong to root; run zkconfig as nobody\n" +
                      kCheckTail,
                  78,
                  "drivec/doors/zelkarn",
                  false,
                  {},
                  true},
        // zelkarn.cfg belongs to the game's user (the game directory's owner, here root): the
        // advice keeps that owner.
        CheckCase{"TheGamesFileThroughItsGroup",
                  [](GameSetup& s) {
                      // With the group set to users and mode 0644 the group may read and not
                      // write. nobody is in that group for this run, so the advice is chmod g+w
                      // alone, without the chgrp that the next case expects.
                      ASSERT_EQ(::chown((s.game + "/zelkarn.cfg").c_str(), 0, kUsersGroup), 0);
                      ::chmod((s.game + "/zelkarn.cfg").c_str(), 0644);
                  },
                  kCheckHead + kCheckDirectories +
                      "ok: the game directory holds player.dat, zkday.dat, zkedit.exe and "
                      "zkreset.exe\n"
                      "problem: @/drivec/doors/zelkarn/zelkarn.cfg may not be written by nobody "
                      "(Permission denied; it belongs to root), so Q ends with code 005; make it "
                      "writable for its group users (chmod g+w "
                      "@/drivec/doors/zelkarn/zelkarn.cfg), or run zkconfig as root\n" +
                      kCheckTail,
                  78,
                  "drivec/doors/zelkarn",
                  true,
                  {kUsersGroup}},
        CheckCase{"TheGamesFileThroughAGroupOfTheSysops",
                  [](GameSetup& s) { ::chmod((s.game + "/zelkarn.cfg").c_str(), 0644); },
                  kCheckHead + kCheckDirectories +
                      "ok: the game directory holds player.dat, zkday.dat, zkedit.exe and "
                      "zkreset.exe\n" +
                      kNobodyMayNotWriteTheSettings + kCheckTail,
                  78, "drivec/doors/zelkarn", true},
        CheckCase{"AFifoAsTheSettings",
                  [](GameSetup& s) {
                      // The name must be free before mkfifo can take it. Opening a FIFO for
                      // reading normally waits for a writer, so the check has to find out the
                      // file's kind first, or this case would hang.
                      std::filesystem::remove(s.game + "/zelkarn.cfg");
                      ::mkfifo((s.game + "/zelkarn.cfg").c_str(), 0644);
                  },
                  kCheckHead +
                      "problem: zelkarn.cfg in @/drivec/doors/zelkarn is a FIFO, not a regular "
                      "file, so zkconfig ends with code 005; remove it and write the settings "
                      "file with zkconfig --set\n" +
                      kCheckTail},
        CheckCase{"ALoopOfLinksAsTheSettings",
                  [](GameSetup& s) {
                      // The link's target is its own name, so following it fails with a loop. The
                      // check must report that and not call the file missing, since the advice
                      // differs: the link has to be removed first.
                      std::filesystem::remove(s.game + "/zelkarn.cfg");
                      ::symlink("zelkarn.cfg", (s.game + "/zelkarn.cfg").c_str());
                  },
                  kCheckHead +
                      "problem: zelkarn.cfg in @/drivec/doors/zelkarn is a loop of symbolic "
                      "links; remove them and write the settings file with zkconfig --set\n" +
                      kCheckTail},
        CheckCase{"AFifoAsADataFile",
                  [](GameSetup& s) {
                      // player.dat exists under the right name but is the wrong kind, so it drops
                      // out of the "holds" line and gets a problem of its own. It is not counted
                      // among the files that are simply not there yet.
                      std::filesystem::remove(s.game + "/player.dat");
                      ::mkfifo((s.game + "/player.dat").c_str(), 0644);
                  },
                  kCheckHead + kCheckDirectories +
                      "ok: the game directory holds zkday.dat, zkedit.exe and zkreset.exe\n"
                      "problem: player.dat in the game directory @/drivec/doors/zelkarn is a "
                      "FIFO, not a regular file; remove it, and zkmaint's first night then "
                      "creates it\n"
                      "ok: zelkarn.cfg can be saved in the game directory by root\n" +
                      kCheckTail,
                  78,
                  "drivec/doors/zelkarn",
                  false,
                  {},
                  true},
        // Started in the BBS directory; the game directory's zelkarn.cfg, which Q saves over,
        // is a device, then a loop of links.
        CheckCase{"ADeviceWhereQSaves",
                  settingsInTheBbsAndQsTarget("/dev/null"),
                  whereQSaves("/dev/null is a character device, not a regular file, so Q ends "
                              "with code 005; remove it"),
                  78,
                  "drivec/bbs",
                  false,
                  {},
                  true},
        CheckCase{"ALoopOfLinksWhereQSaves",
                  settingsInTheBbsAndQsTarget("zelkarn.cfg"),
                  whereQSaves("@/drivec/doors/zelkarn/zelkarn.cfg is a loop of symbolic links, "
                              "so Q ends with code 003; remove them"),
                  78,
                  "drivec/bbs",
                  false,
                  {},
                  true},
        // M would write over a door batch file of the game's user that the sysop may not write.
        CheckCase{"ABatchFileMMayNotWriteOver",
                  [](GameSetup& s) {
                      // The check looks for the batch file under this name without being told one.
                      // Mode 0444 is reported although the case runs as root, whom the mode alone
                      // would not stop, because M goes by the file being read-only.
                      zk::test::writeFile(s.game + "/zelkarn.bat", "old\r\n");
                      ::chmod((s.game + "/zelkarn.bat").c_str(), 0444);
                  },
                  kCheckHead + kCheckDirectories +
                      "ok: the game directory holds player.dat, zkday.dat, zkedit.exe and "
                      "zkreset.exe\n"
                      "problem: @/drivec/doors/zelkarn/zelkarn.bat is read-only, so M ends with "
                      "code 005; chmod u+w @/drivec/doors/zelkarn/zelkarn.bat\n"
                      "ok: zelkarn.cfg can be saved in the game directory by root\n" +
                      kCheckTail,
                  78,
                  "drivec/doors/zelkarn",
                  false,
                  {},
                  true},
        // A refused settings file is named as refused where a setting it held is missing.
        CheckCase{
            "ARefusedSettingsFileIsNamedWhereItsSettingIsMissing",
            [](GameSetup& s) {
                // With the variable gone from the environment, host.conf is the one place left
                // that gives C: a directory. Its value is correct, so it is the file's mode, 0664,
                // that makes the check refuse it. The refusal comes first in the output and is
                // repeated where each directory fails for want of the drive.
                s.unset.emplace_back("ZK_DRIVE_C");
                std::filesystem::create_directories(s.root / "config/zelkarn");
                zk::test::writeFile(s.root / "config/zelkarn/host.conf",
                                    "ZK_DRIVE_C=" + s.drive + "\n");
                ::chmod((s.root / "config/zelkarn/host.conf").c_str(), 0664);
            },
            "problem: @/config/zelkarn/host.conf: writable by group (chmod g-w "
            "@/config/zelkarn/host.conf)\n"
            "ok: ZK_DOS_RUNNER=SDL_VIDEODRIVER=dummy dosbox -c \"mount c "
            "\\\"$ZK_DRIVE_C\\\"\" -c c: -c \"cd $ZK_DOS_CWD\" -c \"$ZK_DOS_PROGRAM\" -c exit "
            "(from the environment)\n"
            "ok: zelkarn.cfg is read, its lines end in CR LF\n"
            "problem: game directory C:\\DOORS\\ZELKARN\\ is on drive C:, which is not "
            "mapped (no ZK_DRIVE_C in the environment, %; @/config/zelkarn/host.conf was "
            "refused); set ZK_DRIVE_C to the host directory of C: in %, or in the "
            "environment that starts zkconfig\n"
            "problem: BBS directory C:\\BBS\\ is on drive C:, which is not mapped (no "
            "ZK_DRIVE_C in the environment, %; @/config/zelkarn/host.conf was refused); set "
            "ZK_DRIVE_C to the host directory of C: in %, or in the environment that starts "
            "zkconfig\n"
            "ok: ZK_DOS_RUNNER's command dosbox is @/bin/dosbox\n"
            "problem: the current directory @/drivec/doors/zelkarn lies under no mapped "
            "drive, so ZK_DOS_CWD is empty for ZK_DOS_RUNNER; start zkconfig in the game "
            "directory on the emulator's drive\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// The lines after a sysop's real mistakes: a file left by a run under sudo, a file from an
// editor that saves UTF-8, a directory whose tail no one sees, a loop of links.
const std::string kLooksLikeUtf8 =
    "; an editor that saves UTF-8?); the game reads code page 437: set it with zkconfig --set or "
    "save it as plain text in code page 437\n";
// Stands alone so that a UTF-8 or directory problem can follow directly after it, which
// kCheckDirectories does not allow.
const std::string kSettingsRead = "ok: zelkarn.cfg is read, its lines end in CR LF\n";
// The lines of kCheckGameFine without the first one. kSettingsRead followed by this gives the same
// text, and the UTF-8 cases put their problem between the two.
const std::string kGameAndBbsFine = "ok: game directory C:\\DOORS\\ZELKARN\\ is "
                                    "@/drivec/doors/zelkarn\n"
                                    "ok: BBS directory C:\\BBS\\ is @/drivec/bbs\n"
                                    "ok: the game directory holds player.dat, zkday.dat, "
                                    "zkedit.exe and zkreset.exe\n"
                                    "ok: zelkarn.cfg can be saved in the game directory by &\n";

// A second instantiation of CheckSays with its own prefix, so these cases can be run by themselves
// with a filter and may reuse a case name found under another prefix.
INSTANTIATE_TEST_SUITE_P(
    RealMistakes, CheckSays,
    testing::Values(
        // Root's zelkarn.cfg in the game directory of the game's user, who runs the check: the
        // advice gives it back to the directory's owner and group.
        CheckCase{"RootsFileLeftByASudoRun",
                  [](GameSetup& s) {
                      // The order matters: the game goes to nobody first and the settings file
                      // then back to root. That leaves a directory and a file with different
                      // owners, from which the check works out chown nobody:nogroup.
                      ASSERT_TRUE(zk::test::giveToNobody(s.game));
                      ASSERT_EQ(::chown((s.game + "/zelkarn.cfg").c_str(), 0, 0), 0);
                      ::chmod((s.game + "/zelkarn.cfg").c_str(), 0644);
                  },
                  kCheckHead + kCheckDirectories +
                      "ok: the game directory holds player.dat, zkday.dat, zkedit.exe and "
                      "zkreset.exe\n"
                      "problem: @/drivec/doors/zelkarn/zelkarn.cfg may not be written by nobody "
                      "(Permission denied; it belongs to root), so Q ends with code 005; sudo "
                      "chown nobody:nogroup @/drivec/doors/zelkarn/zelkarn.cfg\n" +
                      kCheckTail,
                  78, "drivec/doors/zelkarn", true},
        CheckCase{"AByteOrderMark",
                  [](GameSetup& s) {
                      // The three bytes of the mark come before the sysop name and so belong to
                      // the first line. The other lines are unharmed, which is why every later
                      // check still says ok.
                      zk::test::writeFile(s.game + "/zelkarn.cfg",
                                          "\xEF\xBB\xBF" + cfg("Sysop", "BBS", "",
                                                               "C:\\DOORS\\ZELKARN\\",
                                                               "C:\\BBS\\"));
                  },
                  kCheckHead + kSettingsRead +
                      "problem: zelkarn.cfg looks like UTF-8 (a byte order mark" + kLooksLikeUtf8 +
                      kGameAndBbsFine + kCheckTail},
        CheckCase{"Utf8TextWithoutAByteOrderMark",
                  [](GameSetup& s) {
                      // The bytes 0xC3 0xA9 are é in UTF-8, while in code page 437 they are the
                      // two characters ├⌐. Without a mark at the start the check has to judge each
                      // value by itself, and its message names the one it found, the BBS name.
                      zk::test::writeFile(s.game + "/zelkarn.cfg",
                                          cfg("Sysop", "Caf\xC3\xA9 Ren\xC3\xA9", "",
                                              "C:\\DOORS\\ZELKARN\\", "C:\\BBS\\"));
                  },
                  kCheckHead + kSettingsRead +
                      "problem: zelkarn.cfg looks like UTF-8 (the BBS name reads as UTF-8 text" +
                      kLooksLikeUtf8 + kGameAndBbsFine + kCheckTail},
        // Code page 437 text that is no UTF-8 (é is 0x82) is no problem.
        CheckCase{"CodePage437Text",
                  [](GameSetup& s) {
                      // 0x82 is a continuation byte in UTF-8 and cannot stand after a plain
                      // letter, so neither name reads as UTF-8. This guards against a warning for
                      // every byte above 127.
                      zk::test::writeFile(
                          s.game + "/zelkarn.cfg",
                          cfg("Ren\x82", "Caf\x82", "", "C:\\DOORS\\ZELKARN\\", "C:\\BBS\\"));
                  },
                  kCheckHead + kSettingsRead + kGameAndBbsFine + kCheckTail, 0},
        CheckCase{"AGameDirectoryEndingInSpaces",
                  [](GameSetup& s) { setSettings(s, "C:\\DOORS\\ZELKARN\\   "); },
                  kCheckHead + kSettingsRead +
                      "problem: game directory 'C:\\DOORS\\ZELKARN\\   ' ends in 3 spaces, and no "
                      "host directory has that name; set Z to the game directory without them "
                      "(zkconfig --set game_dir=...)\n"
                      "ok: BBS directory C:\\BBS\\ is @/drivec/bbs\n" +
                      kCheckTail},
        CheckCase{"ABbsDirectoryEndingInASpace",
                  [](GameSetup& s) { setSettings(s, "C:\\DOORS\\ZELKARN\\", "C:\\BBS\\ "); },
                  kCheckHead + kSettingsRead +
                      "ok: game directory C:\\DOORS\\ZELKARN\\ is @/drivec/doors/zelkarn\n"
                      "problem: BBS directory 'C:\\BBS\\ ' ends in 1 space, and no host directory "
                      "has that name; set D to the BBS directory without them (zkconfig --set "
                      "bbs_dir=...)\n"
                      "ok: the game directory holds player.dat, zkday.dat, zkedit.exe and "
                      "zkreset.exe\n"
                      "ok: zelkarn.cfg can be saved in the game directory by &\n" +
                      kCheckTail},
        CheckCase{"ABbsDirectoryThatIsALoopOfLinks",
                  [](GameSetup& s) {
                      // The real directory has to go before a link can take its name. The link bbs
                      // points to bbs, and the check has to call it a loop and not a directory
                      // that is yet to be created.
                      std::filesystem::remove_all(s.drive + "/bbs");
                      ASSERT_EQ(::symlink("bbs", (s.drive + "/bbs").c_str()), 0);
                  },
                  kCheckHead + kSettingsRead +
                      "ok: game directory C:\\DOORS\\ZELKARN\\ is @/drivec/doors/zelkarn\n"
                      "problem: BBS directory C:\\BBS\\ is @/drivec/bbs on the host, which is a "
                      "loop of symbolic links; remove them, or set D to the BBS directory "
                      "(zkconfig --set bbs_dir=...)\n"
                      "ok: the game directory holds player.dat, zkday.dat, zkedit.exe and "
                      "zkreset.exe\n"
                      "ok: zelkarn.cfg can be saved in the game directory by &\n" +
                      kCheckTail}),
    [](const auto& info) { return std::string(info.param.name); });

// Every byte a planted zelkarn.cfg or directory name puts into a --check line is shown as the
// console shows it: control bytes as "?", under C bytes 128 to 159 as "?" (0x9B starts a
// control sequence on the Linux console), under UTF-8 code page 437 as UTF-8 in the DOS part,
// and host bytes that are no UTF-8, or a C1 control written as UTF-8, as "?" in the host part.
struct PlantedCase {
    const char* name;
    const char* locale;
    // An "@" in it is replaced by the setup's directory before the file is written, so a case can
    // give a host path that is not known until the test runs.
    std::string bbsDir;   // as zelkarn.cfg holds it
    // Given for the one case whose directory exists. The other cases leave it empty and expect the
    // line that says the directory is missing, which shows the planted bytes twice.
    std::string hostName; // a directory made under the drive, when not empty
    // Holds the DOS part and the host part of the path, and each follows its own rule for what may
    // be shown.
    std::string line;     // the BBS directory's line, whole
};
void PrintTo(const PlantedCase& c, std::ostream* os) {
    *os << c.name;
}

class PlantedBytes : public testing::TestWithParam<PlantedCase> {};

TEST_P(PlantedBytes, ReachTheCheckLinesOnlyAsShownBytes) {
    const PlantedCase& c = GetParam();
    GameSetup s;
    // Made before the check so that the name is found on the host exactly as it was planted, bytes
    // that are not UTF-8 included.
    if (!c.hostName.empty()) std::filesystem::create_directories(s.drive + "/" + c.hostName);
    setSettings(s, "C:\\DOORS\\ZELKARN\\", zk::test::expanded(c.bbsDir, {{'@', s.root.path()}}));
    // Calls run directly because GameSetup::check has no parameter for the locale, on which the
    // shown bytes depend.
    const auto r = zk::test::run(
        zk::test::kConfigPath,
        RunOptions{.dir = s.game, .env = s.environment(), .args = {"--check"}, .locale = c.locale});
    std::string line;
    // Picks the line that speaks of the BBS directory. If there is none, line stays empty and the
    // comparison below fails and prints the whole output.
    for (const std::string& l : linesOf(r.output))
        if (l.find("BBS directory") != std::string::npos) line = l;
    EXPECT_EQ(line, zk::test::expanded(c.line, {{'@', s.root.path()}})) << r.output;
    for (const char ch : r.output) {
        // char may be signed, and a byte such as 0x9B would then be negative and fail the
        // comparison with 32 for the wrong reason.
        const auto b = static_cast<unsigned char>(ch);
        // Looks at the whole output and not just the one line, so a planted byte that slips into
        // another message is found too. The line end is the one control byte allowed.
        EXPECT_TRUE(b == '\n' || (b >= 32 && b != 127)) << "byte " << int{b} << ": " << r.output;
        // Bytes 128 to 159 are control codes on an 8-bit terminal and so are barred under C. Under
        // UTF-8 they are ordinary parts of longer sequences, such as the 0x94 in ┬. The locale is
        // made a std::string so that the text is compared and not two pointers.
        EXPECT_FALSE(std::string(c.locale) == "C" && b >= 128 && b < 160) << r.output;
    }
}

// The literals are split because a \x escape takes all the hex digits that follow, so "\x9B2J"
// would read the 2 as well. In the last case the DOS part shows each byte by code page 437: 0xC2
// is ┬, 0x9B is ¢, 0xFF a no-break space, 0xC3 ├ and 0xA9 ⌐. The host part reads UTF-8: 0xC2 0x9B
// is one control character and gives "?", 0xFF gives another, and 0xC3 0xA9 stays é.
INSTANTIATE_TEST_SUITE_P(
    ScriptCheck, PlantedBytes,
    testing::Values(
        PlantedCase{"CsiAndEscapeUnderC", "C",
                    "C:\\B\x9B"
                    "2J\x1B[31mBS\\",
                    "",
                    "problem: BBS directory C:\\B?2J?[31mBS\\ is @/drivec/B?2J?[31mBS on the "
                    "host, which is no directory; create it, or set D to the BBS directory "
                    "(zkconfig --set bbs_dir=...)"},
        PlantedCase{"CodePage437UnderC", "C",
                    "C:\\B\x82\xFF"
                    "BS\\",
                    "",
                    "problem: BBS directory C:\\B?\xFF"
                    "BS\\ is @/drivec/B?\xFF"
                    "BS on the "
                    "host, which is no directory; create it, or set D to the BBS directory "
                    "(zkconfig --set bbs_dir=...)"},
        PlantedCase{"CsiAndEscapeUnderUtf8", "C.UTF-8",
                    "C:\\B\x9B\x1B"
                    "BS\\",
                    "",
                    "problem: BBS directory C:\\B\xC2\xA2?BS\\ is @/drivec/B??BS on the host, "
                    "which is no directory; create it, or set D to the BBS directory (zkconfig "
                    "--set bbs_dir=...)"},
        PlantedCase{
            "AHostNameThatIsNoUtf8AndAC1ControlInUtf8", "C.UTF-8",
            "@/drivec/x\xC2\x9B\xFFy\xC3\xA9/", "x\xC2\x9B\xFFy\xC3\xA9",
            "ok: BBS directory @/drivec/x\xE2\x94\xAC\xC2\xA2\xC2\xA0y\xE2\x94\x9C\xE2\x8C\x90/ "
            "is @/drivec/x??y\xC3\xA9/"}),
    zk::test::byName);

// The problems of a setup made wrong, and the lines that say what is fine beside them.
INSTANTIATE_TEST_SUITE_P(
    Problems, CheckSays,
    testing::Values(
        CheckCase{
            "GameDriveNotMapped", [](GameSetup& s) { s.unset.emplace_back("ZK_DRIVE_C"); },
            "ok: ZK_DOS_RUNNER=SDL_VIDEODRIVER=dummy dosbox -c \"mount c \\\"$ZK_DRIVE_C\\\"\" -c "
            "c: -c \"cd $ZK_DOS_CWD\" -c \"$ZK_DOS_PROGRAM\" -c exit (from the environment)\n"
            "ok: zelkarn.cfg is read, its lines end in CR LF\n"
            "problem: game directory C:\\DOORS\\ZELKARN\\ is on drive C:, which is not mapped (no "
            "ZK_DRIVE_C in the environment, %); set ZK_DRIVE_C to the host directory of C: in %, "
            "or in the environment that starts zkconfig\n"
            "problem: BBS directory C:\\BBS\\ is on drive C:, which is not mapped (no ZK_DRIVE_C "
            "in the environment, %); set ZK_DRIVE_C to the host directory of C: in %, or in the "
            "environment that starts zkconfig\n"
            "ok: ZK_DOS_RUNNER's command dosbox is @/bin/dosbox\n"
            "problem: the current directory @/drivec/doors/zelkarn lies under no mapped drive, so "
            "ZK_DOS_CWD is empty for ZK_DOS_RUNNER; start zkconfig in the game directory on the "
            "emulator's drive\n"},
        CheckCase{
            "BbsDriveNotMapped",
            [](GameSetup& s) { setSettings(s, "C:\\DOORS\\ZELKARN\\", "D:\\BBS\\"); },
            kCheckHead +
                "ok: zelkarn.cfg is read, its lines end in CR LF\n"
                "ok: game directory C:\\DOORS\\ZELKARN\\ is @/drivec/doors/zelkarn\n"
                "problem: BBS directory D:\\BBS\\ is on drive D:, which is not mapped (no "
                "ZK_DRIVE_D in the environment, %); set ZK_DRIVE_D to the host directory of D: in "
                "%, or in the environment that starts zkconfig\n"
                "ok: the game directory holds player.dat, zkday.dat, zkedit.exe and zkreset.exe\n"
                "ok: zelkarn.cfg can be saved in the game directory by &\n" +
                kCheckTail},
        CheckCase{
            "LongDirectoryName",
            [](GameSetup& s) {
                // The directory is renamed with its files in it, so everything but the name
                // remains right. zelkarn-game has 12 characters where a DOS name has at most 8
                // before the dot, and it is reported twice: as the game directory and as the
                // current one.
                std::filesystem::rename(s.game, s.drive + "/doors/zelkarn-game");
                // Has to be set before setSettings, which writes below s.game. The check itself
                // starts from the case's own starting directory, which therefore names
                // zelkarn-game as well.
                s.game = s.drive + "/doors/zelkarn-game";
                setSettings(s, "C:\\DOORS\\ZELKARN-GAME\\");
            },
            kCheckHead +
                "ok: zelkarn.cfg is read, its lines end in CR LF\n"
                "ok: game directory C:\\DOORS\\ZELKARN-GAME\\ is @/drivec/doors/zelkarn-game\n"
                "problem: game directory C:\\DOORS\\ZELKARN-GAME\\: DOS programs see zelkarn-game "
                "only as a short alias (such as ZELKAR~1); rename zelkarn-game to an 8.3 name\n"
                "ok: BBS directory C:\\BBS\\ is @/drivec/bbs\n"
                "ok: the game directory holds player.dat, zkday.dat, zkedit.exe and zkreset.exe\n"
                "ok: zelkarn.cfg can be saved in the game directory by &\n"
                "ok: ZK_DOS_RUNNER's command dosbox is @/bin/dosbox\n"
                "problem: the current directory C:\\doors\\zelkarn-game (ZK_DOS_CWD): DOS programs "
                "see zelkarn-game only as a short alias (such as ZELKAR~1); rename zelkarn-game to "
                "an 8.3 name\n",
            78, "drivec/doors/zelkarn-game"},
        CheckCase{
            "LfOnlySettings",
            [](GameSetup& s) {
                // Written out by hand because cfg makes the line ends the game expects. With LF
                // alone the whole text counts as the first line, so the sysop name is not reported
                // as missing, while the BBS name and both directories are.
                zk::test::writeFile(s.game + "/zelkarn.cfg",
                                    "Sysop\nBBS\n\nC:\\DOORS\\ZELKARN\\\nC:\\BBS\\\n");
            },
            kCheckHead +
                "problem: zelkarn.cfg: lines end in LF only, so the whole file reads as one line; "
                "convert it to CR LF line ends (unix2dos zelkarn.cfg) or write it with zkconfig "
                "--set\n"
                "problem: the BBS name is not set; set it with C in the menus (B), or with "
                "zkconfig --set bbs=NAME\n"
                "problem: the game directory is not set, so Q saves zelkarn.cfg in the current "
                "directory and P and R look for the game's programs there; set it with C in the "
                "menus (Z), or with zkconfig --set game_dir=C:\\DOORS\\ZELKARN\\\n"
                "problem: the BBS directory is not set, so the door batch file names door.sys "
                "without a directory and ends in the root directory; set it with C in the menus "
                "(D), or with zkconfig --set bbs_dir=C:\\BBS\\\n" +
                kCheckTail},
        CheckCase{"NoSettingsFile",
                  [](GameSetup& s) { std::filesystem::remove(s.game + "/zelkarn.cfg"); },
                  kCheckHead +
                      "problem: zelkarn.cfg: not found in @/drivec/doors/zelkarn; start zkconfig "
                      "in the game directory, or write it with zkconfig --set\n" +
                      kCheckTail},
        CheckCase{"MissingCompanion",
                  [](GameSetup& s) { std::filesystem::remove(s.game + "/zkreset.exe"); },
                  kCheckHead + kCheckDirectories +
                      "ok: the game directory holds player.dat, zkday.dat and zkedit.exe\n"
                      "problem: zkreset.exe is not in the game directory @/drivec/doors/zelkarn; "
                      "install the game there, or set Z to the directory that holds it\n"
                      "ok: zelkarn.cfg can be saved in the game directory by &\n" +
                      kCheckTail},
        CheckCase{"MissingGameDirectory",
                  [](GameSetup& s) { setSettings(s, "C:\\DOORS\\NOWHERE\\"); },
                  kCheckHead +
                      "ok: zelkarn.cfg is read, its lines end in CR LF\n"
                      "problem: game directory C:\\DOORS\\NOWHERE\\ is @/drivec/doors/NOWHERE on "
                      "the host, which is no directory; create it, or set Z to the game directory "
                      "(zkconfig --set game_dir=...)\n"
                      "ok: BBS directory C:\\BBS\\ is @/drivec/bbs\n" +
                      kCheckTail},
        CheckCase{
            "RootGameDirectoryWithoutADriveMap",
            [](GameSetup& s) {
                // Without the mapping the current directory lies on no drive, and "\" then stands
                // for the host's root.
                s.unset.emplace_back("ZK_DRIVE_C");
                // The same value is judged differently in the two fields: the host's root is a
                // problem as game directory, but is accepted as BBS directory and shown as "/".
                setSettings(s, "\\", "\\");
            },
            "ok: ZK_DOS_RUNNER=SDL_VIDEODRIVER=dummy dosbox -c \"mount c \\\"$ZK_DRIVE_C\\\"\" -c "
            "c: -c \"cd $ZK_DOS_CWD\" -c \"$ZK_DOS_PROGRAM\" -c exit (from the environment)\n"
            "ok: zelkarn.cfg is read, its lines end in CR LF\n"
            "problem: game directory \\ is the host's root directory; set Z to the game's DOS "
            "directory (C:\\DOORS\\ZELKARN\\) with its drive mapped, or to its host directory\n"
            "ok: BBS directory \\ is /\n"
            "ok: ZK_DOS_RUNNER's command dosbox is @/bin/dosbox\n"
            "problem: the current directory @/drivec/doors/zelkarn lies under no mapped drive, so "
            "ZK_DOS_CWD is empty for ZK_DOS_RUNNER; start zkconfig in the game directory on the "
            "emulator's drive\n"},
        CheckCase{
            "ReadOnlySettings",
            [](GameSetup& s) { ::chmod((s.game + "/zelkarn.cfg").c_str(), 0444); },
            kCheckHead + kCheckDirectories +
                "ok: the game directory holds player.dat, zkday.dat, zkedit.exe and zkreset.exe\n"
                "problem: @/drivec/doors/zelkarn/zelkarn.cfg is read-only, so Q ends with code "
                "005; chmod u+w @/drivec/doors/zelkarn/zelkarn.cfg\n" +
                kCheckTail},
        CheckCase{"SettingsLeftToRootBySudo",
                  [](GameSetup& s) {
                      ::chmod(s.game.c_str(), 0777);
                      ::chmod((s.game + "/zelkarn.cfg").c_str(), 0644);
                  },
                  kCheckHead + kCheckDirectories +
                      "ok: the game directory holds player.dat, zkday.dat, zkedit.exe and "
                      "zkreset.exe\n" +
                      kNobodyMayNotWriteTheSettings + kCheckTail,
                  78, "drivec/doors/zelkarn", true},
        // A read-only mount: Q's check ends with 150, and the line says so.
        CheckCase{
            "SettingsOnAReadOnlyFileSystem",
            [](GameSetup&) {},
            kCheckHead + kCheckDirectories +
                "ok: the game directory holds player.dat, zkday.dat, zkedit.exe and zkreset.exe\n"
                "problem: @/drivec/doors/zelkarn/zelkarn.cfg may not be written by & (Read-only "
                "file system; it belongs to &), so Q ends with code 150; mount it writable\n" +
                kCheckTail,
            78,
            "drivec/doors/zelkarn",
            false,
            {},
            false,
            {zk::test::Fault{"access", 1, EROFS, 1, "zelkarn.cfg"}}},
        // Started in the BBS directory, whose zelkarn.cfg names a game directory that has none.
        CheckCase{
            "DirectoryTakesNoNewFile",
            [](GameSetup& s) {
                // The file moves to where zkconfig starts, so the settings are read but the game
                // directory has none. Q would have to create one there, and nobody has no write
                // permission on that directory. This tests the directory's permission, where the
                // cases above test the file's.
                std::filesystem::rename(s.game + "/zelkarn.cfg", s.drive + "/bbs/zelkarn.cfg");
            },
            kCheckHead + kCheckDirectories +
                "ok: the game directory holds player.dat, zkday.dat, zkedit.exe and zkreset.exe\n"
                "problem: the game directory @/drivec/doors/zelkarn takes no new file from nobody "
                "(Permission denied), so Q cannot save zelkarn.cfg; give nobody write permission "
                "on it\n"
                "ok: ZK_DOS_RUNNER's command dosbox is @/bin/dosbox\n"
                "ok: the current directory is C:\\bbs for the DOS programs\n",
            78, "drivec/bbs", true},
        // Not a problem: Q saves in place where the file may be written.
        CheckCase{
            "SavedInPlace", [](GameSetup& s) { ::chmod((s.game + "/zelkarn.cfg").c_str(), 0666); },
            kCheckHead + kCheckDirectories +
                "ok: the game directory holds player.dat, zkday.dat, zkedit.exe and zkreset.exe\n"
                "ok: zelkarn.cfg can be saved in place by nobody (the game directory "
                "@/drivec/doors/zelkarn takes no new file)\n" +
                kCheckTail,
            0, "drivec/doors/zelkarn", true},
        CheckCase{
            "RunnerNotInstalled",
            [](GameSetup& s) { s.env.emplace_back("ZK_DOS_RUNNER", "dosemu -E \"$X\""); },
            kCheckDrive + "ok: ZK_DOS_RUNNER=dosemu -E \"$X\" (from the environment)\n" +
                kCheckGameFine +
                "problem: ZK_DOS_RUNNER's command dosemu is not found on PATH "
                "(@/bin:/usr/bin:/bin); install it, or write its full path in ZK_DOS_RUNNER\n"},
        CheckCase{"RunnerNotExecutable",
                  [](GameSetup& s) {
                      // Left without the executable bit, so the path exists but cannot be run. The
                      // message differs from that of a command not found on PATH.
                      zk::test::writeFile(s.root / "emu", "#!/bin/sh\n");
                      // Two assignments come before the command, one of them with an empty value.
                      // Both must be skipped, or the check would take "B=" for the command.
                      s.env.emplace_back("ZK_DOS_RUNNER", "A=1 B= " + (s.root / "emu") + " -c x");
                  },
                  kCheckDrive + "ok: ZK_DOS_RUNNER=A=1 B= @/emu -c x (from the environment)\n" +
                      kCheckGameFine +
                      "problem: ZK_DOS_RUNNER's command @/emu is no executable file; install the "
                      "emulator there, or correct the path\n"},
        CheckCase{
            "NoRunner", [](GameSetup& s) { s.env.emplace_back("ZK_DOS_RUNNER", ""); },
            kCheckDrive + kCheckGameFine +
                "problem: ZK_DOS_RUNNER is not set (no ZK_DOS_RUNNER in the environment, %), so P "
                "and R show Dos error #11; set ZK_DOS_RUNNER to the command line that runs a DOS "
                "program in the emulator in %, or in the environment that starts zkconfig\n"},
        CheckCase{"RunnerCopiedWithItsQuotes",
                  [](GameSetup& s) { s.env.emplace_back("ZK_DOS_RUNNER", "'dosbox -c exit'"); },
                  kCheckDrive + "ok: ZK_DOS_RUNNER='dosbox -c exit' (from the environment)\n" +
                      kCheckGameFine +
                      "problem: ZK_DOS_RUNNER is one quoted word, which the shell runs as a "
                      "command of that whole name; write it without the outer quotes\n"},
        CheckCase{"RelativeDrive", [](GameSetup& s) { s.env.emplace_back("ZK_DRIVE_D", "doors"); },
                  "problem: ZK_DRIVE_D: \"doors\" is not an absolute host directory (from the "
                  "environment); set ZK_DRIVE_D to an absolute host directory in %, or in the "
                  "environment that starts zkconfig\n" +
                      kCheckHead + kCheckGameFine + kCheckTail},
        CheckCase{
            "DriveDirectoryMissing",
            [](GameSetup& s) { s.env.emplace_back("ZK_DRIVE_D", s.root / "drived"); },
            kCheckDrive +
                "problem: ZK_DRIVE_D=@/drived (from the environment): no such directory; create "
                "it, or set ZK_DRIVE_D to the host directory of drive D: in %, or in the "
                "environment that starts zkconfig\n" +
                kCheckRunner + kCheckGameFine + kCheckTail},
        CheckCase{"StartedOutsideTheDrive", [](GameSetup&) {},
                  kCheckHead + "problem: zelkarn.cfg: not found in @/bin; start zkconfig in the "
                               "game directory, or write it with zkconfig --set\n"
                               "ok: ZK_DOS_RUNNER's command dosbox is @/bin/dosbox\n"
                               "problem: the current directory @/bin lies under no mapped drive, "
                               "so ZK_DOS_CWD is empty for ZK_DOS_RUNNER; start zkconfig in the "
                               "game directory on the emulator's drive\n",
                  78, "bin"},
        // Not problems: a command word the check cannot read, a path that is executable.
        CheckCase{
            "RunnerWithAVariableIsNotChecked",
            [](GameSetup& s) { s.env.emplace_back("ZK_DOS_RUNNER", "\"$HOME/emu\" -c x"); },
            kCheckDrive + "ok: ZK_DOS_RUNNER=\"$HOME/emu\" -c x (from the environment)\n" +
                kCheckGameFine +
                "ok: ZK_DOS_RUNNER's command \"$HOME/emu\" not checked (it has quotes or $)\n",
            0},
        CheckCase{
            "RunnerByItsPath",
            [](GameSetup& s) {
                // The command word has a slash in it, so it is tested as a path and not looked up
                // on PATH, and the ok line has its own wording. The quoted $ in a later argument
                // does not matter, since only the command word has to be readable; in the case
                // above the word itself has quotes.
                s.env.emplace_back("ZK_DOS_RUNNER", s.bin + "/dosbox -c \"$ZK_DOS_PROGRAM\"");
            },
            kCheckDrive +
                "ok: ZK_DOS_RUNNER=@/bin/dosbox -c \"$ZK_DOS_PROGRAM\" (from the environment)\n" +
                kCheckGameFine + "ok: ZK_DOS_RUNNER's command @/bin/dosbox is an executable file\n",
            0}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
