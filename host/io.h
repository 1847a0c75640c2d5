// The one I/O layer: every read, write, cut and flush of the programs' files and of their
// standard output and error goes through these few functions, so that a short write, an
// interrupted call (EINTR), a break signal and a file system that cannot flush each have one
// rule. The system calls behind them sit in one table, so that a test can put a fault in
// front of one inside the process.
#pragma once

#include "host/errors.h"

#include <cstddef>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>
#include <type_traits>

namespace zk::host {

// The system calls the host makes on the programs' files and directories: those of the I/O
// layer and those of the directory held by a descriptor (host/dir.h), the descriptors, the
// hand-over and the record locks. Each does what the call of its name does; open and openat
// always take a mode, fcntlLock is fcntl with a struct flock, renameat2 with flags 0 is
// renameat, readdir lists through fdopendir and closedir ends the listing.
struct SystemCalls {
    ssize_t (*read)(int, void*, std::size_t);
    ssize_t (*pread)(int, void*, std::size_t, off_t);
    ssize_t (*write)(int, const void*, std::size_t);
    ssize_t (*pwrite)(int, const void*, std::size_t, off_t);
    int (*fsync)(int);
    int (*ftruncate)(int, off_t);
    int (*open)(const char*, int, mode_t);
    int (*openat)(int, const char*, int, mode_t);
    int (*close)(int);
    int (*stat)(const char*, struct stat*);
    int (*fstat)(int, struct stat*);
    int (*fstatat)(int, const char*, struct stat*, int);
    ssize_t (*readlinkat)(int, const char*, char*, std::size_t);
    int (*mkdirat)(int, const char*, mode_t);
    int (*renameat2)(int, const char*, int, const char*, unsigned);
    int (*unlinkat)(int, const char*, int);
    int (*fchmod)(int, mode_t);
    int (*fchown)(int, uid_t, gid_t);
    int (*fcntlLock)(int, int, struct flock*);
    DIR* (*fdopendir)(int);
    struct dirent* (*readdir)(DIR*);
    int (*mkdir)(const char*, mode_t);
    int (*closedir)(DIR*);
};
// The table the layer calls through; the host's own calls unless a test put others in.
SystemCalls& systemCalls();

// How a call of the layer meets a break signal (SIGINT, SIGTERM or SIGHUP) that has arrived.
// It is looked for after a call that was interrupted (EINTR; otherwise the call is made again)
// and before each piece of work done in pieces:
enum class OnBreak {
    Stop,   // the program stops: Stop is thrown
    GiveUp, // what is left is given up: the answer is EINTR, for the caller to act on
    // Before every call too, and what cannot be written at once is given up (EINTR): an
    // output that a signal must never leave blocked, while what it takes still goes out.
    GiveUpWhenBlocked,
    GoOn, // the work is done whole (the breaks are held, or it must be finished)
};

// What a call did: the bytes it moved, and 0 or the errno of the call that failed (EINTR when
// a break signal gave the rest up).
struct Transfer {
    std::size_t done = 0;
    Errno cause;
};

// The position of a call: at an offset of the file (pread, pwrite), or where the descriptor
// stands (read, write).
inline constexpr off_t kHere = -1;
// A read to the end with no limit.
inline constexpr std::size_t kAnySize = static_cast<std::size_t>(-1) / 2;

// One read of at most size bytes; fewer at the end of the file.
Transfer readOnce(int fd, void* into, std::size_t size, OnBreak onBreak, off_t at = kHere);

// The one read loop: fd read to its end, from `at` on, in pieces. More than `most` bytes
// stop the reading with the first `most` of them and cause EFBIG.
struct Contents {
    std::string bytes;
    Errno cause;
};
Contents readToEnd(int fd, std::size_t most, OnBreak onBreak, off_t at = kHere);

// One write of bytes; it may store fewer.
Transfer writeOnce(int fd, std::string_view bytes, OnBreak onBreak, off_t at = kHere);

// The one write loop: all of bytes, on over short writes (a write that stores nothing is
// ENOSPC), in pieces of at most `piece` bytes when given (a break signal is then looked for
// before each).
Transfer writeWhole(int fd, std::string_view bytes, OnBreak onBreak, off_t at = kHere,
                    std::size_t piece = 0);

// The one flush: fsync. A file system that cannot flush (EINVAL) counts as flushed.
Errno flush(int fd, OnBreak onBreak);

// The file cut to length bytes (ftruncate).
Errno cut(int fd, off_t length, OnBreak onBreak);

// A call of another kind (a record lock) under the same rule: made again after EINTR unless a
// break signal ends the work (Stop, GiveUp or GoOn; GiveUpWhenBlocked is for writes only).
// The call returns -1 with errno set when it fails; the answer is 0 or that errno.
Errno retried(OnBreak onBreak, const std::function<int()>& call);
// A call of the table that cannot block (an open, a status look, a rename, a removal, a
// directory's listing opened), under the same rule: made again after EINTR unless a break signal
// ends the work, and its own answer returned, with errno as the call left it when it failed (-1
// or nullptr; EINTR when onBreak GiveUp gave it up).
template <typename Call>
auto ruled(Call call, OnBreak onBreak = OnBreak::GoOn) -> decltype(call()) {
    decltype(call()) answer{};
    (void)retried(onBreak, [&] {
        answer = call();
        if constexpr (std::is_pointer_v<decltype(answer)>)
            return answer == nullptr ? -1 : 0;
        else
            return answer < 0 ? -1 : 0;
    });
    return answer;
}

// Whether fd would take a write at once.
bool canWriteNow(int fd);

// Opens every closed descriptor among 0, 1 and 2 on /dev/null, in the mode opposite to its
// use (write-only for 0, read-only for 1 and 2). No file or pipe of the program can then land
// on a standard descriptor, and reading or writing one fails as it would have.
void openClosedStandardDescriptors();

} // namespace zk::host
