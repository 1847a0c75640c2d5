// The command-line reader on its own (options in order with their values, optional values,
// operands, where the reading ends), and the exact usage lines of both programs.
#include "host/command_line.h"
#include "tests/support.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using zk::host::CommandLine;
using zk::host::CommandSyntax;
using zk::host::Option;
using zk::host::OptionSpec;
using zk::host::OptionValue;
using Action = CommandLine::Action;
using Complaint = CommandLine::Complaint;

// A program of the coming kind: values required, optional and none, and operands.
constexpr OptionSpec kSpecs[] = {
    {"directory", 'C', OptionValue::Required}, {"keep", '\0', OptionValue::Required},
    {"restore", '\0', OptionValue::Optional},  {"summary", '\0', OptionValue::None},
    {"set", '\0', OptionValue::None},          {"tag", 'T', OptionValue::Optional},
    {"wait", '\0', OptionValue::Required},
};
// The three syntaxes share one option table, so cases that differ in syntax differ just in how
// operands are treated. Here a word that is neither an option nor an option's value is collected,
// wherever it stands among the options.
const CommandSyntax kWithOperands{kSpecs, true};
// Here a first operand ends the reading with UnexpectedOperand, and a double dash does not help:
// "-- --help" complains about "--help". A double dash with nothing after it is accepted.
const CommandSyntax kWithoutOperands{kSpecs, false};
// The third member names the option that must come before the first operand. "--set a=1 --summary
// b=2" yields both operands, though another option stands between them; "a=1 --set b=2" stops at
// "a=1", since the reader does not look ahead for --set.
const CommandSyntax kOperandsAfterSet{kSpecs, true, "set"};
// For ParseCase::operands, beside false (none) and true (anywhere).
constexpr int kAfterSet = 2;

// One command line and the whole reading expected of it. The last three members have defaults, so
// a case without a complaint ends after its operands. The initialisers are positional: a member
// added in the middle shifts the meaning of the values after it in the table below.
struct ParseCase {
    const char* name;
    // An int rather than a bool, so that the third syntax fits beside false (0) and true (1).
    int operands; // the syntax takes operands: false, true or kAfterSet
    std::vector<std::string> args;
    // Wrong goes with a complaint. Help and Version are expected just when the rest of the line
    // reads without one: "--help --bogus" is Wrong, while "-C a --help --summary" is Help with
    // both options still listed.
    Action action;
    // In the order given and under the long name, whichever spelling was used: "-Cb" is expected
    // as directory with value "b". Help and version do not appear here, they show in the action.
    // When the line is wrong, the options read before the fault are still expected, and the one at
    // fault is not.
    std::vector<Option> options;
    // Those accepted before the reading ended; an operand that is complained about goes into
    // atFault and not in here.
    std::vector<std::string> operandsRead;
    Complaint complaint = Complaint::None;
    // The word at fault as typed, with one difference between complaints. An unknown option keeps
    // its whole word, as in "--dir=x" or "-hV". A repeated option is cut down to its spelling
    // without the value: "--directory=a -Cb" gives "-C", and "-C a --directory=b" gives
    // "--directory".
    std::string atFault = {};
    // The long name of the option concerned, for RepeatedOption and MissingValue; it stays empty
    // for UnknownOption and UnexpectedOperand, where no known option is behind the complaint. A
    // view is enough because the cases fill it from string literals, which last as long as the
    // program.
    std::string_view option = {};
};

// Without this GoogleTest would print the parameter's raw bytes in a failure. It has to be in the
// namespace of ParseCase to be found.
void PrintTo(const ParseCase& c, std::ostream* os) {
    *os << c.name;
}

// An option given without a value, which differs from one given an empty value: "--restore"
// expects this, "--restore=" expects "". A comparison that treated the two alike would hide a lost
// equals sign.
const std::optional<std::string> none = std::nullopt;

// Carries no state of its own; each row of the table becomes one test with that row as its
// parameter.
class ParseCommandLine : public testing::TestWithParam<ParseCase> {};

