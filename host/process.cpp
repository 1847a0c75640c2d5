#include "host/process.h"

#include <cerrno>
#include <csignal>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace zk::host {

namespace {

// Ignores SIGINT and SIGQUIT for as long as it lives, and puts the former handling back.
class IgnoreInteractiveSignals {
public:
    IgnoreInteractiveSignals() {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        ::sigaction(SIGINT, &ignore, &savedInt_);
        ::sigaction(SIGQUIT, &ignore, &savedQuit_);
    }
    ~IgnoreInteractiveSignals() {
        ::sigaction(SIGINT, &savedInt_, nullptr);
        ::sigaction(SIGQUIT, &savedQuit_, nullptr);
    }
    IgnoreInteractiveSignals(const IgnoreInteractiveSignals&) = delete;
    IgnoreInteractiveSignals& operator=(const IgnoreInteractiveSignals&) = delete;

private:
    struct sigaction savedInt_ {};
    struct sigaction savedQuit_ {};
};

} // namespace

DosCode startProgram(const std::string& hostPath) {
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGQUIT);
    sigaddset(&defaults, SIGPIPE);
    sigset_t noMask;
    sigemptyset(&noMask);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setsigmask(&attr, &noMask);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    IgnoreInteractiveSignals ignoring;
    char* argv[] = {const_cast<char*>(hostPath.c_str()), nullptr};
    pid_t child = 0;
    const int rc = ::posix_spawn(&child, hostPath.c_str(), nullptr, &attr, argv, environ);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return dosStartCodeFor(Errno{rc}, hostPath);

    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return DosCode{0};
}

} // namespace zk::host
