// zkmaint's command line: its options, and every answer it gives about them.
#pragma once

#include "host/command_line.h"
#include "maint/maintenance.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zk::maint {

// -C/--directory=DIR, --list, --restore[=K], --door -- COMMAND [ARG...], and the options of a
// night: --keep=N, --once-a-day, --wait=SECONDS and --summary.
extern const host::CommandSyntax kSyntax;

// What the command line asks for.
struct Request {
    enum class Work { Night, List, Restore, Door };
    Work work = Work::Night;
    NightPlan night;     // --keep, --once-a-day, --wait (also for a restore) and --summary
    int restoreFrom = 0; // --restore=K: the generation put back; 0, the newest a night took
    // --door: the game directory (-C, which the door does not enter: its command runs where
    // zkmaint was started) and the command with its arguments.
    std::string gameDirectory;
    std::vector<std::string> doorCommand;
};

// Answers --help and --version on standard output (status 0) and a bad command line with one
// usage line on standard error (status 64, EX_USAGE): an unknown option, a value out of its
// range, or options that do not go together. Goes into each -C directory in turn (for
// --door it only makes sure that it could); a directory that cannot be entered is a bad command
// line too. Returns the status to end
// with, or, when the program is to go on with its work, what that work is.
// The game directory of a run, made absolute without resolving links, and, for a bad command
// line that holds --summary, the failure its summary line tells ("bad command line: ...",
// "cannot work in DIR: <cause>").
struct Settled {
    std::optional<int> status;
    Request request;
    std::string gameDirectory;
    std::optional<std::string> summaryFailure;
};
Settled settleCommandLine(const host::CommandLine& line, int argc, char** argv);

} // namespace zk::maint
