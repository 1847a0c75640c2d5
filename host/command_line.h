// The command line as Unix tools read one: long options (--name, --name=value), one-letter
// options (-C DIR, -CDIR), -h/--help, -V/--version and "--". The host reads what was given and
// holds the rules both programs share (an option given twice, or one that is not theirs, is a
// bad command line wherever it stands before "--"); each program declares its options, checks
// what it got and words every answer itself.
#pragma once

#include "host/errors.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zk::host {

// How an option takes its value.
enum class OptionValue {
    None,     // --name only; --name=value is not this option
    Required, // --name=value, --name value; -Cvalue, -C value
    Optional, // --name or --name=value (the next argument is never taken); -C or -Cvalue
};

// One option a program takes.
struct OptionSpec {
    std::string_view name; // the long form without "--": "directory"
    char letter;           // the one-letter form: 'C'; '\0' for none
    OptionValue value;
};

// What a program takes on its command line.
struct CommandSyntax {
    std::span<const OptionSpec> options;
    bool takesOperands; // arguments that are not options (after "--" too)
    // With a name: operands only once that option has been given (--set NAME=VALUE ...); an
    // operand before it is unexpected.
    std::string_view operandsAfter = {};
    // Operands only after "--" (a command and its own arguments, which may look like
    // options); one before it is unexpected.
    bool operandsAfterDashes = false;
};

// An option as given: its long name (whichever form was typed) and its value, if any.
struct Option {
    std::string_view name;
    std::optional<std::string> value;

    bool operator==(const Option&) const = default;
};

struct CommandLine {
    enum class Action { Run, Help, Version, Wrong };
    enum class Complaint {
        None,
        UnknownOption,     // not an option of this program (also --name=value for a None option)
        UnexpectedOperand, // an operand where the program takes none
        MissingValue,      // a Required option at the end of the arguments
        RepeatedOption,    // an option given again, in either of its spellings
    };
    Action action = Action::Run;
    std::vector<Option> options;       // in the order given
    std::vector<std::string> operands; // in the order given
    Complaint complaint = Complaint::None;
    std::string operand;       // for Wrong: the argument at fault, as typed (for RepeatedOption
                               // without its value: "-C", "--keep")
    std::string_view option{}; // for MissingValue and RepeatedOption: the option's long name
};

// Reads the arguments after the program name, left to right, to the end: -h/--help and
// -V/--version are answered only when nothing else is wrong (the first of them decides), so
// that "--help --bogus" is a bad command line, as GNU tools have it. The first thing that is
// wrong ends the reading; what was read before stays in the answer. Every option, -h and -V
// included, may be given once. After "--" every argument is an operand. A value is taken as it
// stands, even when it looks like an option.
CommandLine parseCommandLine(const CommandSyntax& syntax,
                             const std::vector<std::string_view>& args);
CommandLine parseCommandLine(const CommandSyntax& syntax, int argc, char** argv);

// A directory that could not be entered, and why.
struct DirectoryFailure {
    std::string directory;
    Errno cause;
};
// Goes into the value of the option named `option`, if it was given.
std::optional<DirectoryFailure> enterDirectories(const CommandLine& line, std::string_view option);
// Whether a directory could be entered, without entering it: it is there, it is a directory
// (a link to one included) and this user may search it. "" is the current directory.
std::optional<DirectoryFailure> enterableDirectory(const std::string& directory);

} // namespace zk::host