// Calls the reader directly, with no process and no directory, so the values here are plain text:
// "-C a" does not need a directory "a" to exist.
TEST_P(ParseCommandLine, ReadsLeftToRight) {
    const ParseCase& c = GetParam();
    // The views point into the strings of the parameter, which GoogleTest keeps for the whole
    // test. Building them from a temporary copy of the arguments would leave them dangling.
    const std::vector<std::string_view> args(c.args.begin(), c.args.end());
    // The comparison with kAfterSet must come first: its value 2 also counts as true, so with the
    // order turned round those cases would get the syntax that takes operands anywhere.
    const CommandSyntax& syntax = c.operands == kAfterSet ? kOperandsAfterSet
                                  : c.operands            ? kWithOperands
                                                          : kWithoutOperands;
    const CommandLine line = zk::host::parseCommandLine(syntax, args);
    // Expectations and not assertions, so one run shows each part of a reading that went wrong.
    EXPECT_EQ(line.action, c.action);
    EXPECT_EQ(line.options, c.options);
    EXPECT_EQ(line.operands, c.operandsRead);
    EXPECT_EQ(line.complaint, c.complaint);
    // The singular member is the word complained about, not one of the operands compared above.
    EXPECT_EQ(line.operand, c.atFault);
    EXPECT_EQ(line.option, c.option);
}

