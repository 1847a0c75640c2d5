#include "host/run_lock.h"

#include "host/dir.h"
#include "host/io.h"
#include "host/signals.h"

#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>

namespace zk::host {

namespace {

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
    if (lock.start == kDoorWaitsByte && lock.type == F_RDLCK) return ByteHolder::Door;
    if (lock.start != kRunLockByte) return ByteHolder::FromBelow;
    return lock.type == F_WRLCK ? ByteHolder::Night : ByteHolder::Door;
}

LockAnswer askLock(int fd, short type, off_t start, off_t length) {
    struct flock query {};
    // Asked afresh after an interrupted call, which may have left the query changed.
    const Errno asked = retried(OnBreak::GoOn, [&] {
        query = lockOf(type, start, length);
        return systemCalls().fcntlLock(fd, F_OFD_GETLK, &query);
    });
    if (asked.value != 0) {
        if (noRecordLocks(asked)) return {};
        return {std::nullopt, asked};
    }
    if (query.l_type == F_UNLCK) return {};
    return {FoundLock{query.l_type, query.l_start, query.l_len, query.l_pid}, {}};
}

LockAnswer takeRunByte(int fd, short type) {
    // The lock that kept it away may go between the two calls: then it is taken again.
    for (int tries = 0;; ++tries) {
        struct flock lock = lockOf(type, kRunLockByte, 1);
        const int err = retried(OnBreak::GoOn, [&] {
                            return systemCalls().fcntlLock(fd, F_OFD_SETLK, &lock);
                        }).value;
        if (err == 0) return {};
        if (err != EAGAIN && err != EACCES) return {std::nullopt, Errno{err}};
        LockAnswer holder = askLock(fd, type, kRunLockByte, 1);
        if (holder.lock || holder.cause.value != 0) return holder;
        if (tries == 100) return {std::nullopt, Errno{err}};
    }
}

namespace {

void unlockByte(int fd, off_t byte) {
    struct flock lock = lockOf(F_UNLCK, byte, 1);
    (void)retried(OnBreak::GoOn, [&] { return systemCalls().fcntlLock(fd, F_OFD_SETLK, &lock); });
}

// Says that a door waits: a read lock on the byte after the run lock's. Only a game's lock to
// the end of the file could keep it away; the door then waits without saying so.
bool announceWaiting(int fd) {
    struct flock lock = lockOf(F_RDLCK, kDoorWaitsByte, 1);
    return retried(OnBreak::GoOn, [&] {
               return systemCalls().fcntlLock(fd, F_OFD_SETLK, &lock);
           }).value == 0;
}

} // namespace

void releaseRunByte(int fd) {
    unlockByte(fd, kRunLockByte);
}

LockAnswer askDoorWaiting(int fd) {
    LockAnswer answer = askLock(fd, F_WRLCK, kDoorWaitsByte, 1);
    if (answer.lock && holderOf(*answer.lock) != ByteHolder::Door) answer.lock.reset();
    return answer;
}

NightHold askForTheHold(const std::string& playerPath) {
    using Lacking = NightHold::Lacking;
    NightHold hold;
    // Opened as openRegular opens a file: looked at first (a device in its place is never
    // opened: opening a serial port drops its line), then opened without blocking and looked at
    // again: the same file, a regular one. A break signal during the look, or by the time the
    // open returns, ends the door at once.
    struct stat st {};
    RegularOpened opened =
        openRegular(playerPath, O_RDONLY, std::numeric_limits<off_t>::max(), st, OnBreak::GiveUp);
    if (opened.cause.value == EINTR ||
        (opened.failed != RegularStep::Look && signals::pending() != 0)) {
        hold.lacking = Lacking::BrokenOff;
        hold.signal = signals::pending();
        return hold;
    }
    if (!opened.fd) {
        // What was opened is not the file looked at: told as no regular file, as a FIFO swapped
        // in would be.
        hold.cause = opened.cause.replaced ? notRegularRefusal() : opened.cause;
        hold.lacking = hold.cause.value == ENOENT ? Lacking::NoGame : Lacking::CannotRead;
        return hold;
    }
    // The open file goes to the started program: it is an ordinary, blocking one there.
    const int flags = ::fcntl(opened.fd.get(), F_GETFL);
    if (flags >= 0) (void)::fcntl(opened.fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    const LockAnswer taken = takeRunByte(opened.fd.get(), F_RDLCK);
    if (taken.cause.value != 0) {
        hold.lacking = Lacking::QueryFailed;
        hold.cause = taken.cause;
    } else if (taken.lock && holderOf(*taken.lock) == ByteHolder::Night) {
        // A night works: the door says that it waits, so that a night that has not yet
        // changed a slot gives way to it.
        (void)announceWaiting(opened.fd.get());
        hold.pending = true;
        hold.lock = taken.lock;
        hold.fd = std::move(opened.fd);
    } else if (taken.lock) {
        hold.lacking = Lacking::FromBelow;
        hold.lock = taken.lock;
    } else {
        hold.fd = std::move(opened.fd);
    }
    return hold;
}

bool askAgainForTheHold(NightHold& hold) {
    if (!hold.pending) return false;
    const LockAnswer taken = takeRunByte(hold.fd.get(), F_RDLCK);
    if (taken.lock || taken.cause.value != 0) return true;
    unlockByte(hold.fd.get(), kDoorWaitsByte);
    hold.pending = false;
    return false;
}

void waitForTheHold(NightHold& hold, std::chrono::milliseconds patience) {
    using Lacking = NightHold::Lacking;
    if (!hold.pending) return;
    LockAnswer taken;
    const auto tried = [&] {
        taken = takeRunByte(hold.fd.get(), F_RDLCK);
        // Only a night that works is waited for; anything else is told at once.
        return !taken.lock || holderOf(*taken.lock) != ByteHolder::Night;
    };
    switch (
        signals::waitUntil(std::chrono::steady_clock::now() + patience, kDoorAsksEvery, tried)) {
    case signals::Waited::BrokenOff:
        hold.lacking = Lacking::BrokenOff;
        hold.signal = signals::pending();
        hold.pending = false;
        hold.fd.reset();
        return;
    case signals::Waited::TimedOut:
        // The program runs all the same, and the hold stays pending while it runs: the night
        // sees at its commit that a player came in.
        hold.lacking = Lacking::NightWorked;
        hold.lock = taken.lock;
        return;
    case signals::Waited::Ready:
        break;
    }
    hold.pending = false;
    if (taken.cause.value != 0) {
        hold.lacking = Lacking::QueryFailed;
        hold.cause = taken.cause;
        hold.fd.reset();
    } else if (taken.lock) {
        hold.lacking = Lacking::FromBelow;
        hold.lock = taken.lock;
        hold.fd.reset();
    } else {
        unlockByte(hold.fd.get(), kDoorWaitsByte);
    }
}

NightHold holdNightOff(const std::string& playerPath, std::chrono::milliseconds patience) {
    NightHold hold = askForTheHold(playerPath);
    waitForTheHold(hold, patience);
    return hold;
}

} // namespace zk::host
