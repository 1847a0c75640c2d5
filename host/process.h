// Starting a companion program and waiting for its end.
#pragma once

#include "host/errors.h"

#include <string>
#include <vector>

namespace zk::host {

struct ProgramStart {
    std::string path;                          // executed as it stands: no shell, no PATH
    std::vector<std::string> arguments;        // the whole argument vector, argv[0] first
    std::vector<std::string> extraEnvironment; // NAME=VALUE, over this process's environment
};

// Starts the program in this process's current directory and waits for its end. The child
// gets the signals this program handles or ignores at their defaults (as found at start);
// while it runs, SIGINT and SIGQUIT are ignored here, and every SIGTERM and SIGHUP that
// arrives is passed on to it. Returns 0 once it has ended, whatever its exit status, or the
// errno of a start that failed.
Errno runProgram(const ProgramStart& start);

} // namespace zk::host