// Three reading rules carry much of the table. A required value takes the next word whatever it
// looks like: "-C -h" is the directory "-h", not help. An optional value counts only inside the
// same word, so "--restore 2" leaves "2" as an operand while "--restore=2" does not. The first
// double dash is dropped and ends the options; a second one is an operand like the rest.
// GoogleTest uses the case name as the end of the test's name, so it must be unique here and made
// of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseCommandLine,
    testing::Values(
        ParseCase{"Nothing", false, {}, Action::Run, {}, {}},
        ParseCase{"OptionsInOrderWithValues",
                  false,
                  {"--keep=7", "-C", "a", "--summary"},
                  Action::Run,
                  {{"keep", "7"}, {"directory", "a"}, {"summary", none}},
                  {}},
        ParseCase{"EachSpellingOfAValue",
                  false,
                  {"-Cb", "--keep", "c", "--restore=d"},
                  Action::Run,
                  {{"directory", "b"}, {"keep", "c"}, {"restore", "d"}},
                  {}},
        ParseCase{"ARepeatedOption",
                  false,
                  {"--summary", "--summary"},
                  Action::Wrong,
                  {{"summary", none}},
                  {},
                  Complaint::RepeatedOption,
                  "--summary",
                  "summary"},
        ParseCase{"ARepeatedValueInTheOtherSpelling",
                  false,
                  {"--keep=3", "--keep", "4"},
                  Action::Wrong,
                  {{"keep", "3"}},
                  {},
                  Complaint::RepeatedOption,
                  "--keep",
                  "keep"},
        ParseCase{"ARepeatedLetterAndItsLongName",
                  false,
                  {"-C", "a", "--directory=b"},
                  Action::Wrong,
                  {{"directory", "a"}},
                  {},
                  Complaint::RepeatedOption,
                  "--directory",
                  "directory"},
        ParseCase{"ARepeatedLetterWithItsValueAttached",
                  false,
                  {"--directory=a", "-Cb"},
                  Action::Wrong,
                  {{"directory", "a"}},
                  {},
                  Complaint::RepeatedOption,
                  "-C",
                  "directory"},
        ParseCase{"ARepeatedOptionalValue",
                  false,
                  {"--restore", "--restore=2"},
                  Action::Wrong,
                  {{"restore", none}},
                  {},
                  Complaint::RepeatedOption,
                  "--restore",
                  "restore"},
        ParseCase{"HelpGivenTwice",
                  false,
                  {"-h", "--help"},
                  Action::Wrong,
                  {},
                  {},
                  Complaint::RepeatedOption,
                  "--help",
                  "help"},
        ParseCase{"EmptyValues",
                  false,
                  {"--keep=", "-C", "", "--restore="},
                  Action::Run,
                  {{"keep", ""}, {"directory", ""}, {"restore", ""}},
                  {}},
        ParseCase{"ARequiredValueIsTakenAsItStands",
                  false,
                  {"-C", "-h", "--keep", "--", "--wait", "--bogus"},
                  Action::Run,
                  {{"directory", "-h"}, {"keep", "--"}, {"wait", "--bogus"}},
                  {}},
        ParseCase{
            "AValueMayHoldAnEqualsSign", false, {"--keep=a=b"}, Action::Run, {{"keep", "a=b"}}, {}},
        ParseCase{"OptionalValueGivenOrNot",
                  true,
                  {"--restore", "2", "-Tx"},
                  Action::Run,
                  {{"restore", none}, {"tag", "x"}},
                  {"2"}},
        ParseCase{"OptionalValueOfALetterLeftOut",
                  false,
                  {"-T", "--restore=3"},
                  Action::Run,
                  {{"tag", none}, {"restore", "3"}},
                  {}},
        ParseCase{"OperandsOnceTheirOptionIsGiven",
                  kAfterSet,
                  {"-C", "d", "--set", "a=1", "--summary", "b=2"},
                  Action::Run,
                  {{"directory", "d"}, {"set", none}, {"summary", none}},
                  {"a=1", "b=2"}},
        ParseCase{"AnOperandBeforeItsOptionIsUnexpected",
                  kAfterSet,
                  {"a=1", "--set", "b=2"},
                  Action::Wrong,
                  {},
                  {},
                  Complaint::UnexpectedOperand,
                  "a=1"},
        ParseCase{"OperandsInOrderBetweenOptions",
                  true,
                  {"--set", "sysop=Ann", "--summary", "bbs=The Keep"},
                  Action::Run,
                  {{"set", none}, {"summary", none}},
                  {"sysop=Ann", "bbs=The Keep"}},
        ParseCase{"AfterTheDoubleDashAllAreOperands",
                  true,
                  {"--summary", "--", "--keep=1", "-h", "--", "", "--summary", "--bogus"},
                  Action::Run,
                  {{"summary", none}},
                  {"--keep=1", "-h", "--", "", "--summary", "--bogus"}},
        ParseCase{"HelpBeforeTheDoubleDashIsHelp",
                  true,
                  {"--help", "--", "--bogus", "--help"},
                  Action::Help,
                  {},
                  {"--bogus", "--help"}},
        ParseCase{"ADoubleDashAtTheEndIsNothing",
                  false,
                  {"--summary", "--"},
                  Action::Run,
                  {{"summary", none}},
                  {}},
        ParseCase{"HelpOnceTheRestIsRead",
                  false,
                  {"-C", "a", "--help", "--summary"},
                  Action::Help,
                  {{"directory", "a"}, {"summary", none}},
                  {}},
        ParseCase{"AnUnknownOptionAfterHelp",
                  false,
                  {"--help", "--bogus"},
                  Action::Wrong,
                  {},
                  {},
                  Complaint::UnknownOption,
                  "--bogus"},
        ParseCase{"AStrayOperandAfterHelp",
                  false,
                  {"-C", "a", "--help", "extra"},
                  Action::Wrong,
                  {{"directory", "a"}},
                  {},
                  Complaint::UnexpectedOperand,
                  "extra"},
        ParseCase{"ARepeatedOptionAfterHelp",
                  false,
                  {"--summary", "-h", "--summary"},
                  Action::Wrong,
                  {{"summary", none}},
                  {},
                  Complaint::RepeatedOption,
                  "--summary",
                  "summary"},
        ParseCase{"TheFirstOfHelpAndVersionDecides", false, {"-h", "-V"}, Action::Help, {}, {}},
        ParseCase{"VersionFirst", false, {"--version", "-h"}, Action::Version, {}, {}},
        ParseCase{"AnUnknownOptionAfterVersion",
                  false,
                  {"-V", "--bogus"},
                  Action::Wrong,
                  {},
                  {},
                  Complaint::UnknownOption,
                  "--bogus"},
        ParseCase{"UnknownLongOption",
                  false,
                  {"--summary", "--bogus", "--help"},
                  Action::Wrong,
                  {{"summary", none}},
                  {},
                  Complaint::UnknownOption,
                  "--bogus"},
        ParseCase{"NoAbbreviations",
                  false,
                  {"--dir=x"},
                  Action::Wrong,
                  {},
                  {},
                  Complaint::UnknownOption,
                  "--dir=x"},
        ParseCase{"AValueForAnOptionWithoutOne",
                  false,
                  {"--summary=yes"},
                  Action::Wrong,
                  {},
                  {},
                  Complaint::UnknownOption,
                  "--summary=yes"},
        ParseCase{"HelpWithAValueIsNoHelp",
                  false,
                  {"--help=1"},
                  Action::Wrong,
                  {},
                  {},
                  Complaint::UnknownOption,
                  "--help=1"},
        ParseCase{"LettersAreNotBundled",
                  false,
                  {"-hV"},
                  Action::Wrong,
                  {},
                  {},
                  Complaint::UnknownOption,
                  "-hV"},
        ParseCase{"UnknownLetter",
                  false,
                  {"-c", "x"},
                  Action::Wrong,
                  {},
                  {},
                  Complaint::UnknownOption,
                  "-c"},
        ParseCase{"ALoneDash", true, {"-"}, Action::Wrong, {}, {}, Complaint::UnknownOption, "-"},
        ParseCase{"AStrayOperandEndsTheReading",
                  false,
                  {"-Ca", "extra", "--help"},
                  Action::Wrong,
                  {{"directory", "a"}},
                  {},
                  Complaint::UnexpectedOperand,
                  "extra"},
        ParseCase{"AnOperandAfterTheDoubleDash",
                  false,
                  {"--", "--help"},
                  Action::Wrong,
                  {},
                  {},
                  Complaint::UnexpectedOperand,
                  "--help"},
        ParseCase{
            "AnEmptyOperand", false, {""}, Action::Wrong, {}, {}, Complaint::UnexpectedOperand, ""},
        ParseCase{"MissingValueOfALetter",
                  false,
                  {"--summary", "-C"},
                  Action::Wrong,
                  {{"summary", none}},
                  {},
                  Complaint::MissingValue,
                  "-C",
                  "directory"},
        ParseCase{"MissingValueOfALongOption",
                  true,
                  {"--keep"},
                  Action::Wrong,
                  {},
                  {},
                  Complaint::MissingValue,
                  "--keep",
                  "keep"}),
    [](const auto& info) { return std::string(info.param.name); });

