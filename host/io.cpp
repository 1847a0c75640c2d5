#include "host/io.h"

#include "host/signals.h"
#include "host/stop.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <unistd.h>

namespace zk::host {

namespace {

// The host's own calls, where the table's form differs from the C library's.
int openCall(const char* path, int flags, mode_t mode) {
    return ::open(path, flags, mode);
}
int openatCall(int dir, const char* path, int flags, mode_t mode) {
    return ::openat(dir, path, flags, mode);
}
int renameCall(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
    // renameat itself without flags: the call made is the one a rename has always made.
    if (flags == 0) return ::renameat(fromDir, from, toDir, to);
    return ::renameat2(fromDir, from, toDir, to, flags);
}
int lockCall(int fd, int command, struct flock* lock) {
    return ::fcntl(fd, command, lock);
}

} // namespace

SystemCalls& systemCalls() {
    static SystemCalls calls{::read,      ::pread,   ::write,      ::pwrite,  ::fsync,
                             ::ftruncate, openCall,  openatCall,   ::close,   ::stat,
                             ::fstat,     ::fstatat, ::readlinkat, ::mkdirat, renameCall,
                             ::unlinkat,  ::fchmod,  ::fchown,     lockCall,  ::fdopendir,
                             ::readdir,   ::mkdir,   ::closedir};
    return calls;
}

namespace {

// Whether a break signal that has arrived ends the work here; with OnBreak::Stop it is thrown.
bool breaksOff(OnBreak onBreak, int fd) {
    if (onBreak == OnBreak::GoOn) return false;
    const int sig = signals::pending();
    if (sig == 0) return false;
    if (onBreak == OnBreak::GiveUpWhenBlocked && canWriteNow(fd)) return false;
    if (onBreak == OnBreak::Stop) throw Stop::bySignal(sig);
    return true;
}

// One system call of the layer, made again after EINTR unless a break signal ends the work.
template <typename Call> Transfer once(int fd, OnBreak onBreak, Call call) {
    if (onBreak == OnBreak::GiveUpWhenBlocked && breaksOff(onBreak, fd)) return {0, Errno{EINTR}};
    for (;;) {
        const ssize_t n = call();
        if (n >= 0) return {static_cast<std::size_t>(n), {}};
        if (errno != EINTR) return {0, Errno{errno}};
        if (breaksOff(onBreak, fd)) return {0, Errno{EINTR}};
    }
}

constexpr std::size_t kReadPiece = 65536;

} // namespace

Transfer readOnce(int fd, void* into, std::size_t size, OnBreak onBreak, off_t at) {
    return once(fd, onBreak, [&] {
        return at == kHere ? systemCalls().read(fd, into, size)
                           : systemCalls().pread(fd, into, size, at);
    });
}

Contents readToEnd(int fd, std::size_t most, OnBreak onBreak, off_t at) {
    Contents read;
    std::string piece(std::min(kReadPiece, most + 1), '\0');
    for (;;) {
        // Before each piece.
        if (breaksOff(onBreak, fd)) {
            read.cause = Errno{EINTR};
            return read;
        }
        const off_t from = at == kHere ? kHere : at + static_cast<off_t>(read.bytes.size());
        const Transfer got = readOnce(fd, piece.data(), piece.size(), onBreak, from);
        if (got.cause.value != 0) {
            read.cause = got.cause;
            return read;
        }
        if (got.done == 0) return read;
        read.bytes.append(piece.data(), got.done);
        if (read.bytes.size() > most) {
            read.bytes.resize(most);
            read.cause = Errno{EFBIG};
            return read;
        }
    }
}

Transfer writeOnce(int fd, std::string_view bytes, OnBreak onBreak, off_t at) {
    return once(fd, onBreak, [&] {
        return at == kHere ? systemCalls().write(fd, bytes.data(), bytes.size())
                           : systemCalls().pwrite(fd, bytes.data(), bytes.size(), at);
    });
}

Transfer writeWhole(int fd, std::string_view bytes, OnBreak onBreak, off_t at, std::size_t piece) {
    Transfer whole;
    while (whole.done < bytes.size()) {
        // Before each piece, when in pieces.
        if (piece != 0 && breaksOff(onBreak, fd)) {
            whole.cause = Errno{EINTR};
            return whole;
        }
        std::string_view rest = bytes.substr(whole.done);
        if (piece != 0) rest = rest.substr(0, piece);
        const off_t to = at == kHere ? kHere : at + static_cast<off_t>(whole.done);
        const Transfer put = writeOnce(fd, rest, onBreak, to);
        if (put.cause.value != 0) {
            whole.cause = put.cause;
            return whole;
        }
        // Nothing stored: the disk is full.
        if (put.done == 0) {
            whole.cause = Errno{ENOSPC};
            return whole;
        }
        whole.done += put.done;
    }
    return whole;
}

Errno flush(int fd, OnBreak onBreak) {
    const Transfer flushed = once(fd, onBreak, [&] { return systemCalls().fsync(fd); });
    // A file system or a device that cannot be flushed has nothing left to flush.
    if (flushed.cause.value == EINVAL) return {};
    return flushed.cause;
}

Errno cut(int fd, off_t length, OnBreak onBreak) {
    return once(fd, onBreak, [&] { return systemCalls().ftruncate(fd, length); }).cause;
}

Errno retried(OnBreak onBreak, const std::function<int()>& call) {
    return once(-1, onBreak, [&] { return static_cast<ssize_t>(call()); }).cause;
}

bool canWriteNow(int fd) {
    pollfd p{fd, POLLOUT, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLOUT) != 0;
}

void openClosedStandardDescriptors() {
    // One look at all three: a closed descriptor answers POLLNVAL.
    pollfd fds[3] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
    if (::poll(fds, 3, 0) <= 0) return;
    for (int fd = 0; fd <= 2; ++fd) {
        if ((fds[fd].revents & POLLNVAL) == 0) continue;
        // The lowest free descriptor is fd itself, since 0 to fd - 1 are open by now.
        const int opened = ::open("/dev/null", (fd == 0 ? O_WRONLY : O_RDONLY));
        if (opened >= 0 && opened != fd) {
            ::dup2(opened, fd);
            ::close(opened);
        }
    }
}

} // namespace zk::host
