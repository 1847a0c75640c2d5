// Descriptors with one owner, and the one place both programs open a file for reading or
// writing. The open's result is a value, its descriptor and its errno, never the global
// errno read later.
#pragma once

#include "host/errors.h"

#include <string>
#include <sys/types.h>

namespace zk::host {

// Owns one descriptor and closes it once: when it goes, or on close(). Moves, never copies.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    // Gives the descriptor up without closing it.
    int release();
    // Closes it, if open, without looking at how the close went (a way out after a failure).
    void reset();
    // Closes it, if open, and says how that went: 0 or the close's errno.
    Errno close();

private:
    int fd_ = -1;
};

// An open's result: the descriptor, or the errno of the open that failed (0 when opened).
struct Opened {
    Fd fd;
    Errno cause;
};

// Opens path with flags (O_CLOEXEC is always added) and, for a file created, mode.
Opened openFile(const std::string& path, int flags, mode_t mode = 0);

} // namespace zk::host