// The exact answers of both programs to a bad command line: one usage line, status 64.
struct UsageCase {
    // Becomes the end of the test's name; both programs share one table, so the names begin with
    // Maint or Config to keep them apart.
    const char* name;
    bool maint; // zkmaint, else zkconfig
    // What follows the program's own name, one word to an element, passed to a real process.
    std::vector<std::string> args;
    // The whole of standard error, its newline included: the comparison is exact, so an added
    // second line fails the case.
    std::string error;
};

// Its own overload, since the one for ParseCase does not take this type.
void PrintTo(const UsageCase& c, std::ostream* os) {
    *os << c.name;
}

// Separate from the fixture above because its parameter has another type and its tests start the
// programs themselves.
class UsageLine : public testing::TestWithParam<UsageCase> {};

// Checks what the parser tests cannot: that each program turns a complaint into its own wording,
// writes it to standard error alone and leaves with the usage status, before it does any work.
TEST_P(UsageLine, IsTheProgramsOwn) {
    const UsageCase& c = GetParam();
    zk::test::TempDir dir;
    // The directory starts out empty, so neither program finds game files there; the answer has to
    // come from the command line alone.
    const auto result = zk::test::run(c.maint ? zk::test::kMaintPath : zk::test::kConfigPath,
                                      {.dir = dir.path(), .args = c.args});
    // 64 is EX_USAGE of sysexits.h, which lets a calling script tell a mistyped command from a run
    // that failed.
    EXPECT_EQ(result.status, 64);
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(result.error, c.error);
    // The directory was empty before, so one file or directory in it now means that the program
    // began its work on a line it should refuse, for example by making its state directory for
    // "--keep=3 --keep=4".
    EXPECT_TRUE(zk::test::snapshot(dir.path()).empty());
}

// Begins with the semicolon because it is appended straight to the complaint, and ends with the
// one newline of the line. The literals are joined by the compiler with nothing between them, so
// the space at the end of a piece is part of the expected text.
const std::string kMaintUsage = "; usage: zkmaint [-C DIR] [--list | --restore[=K] | [--keep=N "
                                "[--keep-weekly=W]] [--once-a-day] [--summary]] "
                                "[--wait=SECONDS]\n";
// Joined and appended in the same way. A change to the options of a program has to be made here as
// well, or its cases all fail on the text after the complaint.
const std::string kConfigUsage =
    "; usage: zkconfig [-C DIR] [--show | --set NAME=VALUE... | --batch=NAME [--drop=FILE] | "
    "--check]\n";

