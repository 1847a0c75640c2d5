// Starting a companion program and waiting for its end.
#pragma once

#include "host/errors.h"
#include "host/run_lock.h"

#include <optional>
#include <string>
#include <vector>

namespace zk::host {

// The sysop's command line that runs a DOS program in the emulator (ZK_DOS_RUNNER, from the
// host settings), or nothing when no source gives it.
std::optional<std::string> dosRunner();

struct ProgramStart {
    std::string path;                          // executed as it stands: no shell
    std::vector<std::string> arguments;        // the whole argument vector, argv[0] first
    std::vector<std::string> extraEnvironment; // NAME=VALUE, over this process's environment
    // A path without "/" is looked for on PATH, as execvp does, and a file found that the
    // kernel cannot run (ENOEXEC) runs under /bin/sh as a script, as execvp runs it, unless
    // it looks like a binary (a NUL byte among its first 512 bytes).
    bool searchPath = false;
    // The door's hold on the night, inherited by the program (see runProgram); nothing for
    // none. A pending hold is asked for again while the program runs.
    NightHold* hold = nullptr;
};

// How a started program ended: its start failed (the errno, and nothing ran), or it ended
// with an exit status or by a signal, or how it ended could not be learnt (never a success).
struct ProgramEnd {
    Errno failedStart;
    int status = 0;        // the exit status, when it exited
    int signal = 0;        // the signal that ended it, or 0
    bool byRunner = false; // it was the DOS runner (ZK_DOS_RUNNER), not the program itself
    Errno endUnknown = {}; // the wait's errno when it could not learn the end; 0 when learnt
};

// Starts the program in this process's current directory and waits for its end. The child
// gets the signals this program handles or ignores at their defaults (as found at start), the
// signal mask the program was started with, and every descriptor that is not close-on-exec;
// while it runs, SIGINT and SIGQUIT are ignored here, and every SIGTERM and SIGHUP that
// arrives is passed on to it. A path, argument or setting with a NUL byte fails the start
// with ENOENT. A hold's open file goes to the program read-only, on the first descriptor above
// every one this program was started with (those the BBS passed), so that the hold lasts as
// long as the program, or anything it starts, keeps it: after this program's end too.
ProgramEnd runProgram(const ProgramStart& start);

// Starts one of the game's DOS programs and waits for it, as runProgram does. With a DOS
// runner in the host settings (ZK_DOS_RUNNER, the sysop's command line for the DOS emulator),
// through /bin/sh -c "$ZK_DOS_RUNNER" with the program's names in the runner's environment:
// ZK_DOS_PROGRAM (dosName), ZK_DOS_CWD (the current directory in DOS form, through the drive
// map) and ZK_HOST_PROGRAM (hostPath), and every host setting in force, whichever source gave
// it; a hostPath that is not there fails the start without starting the emulator. Without a
// runner, hostPath itself is started.
ProgramEnd runDosProgram(const std::string& dosName, const std::string& hostPath,
                         NightHold* hold = nullptr);

} // namespace zk::host
