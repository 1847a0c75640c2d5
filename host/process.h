// Starting a companion program and waiting for its end.
#pragma once

#include "host/errors.h"

#include <string>

namespace zk::host {

// Runs the program at hostPath as it stands: no shell, no PATH search, the program itself
// as its only argument, this process's environment and current directory. SIGINT and SIGQUIT
// are at their defaults in the child and ignored here while it runs, so a Ctrl+C ends the
// child and not the caller. Returns 0 once the program has ended, whatever its exit status,
// or the DOS number of the cause when it could not be started.
DosCode startProgram(const std::string& hostPath);

} // namespace zk::host
