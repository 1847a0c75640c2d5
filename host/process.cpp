#include "host/process.h"

#include "host/names.h"
#include "host/settings.h"
#include "host/signals.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace zk::host {

namespace {

// This process's environment with the extra NAME=VALUE entries in place of their names.
std::vector<std::string> childEnvironment(const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string_view entry(*e);
        bool replaced = false;
        for (const std::string& x : extra) {
            const auto eq = x.find('=');
            if (entry.size() > eq && entry.compare(0, eq + 1, x, 0, eq + 1) == 0) replaced = true;
        }
        if (!replaced) env.emplace_back(entry);
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> p;
    for (std::string& s : strings) p.push_back(s.data());
    p.push_back(nullptr);
    return p;
}

// Waits for the child, passing on SIGTERM and SIGHUP as they arrive, and says how it ended.
// A pidfd wakes the wait when the child ends and the signal pipe when a signal arrives;
// without pidfds (an old kernel) the wait looks again every 50 ms.
ProgramEnd waitPassingSignalsOn(pid_t child) {
    ProgramEnd end;
    const int pidFd = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
    unsigned passedTerm = 0, passedHup = 0;
    for (;;) {
        for (auto [sig, passed] :
             {std::pair{SIGTERM, &passedTerm}, std::pair{SIGHUP, &passedHup}}) {
            for (const unsigned n = signals::arrivals(sig); *passed < n; ++*passed)
                ::kill(child, sig);
        }
        int status = 0;
        const pid_t done = ::waitpid(child, &status, WNOHANG);
        if (done == child) {
            if (WIFEXITED(status)) end.status = WEXITSTATUS(status);
            if (WIFSIGNALED(status)) end.signal = WTERMSIG(status);
            break;
        }
        if (done < 0 && errno != EINTR) {
            end.endUnknown = Errno{errno}; // never taken as a normal end
            break;
        }
        pollfd fds[2] = {{pidFd, POLLIN, 0}, {signals::wakeFd(), POLLIN, 0}};
        ::poll(fds, 2, pidFd >= 0 ? -1 : 50);
        signals::drainWake();
    }
    if (pidFd >= 0) ::close(pidFd);
    return end;
}

} // namespace

std::optional<std::string> dosRunner() {
    const std::string* runner = hostSetting("ZK_DOS_RUNNER");
    if (runner == nullptr) return std::nullopt;
    return *runner;
}

ProgramEnd runProgram(const ProgramStart& start) {
    // A name or a setting with a NUL byte would reach the program cut short: a missing path.
    if (holdsNul(start.path)) return ProgramEnd{Errno{ENOENT}};
    for (const auto* strings : {&start.arguments, &start.extraEnvironment}) {
        for (const std::string& s : *strings)
            if (holdsNul(s)) return ProgramEnd{Errno{ENOENT}};
    }
    std::vector<std::string> args = start.arguments;
    std::vector<std::string> env = childEnvironment(start.extraEnvironment);
    const std::vector<char*> argv = pointers(args);
    const std::vector<char*> envp = pointers(env);

    ProgramEnd end;
    end.failedStart = signals::duringCompanionRun([&](const sigset_t& defaults) {
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        posix_spawnattr_setsigdefault(&attr, &defaults);
        posix_spawnattr_setsigmask(&attr, &signals::maskAtStart());
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
        pid_t child = 0;
        const auto spawn = start.searchPath ? ::posix_spawnp : ::posix_spawn;
        const int rc = spawn(&child, start.path.c_str(), nullptr, &attr, argv.data(), envp.data());
        posix_spawnattr_destroy(&attr);
        if (rc != 0) return Errno{rc};
        end = waitPassingSignalsOn(child);
        return Errno{0};
    });
    return end;
}

// The runner finds the program's names in its environment; they are never pasted into its
// command line. The host settings in force go with them, so that a runner line may use
// "$ZK_DRIVE_C" when the map came from a settings file.
ProgramEnd runDosProgram(const std::string& dosName, const std::string& hostPath) {
    const auto runner = dosRunner();
    if (!runner) return runProgram({hostPath, {hostPath}, {}});
    if (holdsNul(hostPath)) return ProgramEnd{Errno{ENOENT}};
    struct stat st {};
    if (::stat(hostPath.c_str(), &st) != 0) return ProgramEnd{Errno{errno}};
    std::vector<std::string> environment{"ZK_DOS_PROGRAM=" + dosName,
                                         "ZK_DOS_CWD=" + driveMap().dosFormOf(currentDirectory()),
                                         "ZK_HOST_PROGRAM=" + hostPath};
    for (const HostSetting& s : hostSettings()) environment.push_back(s.name + "=" + s.value);
    ProgramEnd end = runProgram({"/bin/sh", {"sh", "-c", *runner}, environment});
    end.byRunner = true;
    return end;
}

} // namespace zk::host
