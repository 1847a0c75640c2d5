#include "host/process.h"

#include "host/io.h"
#include "host/names.h"
#include "host/settings.h"
#include "host/signals.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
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
// without pidfds (an old kernel) the wait looks again every 50 ms. A pending hold is asked for
// again meanwhile, as often as a door asks.
ProgramEnd waitPassingSignalsOn(pid_t child, NightHold* hold) {
    ProgramEnd end;
    const int pidFd = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
    unsigned passedTerm = 0, passedHup = 0;
    for (;;) {
        for (auto [sig, passed] :
             {std::pair{SIGTERM, &passedTerm}, std::pair{SIGHUP, &passedHup}}) {
            for (const unsigned n = signals::arrivals(sig); *passed < n; ++*passed)
                ::kill(child, sig);
        }
        const bool asking = hold != nullptr && askAgainForTheHold(*hold);
        // A look that never waits, made again when interrupted: the child's end must be learnt,
        // and the break signals are the child's to act on (passed on above).
        int status = 0;
        pid_t done = 0;
        const Errno looked = retried(OnBreak::GoOn, [&] {
            done = ::waitpid(child, &status, WNOHANG);
            return done < 0 ? -1 : 0;
        });
        if (looked.value != 0) {
            end.endUnknown = looked; // never taken as a normal end
            break;
        }
        if (done == child) {
            if (WIFEXITED(status)) end.status = WEXITSTATUS(status);
            if (WIFSIGNALED(status)) end.signal = WTERMSIG(status);
            break;
        }
        int timeout = pidFd >= 0 ? -1 : 50;
        if (asking) timeout = static_cast<int>(kDoorAsksEvery.count());
        pollfd fds[2] = {{pidFd, POLLIN, 0}, {signals::wakeFd(), POLLIN, 0}};
        ::poll(fds, 2, timeout);
        signals::drainWake();
    }
    if (pidFd >= 0) ::close(pidFd);
    return end;
}

// The first descriptor above every one that stays open across a start (not close-on-exec):
// those this program was started with, its own being close-on-exec. Looked up in
// /proc/self/fd; without it, among the first 1024.
int aboveInherited() {
    int highest = 2;
    const auto look = [&](int fd) {
        const int flags = ::fcntl(fd, F_GETFD);
        if (flags >= 0 && (flags & FD_CLOEXEC) == 0) highest = std::max(highest, fd);
    };
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        const int own = ::dirfd(dir);
        while (const dirent* entry = ::readdir(dir)) {
            char* end = nullptr;
            const long fd = std::strtol(entry->d_name, &end, 10);
            if (end == entry->d_name || *end != '\0' || fd == own || fd > INT_MAX) continue;
            look(static_cast<int>(fd));
        }
        ::closedir(dir);
    } else {
        for (int fd = 3; fd < 1024; ++fd) look(fd);
    }
    return highest + 1;
}

// Whether a file looks like a binary, as a shell tells one ("cannot execute binary file"): a
// NUL byte among its first 512 bytes. A file that cannot be read is taken for one.
bool looksLikeBinary(const std::string& path) {
    const int fd =
        systemCalls().open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0);
    if (fd < 0) return true;
    char head[512];
    const Transfer read = readOnce(fd, head, sizeof head, OnBreak::GoOn);
    systemCalls().close(fd);
    return read.cause.value != 0 || std::memchr(head, '\0', read.done) != nullptr;
}

