// What the fuzz targets share: a private working directory and a quiet console.
#pragma once

#include "console/console.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <string>
#include <unistd.h>

namespace zk::fuzz {

// Makes a private temporary directory (the same one for the whole process) the current
// one while it lives, and goes back afterwards, so libFuzzer still finds its corpus.
class InScratchDirectory {
public:
    InScratchDirectory() {
        static const int scratch = [] {
            char dir[] = "/tmp/zkfuzz.XXXXXX";
            if (::mkdtemp(dir) == nullptr) std::abort();
            return ::open(dir, O_RDONLY | O_DIRECTORY);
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
