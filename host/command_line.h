// The command line of both programs, as Unix tools take one. With no argument a program
// behaves as it always has.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zk::host {

// What a program says about itself on its command line.
struct ProgramInfo {
    std::string_view name;     // "zkmaint"
    std::string_view synopsis; // the options after the name, for the usage line
    std::string_view help;     // the rest of --help, after the usage line
    bool takesList;            // --list
};

struct CommandLine {
    enum class Action { Run, List, Help, Version, Usage };
    Action action = Action::Run;
    std::vector<std::string> directories; // -C DIR / --directory=DIR, in their order
    std::string complaint;                // for Usage: what is wrong
};

// Reads the arguments after the program name, left to right: -h/--help and -V/--version end
// the reading, as does the first thing that is wrong (an unknown option, a stray operand, a
// -C without its DIR).
CommandLine parseCommandLine(const ProgramInfo& program, const std::vector<std::string_view>& args);
CommandLine parseCommandLine(const ProgramInfo& program, int argc, char** argv);

// Answers --help and --version on standard output (status 0) and a bad command line with one
// usage line on standard error (status 64, EX_USAGE). Goes into each -C directory in turn; a
// directory that cannot be entered is a bad command line too. Returns the status to end
// with, or -1 when the program is to go on with its work.
int settleCommandLine(const ProgramInfo& program, const CommandLine& line);

// A start refused for a bad setting: "zkconfig: <complaint>" on standard error; returns 64.
int refuseStart(const ProgramInfo& program, const std::string& complaint);

} // namespace zk::host