// Where execvp looks for a name: the name itself when it holds a "/", else each directory of
// PATH in turn (an empty one is the current directory), "/bin:/usr/bin" without PATH.
std::vector<std::string> placesOf(const std::string& name) {
    if (name.find('/') != std::string::npos) return {name};
    if (name.empty()) return {};
    const char* path = std::getenv("PATH");
    const std::string dirs = path != nullptr ? path : "/bin:/usr/bin";
    std::vector<std::string> places;
    for (std::size_t from = 0;;) {
        const std::size_t colon = dirs.find(':', from);
        const std::string dir = dirs.substr(from, colon - from);
        places.push_back(dir.empty() ? name : dir + "/" + name);
        if (colon == std::string::npos) break;
        from = colon + 1;
    }
    return places;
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

    // The hold's open file, on the first descriptor above those this program was started with.
    // The file action that puts it there clears its close-on-exec flag in the child only, on a
    // descriptor other than its own here.
    NightHold* hold = start.hold != nullptr && start.hold->fd ? start.hold : nullptr;
    int holdAt = -1;
    if (hold != nullptr) {
        holdAt = aboveInherited();
        if (hold->fd.get() == holdAt) {
            const int moved = ::fcntl(hold->fd.get(), F_DUPFD_CLOEXEC, holdAt + 1);
            if (moved < 0) return ProgramEnd{Errno{errno}};
            hold->fd = Fd(moved);
        }
    }

    ProgramEnd end;
    end.failedStart = signals::duringCompanionRun([&](const sigset_t& defaults) {
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        posix_spawnattr_setsigdefault(&attr, &defaults);
        posix_spawnattr_setsigmask(&attr, &signals::maskAtStart());
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (hold != nullptr) posix_spawn_file_actions_adddup2(&actions, hold->fd.get(), holdAt);
        pid_t child = 0;
        const auto spawn = [&](const std::string& path, char* const* arguments) {
            return ::posix_spawn(&child, path.c_str(), &actions, &attr, arguments, envp.data());
        };
        int rc = ENOENT;
        if (!start.searchPath) {
            rc = spawn(start.path, argv.data());
        } else {
            // As execvp searches: a place that cannot be searched or run goes on to the next
            // (EACCES is told when no place could start it), any other failure ends the search.
            bool denied = false;
            for (const std::string& place : placesOf(start.path)) {
                rc = spawn(place, argv.data());
                if (rc == ENOEXEC && !looksLikeBinary(place)) {
                    // A script without "#!": /bin/sh runs it, with the place found as its name.
                    std::vector<std::string> shell{"/bin/sh", place};
                    shell.insert(shell.end(), args.begin() + (args.empty() ? 0 : 1), args.end());
                    const std::vector<char*> shellArgv = pointers(shell);
                    rc = spawn("/bin/sh", shellArgv.data());
                }
                if (rc == EACCES) denied = true;
                if (rc != EACCES && rc != ENOENT && rc != ENOTDIR && rc != ESTALE && rc != ENODEV &&
                    rc != ETIMEDOUT)
                    break;
            }
            if (rc != 0 && denied) rc = EACCES;
        }
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
        if (rc != 0) return Errno{rc};
        end = waitPassingSignalsOn(child, hold);
        return Errno{0};
    });
    return end;
}

// The runner finds the program's names in its environment; they are never pasted into its
// command line. The host settings in force go with them, so that a runner line may use
// "$ZK_DRIVE_C" when the map came from a settings file.
ProgramEnd runDosProgram(const std::string& dosName, const std::string& hostPath, NightHold* hold) {
    const auto runner = dosRunner();
    if (!runner) return runProgram({hostPath, {hostPath}, {}, false, hold});
    if (holdsNul(hostPath)) return ProgramEnd{Errno{ENOENT}};
    struct stat st {};
    if (systemCalls().stat(hostPath.c_str(), &st) != 0) return ProgramEnd{Errno{errno}};
    std::vector<std::string> environment{"ZK_DOS_PROGRAM=" + dosName,
                                         "ZK_DOS_CWD=" + driveMap().dosFormOf(currentDirectory()),
                                         "ZK_HOST_PROGRAM=" + hostPath};
    for (const HostSetting& s : hostSettings()) environment.push_back(s.name + "=" + s.value);
    ProgramEnd end = runProgram({"/bin/sh", {"sh", "-c", *runner}, environment, false, hold});
    end.byRunner = true;
    return end;
}

} // namespace zk::host
