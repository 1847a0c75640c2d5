// Descriptors with one owner, and the one place both programs open a file for reading or
// writing. The open's result is a value, its descriptor and its errno, never the global
// errno read later.
#pragma once

#include "host/errors.h"

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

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
    // Closes it, if open, and says how that went: 0 or the close's errno (an interrupted
    // close has closed it).
    Errno close();

private:
    int fd_ = -1;
};

// An open's result: the descriptor, or the errno of the open that failed (0 when opened).
struct Opened {
    Fd fd;
    Errno cause;
};

// Opens path with flags (O_CLOEXEC is always added) and, for a file created, mode. When the
// last part of path is a symbolic link, it is followed only by the rule of mayFollow: a link
// of another user is refused (foreignLinkRefusal()), and never makes a file be created. A
// name without a link costs the one open. A path that holds a NUL byte fails with ENOENT.
Opened openFile(const std::string& path, int flags, mode_t mode = 0);

// The symbolic links that the last part of a name leads through, one after the other.
struct LinkChain {
    std::string target;        // where they lead: a name whose last part is no link
    std::vector<uid_t> owners; // the owner of each link on the way; empty for no link
    Errno cause;               // ELOOP for a chain that does not end
};
LinkChain followLinks(const std::string& path);

// Whether a chain of links may be followed to a file of targetOwner (nullopt: no file is
// there yet). A link is followed when it belongs to the user running the program, to root,
// or to the owner of the file it names, who could write that file anyway; a link that
// another user planted in a directory they may write is not.
bool mayFollow(const LinkChain& chain, std::optional<uid_t> targetOwner);

} // namespace zk::host
