// What the fuzz targets share: a private working directory and a quiet console.
#pragma once

#include "console/console.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <unistd.h>

namespace zk::fuzz {

namespace scratch {

// The directory's path, for the removal at the end.
inline std::string path;

inline void removeTree() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

// A crash, a time-out or an interrupt ends libFuzzer with _Exit, past the atexit handlers:
// a small process waits for this one to end, however it ends, and then removes the tree.
// libFuzzer writes the input that failed (crash-..., timeout-..., leak-..., oom-...) into the
// current directory, which is the scratch directory while an input runs: those files move to
// the directory the fuzzer was started in first, where they would have been without it. The
// process waits on a pipe whose write end this one alone holds, and ignores the signals that
// keys send to the whole process group.
inline void removeAfterTheEnd() {
    static const std::string startedIn = std::filesystem::current_path().string();
    static const char* const script =
        "cd \"$1\" || exit; for f in crash-* timeout-* leak-* oom-* slow-unit-*; do "
        "[ -e \"$f\" ] && mv -- \"$f\" \"$2\"/; done; cd / && rm -rf -- \"$1\"";
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return; // the atexit handler still covers exit()
    const pid_t pid = ::fork();
    if (pid == 0) {
        for (int sig : {SIGINT, SIGQUIT, SIGHUP, SIGTERM}) ::signal(sig, SIG_IGN);
        ::close(ends[1]);
        char byte;
        while (::read(ends[0], &byte, 1) < 0 && errno == EINTR) {
        }
        ::execl("/bin/sh", "sh", "-c", script, "sh", path.c_str(), startedIn.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(ends[0]);
}

} // namespace scratch

// Makes a private temporary directory (the same one for the whole process) the current
// one while it lives, and goes back afterwards, so libFuzzer still finds its corpus. The
// directory and what the runs left in it go when the process ends.
class InScratchDirectory {
public:
    InScratchDirectory() {
        static const int scratch = [] {
            // Under TMPDIR when it is set, as mktemp does.
            const char* tmp = std::getenv("TMPDIR");
            std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/zkfuzz.XXXXXX";
            if (::mkdtemp(dir.data()) == nullptr) std::abort();
            scratch::path = dir;
            std::atexit(scratch::removeTree); // libFuzzer ends an ordinary run with exit()
            scratch::removeAfterTheEnd();
            return ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
        }();
        back_ = ::open(".", O_RDONLY | O_DIRECTORY);
        if (scratch < 0 || back_ < 0 || ::fchdir(scratch) != 0) std::abort();
    }
    ~InScratchDirectory() {
        if (::fchdir(back_) != 0) std::abort();
        ::close(back_);
    }
    InScratchDirectory(const InScratchDirectory&) = delete;
    InScratchDirectory& operator=(const InScratchDirectory&) = delete;

private:
    int back_;
};

inline void writeWholeFile(const char* name, const std::string& bytes) {
    const int fd = ::open(name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
        std::abort();
    ::close(fd);
}

inline std::string readWholeFile(const char* name) {
    std::string bytes;
    const int fd = ::open(name, O_RDONLY);
    if (fd < 0) return bytes;
    char buf[8192];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
        bytes.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    return bytes;
}

// A console whose screen goes nowhere and whose keys come from inFd.
inline std::unique_ptr<console::Console> quietConsole(int inFd) {
    static const int devNull = ::open("/dev/null", O_RDWR);
    return std::make_unique<console::Console>(
        console::ConsoleOptions{console::kLines, inFd < 0 ? devNull : inFd, devNull});
}

} // namespace zk::fuzz
