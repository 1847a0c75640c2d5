// The run lock's byte of player.dat, where the nights and the doors meet.
//
// A night (and a restore) holds an OFD write lock on the one byte at 2^40, far past every
// slot and every offset a DOS program can name (DOS offsets are 32 bits); a door, and
// zkconfig while the player editor or the reset program runs, holds an OFD read lock on it.
// Any number of read locks go together, a write lock goes with none: two nights exclude each
// other, and no night runs while a player may be in the game. OFD locks belong to the open
// file, so closing its descriptor lets go, however the program ends.
//
// No flock is ever taken or asked about: a DOS emulator takes flock(LOCK_EX) on the game's
// files around each of its own record-lock calls, without a timeout, and would freeze behind
// one held here. And a record lock on this byte collides with no record lock a DOS program
// takes (NFS and SMB would turn a flock into a lock on the whole file).
//
// The byte after it (2^40 + 1) says that a door waits: a door that finds a night at work holds
// a read lock there while it waits, and a night that has not yet changed a slot gives way to
// it. A door whose wait ran out (a night that stalled) holds it while its command runs, until
// it has the run lock's byte, so that the night sees at its commit that a player came in.
#pragma once

#include "host/errors.h"
#include "host/fd.h"

#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>

namespace zk::host {

inline constexpr off_t kRunLockByte = off_t{1} << 40;
// The byte a waiting door holds a read lock on.
inline constexpr off_t kDoorWaitsByte = kRunLockByte + 1;

// A lock of another open file, as a lock query reports it.
struct FoundLock {
    short type;   // F_RDLCK or F_WRLCK
    off_t start;  // its first byte
    off_t length; // 0: to the end of the file, however far it grows
    pid_t pid;    // the process that holds a POSIX lock; -1 for an OFD lock, which names none
};

// Who holds the run lock's byte: a night's write lock or a door's read lock starts exactly
// there (a door's read locks on both bytes may be one lock over both); a door's read lock on
// the byte after it starts there; any other lock reaches them from below (a DOS lock of length
// 0, which an emulator turns into a lock to the end of the file).
enum class ByteHolder { Night, Door, FromBelow };
ByteHolder holderOf(const FoundLock& lock);

// The answer to a lock query: the conflicting lock, if any, or the errno of a query that
// failed. A file system without such locks (EINVAL, ENOLCK) answers "none": there is nothing
// to respect there. An interrupted query (EINTR) is asked again.
struct LockAnswer {
    std::optional<FoundLock> lock;
    Errno cause;
};
// Whether another open file holds a lock on bytes start to start + length - 1 (length 0: to
// the end of the file) that conflicts with a lock of `type` (F_RDLCK or F_WRLCK).
LockAnswer askLock(int fd, short type, off_t start, off_t length);

// Takes a lock of `type` on the run lock's byte of fd, without waiting. Held: the answer is
// empty. Kept away: the lock that holds the byte. Any failure: its errno, EINVAL or ENOLCK
// for a file system without OFD locks (see noRecordLocks).
LockAnswer takeRunByte(int fd, short type);
// Whether a lock call's errno says that the file system has no such locks.
bool noRecordLocks(Errno cause);
// Lets go of the run lock's byte of fd (the descriptor stays open).
void releaseRunByte(int fd);
// A door's lock on the byte that says a door waits (a write-lock query there), if one is held
// by another open file; any other lock found there is not a door's and is not answered.
LockAnswer askDoorWaiting(int fd);

// The door's hold on the night: a read lock on the run lock's byte of the game's player.dat,
// on a descriptor of its own (close-on-exec), which the started program inherits (see
// runProgram), so that no night runs while the door, its command or anything the command left
// running holds it.
struct NightHold {
    // Why the hold could not be had; the door then runs all the same (a player is never kept
    // out).
    enum class Lacking {
        None,        // held
        NoGame,      // no player.dat: there is no game to protect (cause: the open's errno)
        CannotRead,  // it cannot be opened for reading (cause), or is no regular file (a FIFO,
                     // a device or a directory in its place: notRegularRefusal())
        QueryFailed, // the lock call failed (cause)
        FromBelow,   // a game's lock reaches the byte from below (lock)
        NightWorked, // a night held the byte for the whole patience
        BrokenOff,   // a break signal ended the wait (signal): nothing is to be run
    };
    Lacking lacking = Lacking::None;
    // Open, read-only, while held, and while the hold is pending.
    Fd fd;
    // A night holds the run lock's byte: the hold is a read lock on the byte after it, which
    // says that a door waits, and the run lock's byte is still to be had. Pending before the
    // wait, and after a wait that ran out (NightWorked), while the program runs.
    bool pending = false;
    Errno cause;
    std::optional<FoundLock> lock;
    int signal = 0;
};
// Looks at playerPath (a device in its place is never opened), opens it for reading without
// blocking (a FIFO in its place never holds the door up), checks that it opened the file it
// looked at (openRegular), and asks for the read lock once, without waiting; a break signal
// during the look or the open ends the work at once (BrokenOff). When a night holds the byte, the
// hold is pending: the read lock on the byte after it says that a door waits.
NightHold askForTheHold(const std::string& playerPath);
// For a pending hold: asks for the run lock's byte again while a night holds it (a night takes
// milliseconds), up to `patience`; a break signal ends that wait, a stop stops it. After the
// patience the hold stays pending (NightWorked).
void waitForTheHold(NightHold& hold, std::chrono::milliseconds patience);
// Both at once: the door's hold, waited for.
NightHold holdNightOff(const std::string& playerPath, std::chrono::milliseconds patience);
// For a pending hold, while the program runs: asks for the run lock's byte once more and, once
// it is held, lets go of the byte after it. Whether the hold is still pending.
bool askAgainForTheHold(NightHold& hold);
// How often a pending hold asks again.
inline constexpr std::chrono::milliseconds kDoorAsksEvery{20};

// How long a door waits for a night that works.
inline constexpr std::chrono::milliseconds kDoorPatience{10000};

} // namespace zk::host