// Control bytes from the command line come back as one question mark each, DEL included: "game",
// ESC, "[2J", BEL is shown as "game?[2J?", so an argument cannot steer the terminal. A hex escape
// in C++ takes in all hex digits that follow, so a new case needs another character after it or a
// split literal. A directory that cannot be entered counts as a usage error too. "--directory="
// does have a value, the empty one, and fails on entering; a bare "-C" fails for want of a value.
INSTANTIATE_TEST_SUITE_P(
    Cases, UsageLine,
    testing::Values(
        UsageCase{"MaintUnknown",
                  true,
                  {"--bogus", "--help"},
                  "zkmaint: unknown option '--bogus'" + kMaintUsage},
        UsageCase{"MaintListTakesNoValue",
                  true,
                  {"--list=1"},
                  "zkmaint: unknown option '--list=1'" + kMaintUsage},
        UsageCase{"MaintStray",
                  true,
                  {"--list", "extra"},
                  "zkmaint: unexpected argument 'extra'" + kMaintUsage},
        UsageCase{"MaintAfterDoubleDash",
                  true,
                  {"--", "--list"},
                  "zkmaint: unexpected argument '--list'" + kMaintUsage},
        UsageCase{"MaintMissingDirectory",
                  true,
                  {"--directory"},
                  "zkmaint: option '--directory' needs a directory" + kMaintUsage},
        UsageCase{"MaintDirectoryCannotBeEntered",
                  true,
                  {"-Cmissing"},
                  "zkmaint: cannot work in 'missing': No such file or directory" + kMaintUsage},
        UsageCase{"MaintDirectoryWithControlBytes",
                  true,
                  {"-C", "game\x1b[2J\a"},
                  "zkmaint: cannot work in 'game?[2J?': No such file or directory" + kMaintUsage},
        UsageCase{"MaintHelpBesideAnUnknownOption",
                  true,
                  {"--help", "--bogus"},
                  "zkmaint: unknown option '--bogus'" + kMaintUsage},
        UsageCase{"MaintListTwice",
                  true,
                  {"--list", "--list"},
                  "zkmaint: option '--list' given twice" + kMaintUsage},
        UsageCase{"MaintKeepTwice",
                  true,
                  {"--keep=3", "--keep=4"},
                  "zkmaint: option '--keep' given twice" + kMaintUsage},
        UsageCase{"MaintDirectoryInBothSpellings",
                  true,
                  {"-C", ".", "--directory=."},
                  "zkmaint: option '--directory' given twice" + kMaintUsage},
        UsageCase{"ConfigDirectoryWithControlBytes",
                  false,
                  {"--directory=\x1b]0;owned\a-\x7f"},
                  "zkconfig: cannot work in '?]0;owned?-?': No such file or directory" +
                      kConfigUsage},
        UsageCase{"ConfigUnknownOptionWithControlBytes",
                  false,
                  {"--\x1b[31m"},
                  "zkconfig: unknown option '--?[31m'" + kConfigUsage},
        UsageCase{"ConfigHelpBesideAnUnknownOption",
                  false,
                  {"--bogus", "--help"},
                  "zkconfig: unknown option '--bogus'" + kConfigUsage},
        UsageCase{"ConfigDropTwice",
                  false,
                  {"--batch=x", "--drop=a", "--drop=b"},
                  "zkconfig: option '--drop' given twice" + kConfigUsage},
        UsageCase{"ConfigDirectoryTwice",
                  false,
                  {"-C.", "-C", "."},
                  "zkconfig: option '-C' given twice" + kConfigUsage},
        UsageCase{"ConfigHasNoList",
                  false,
                  {"--list"},
                  "zkconfig: unknown option '--list'" + kConfigUsage},
        UsageCase{"ConfigStray",
                  false,
                  {"extra", "--help"},
                  "zkconfig: unexpected argument 'extra'" + kConfigUsage},
        UsageCase{"ConfigMissingDirectory",
                  false,
                  {"-C"},
                  "zkconfig: option '-C' needs a directory" + kConfigUsage},
        UsageCase{"ConfigDirectoryCannotBeEntered",
                  false,
                  {"--directory="},
                  "zkconfig: cannot work in '': No such file or directory" + kConfigUsage}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
