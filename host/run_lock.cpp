#include "host/run_lock.h"

#include "host/signals.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace zk::host {

namespace {

// How often a door asks again while a night works.
constexpr std::chrono::milliseconds kDoorAsksEvery{20};

struct flock lockOf(short type, off_t start, off_t length) {
    struct flock l {};
    l.l_type = type;
    l.l_whence = SEEK_SET;
    l.l_start = start;
    l.l_len = length;
    return l;
}

} // namespace

bool noRecordLocks(Errno cause) {
    return cause.value == EINVAL || cause.value == ENOLCK;
}

ByteHolder holderOf(const FoundLock& lock) {
    if (lock.start != kRunLockByte) return ByteHolder::FromBelow;
    return lock.type == F_WRLCK ? ByteHolder::Night : ByteHolder::Door;
}

LockAnswer askLock(int fd, short type, off_t start, off_t length) {
    struct flock query = lockOf(type, start, length);
    while (::fcntl(fd, F_OFD_GETLK, &query) != 0) {
        if (errno == EINTR) {
            query = lockOf(type, start, length);
            continue;
        }
        if (noRecordLocks(Errno{errno})) return {};
        return {std::nullopt, Errno{errno}};
    }
    if (query.l_type == F_UNLCK) return {};
    return {FoundLock{query.l_type, query.l_start, query.l_len, query.l_pid}, {}};
}

LockAnswer takeRunByte(int fd, short type) {
    // The lock that kept it away may go between the two calls: then it is taken again.
    for (int tries = 0;; ++tries) {
        struct flock lock = lockOf(type, kRunLockByte, 1);
        if (::fcntl(fd, F_OFD_SETLK, &lock) == 0) return {};
        const int err = errno;
        if (err == EINTR) continue;
        if (err != EAGAIN && err != EACCES) return {std::nullopt, Errno{err}};
        LockAnswer holder = askLock(fd, type, kRunLockByte, 1);
        if (holder.lock || holder.cause.value != 0) return holder;
        if (tries == 100) return {std::nullopt, Errno{err}};
    }
}

void releaseRunByte(int fd) {
    struct flock lock = lockOf(F_UNLCK, kRunLockByte, 1);
    while (::fcntl(fd, F_OFD_SETLK, &lock) != 0 && errno == EINTR) {
    }
}

NightHold holdNightOff(const std::string& playerPath, std::chrono::milliseconds patience) {
    using Lacking = NightHold::Lacking;
    NightHold hold;
    // Looked at first (a device in its place is never opened: opening a serial port drops its
    // line), then opened without blocking and looked at again: the same file, a regular one.
    struct stat looked {};
    if (::stat(playerPath.c_str(), &looked) != 0) {
        hold.cause = Errno{errno};
        hold.lacking = hold.cause.value == ENOENT ? Lacking::NoGame : Lacking::CannotRead;
        return hold;
    }
    if (!S_ISREG(looked.st_mode)) {
        hold.lacking = Lacking::NotRegular;
        return hold;
    }
    Opened opened;
    do {
        opened = openFile(playerPath, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    } while (opened.cause.value == EINTR && signals::pending() == 0);
    // A break signal during the open ends the door as soon as it returns.
    if (const int sig = signals::pending()) {
        hold.lacking = Lacking::BrokenOff;
        hold.signal = sig;
        return hold;
    }
    if (!opened.fd) {
        hold.lacking = opened.cause.value == ENOENT ? Lacking::NoGame : Lacking::CannotRead;
        hold.cause = opened.cause;
        return hold;
    }
    struct stat st {};
    if (::fstat(opened.fd.get(), &st) != 0) {
        hold.lacking = Lacking::CannotRead;
        hold.cause = Errno{errno};
        return hold;
    }
    if (!S_ISREG(st.st_mode) || st.st_dev != looked.st_dev || st.st_ino != looked.st_ino) {
        hold.lacking = Lacking::NotRegular;
        return hold;
    }
    LockAnswer taken;
    const auto tried = [&] {
        taken = takeRunByte(opened.fd.get(), F_RDLCK);
        // Only a night that works is waited for; anything else is told at once.
        return !taken.lock || holderOf(*taken.lock) != ByteHolder::Night;
    };
    switch (
        signals::waitUntil(std::chrono::steady_clock::now() + patience, kDoorAsksEvery, tried)) {
    case signals::Waited::BrokenOff:
        hold.lacking = Lacking::BrokenOff;
        hold.signal = signals::pending();
        return hold;
    case signals::Waited::TimedOut:
        hold.lacking = Lacking::NightWorked;
        hold.lock = taken.lock;
        return hold;
    case signals::Waited::Ready:
        break;
    }
    if (taken.cause.value != 0) {
        hold.lacking = Lacking::QueryFailed;
        hold.cause = taken.cause;
    } else if (taken.lock) {
        hold.lacking = Lacking::FromBelow;
        hold.lock = taken.lock;
    } else {
        hold.fd = std::move(opened.fd);
    }
    return hold;
}

} // namespace zk::host
