#include "host/save.h"

#include "host/fd.h"
#include "host/io.h"
#include "host/names.h"
#include "host/ownership.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace zk::host {

namespace {

mode_t creationMode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// Why an existing target, entry `name` of dir, may not be replaced, or 0 when it may.
Errno refusal(const Directory& dir, const std::string& name, const struct stat& old) {
    // A directory, a device or a pipe is never renamed over, nor waited on.
    if (!S_ISREG(old.st_mode)) return notRegularRefusal();
    if ((old.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return Errno{EACCES}; // read-only
    // Whatever else keeps this user from writing it, a read-only file system (EROFS) included:
    // asked with the effective ids, which the open and the rename go by.
    return Errno{::faccessat(dir.fd(), name.c_str(), W_OK, AT_EACCESS) == 0 ? 0 : errno};
}

SaveFailure failureAt(SaveStep step, Errno cause, const std::string& target) {
    return SaveFailure{step, cause, target, directoryOfExists(target)};
}

// The refusal of a save over a target found changed since it was read (found as `now`).
SaveFailure changedFailure(const std::string& target, const FileStamp& now) {
    SaveFailure changed{SaveStep::Check, Errno{0}, target};
    changed.changed = true;
    changed.found = now;
    return changed;
}

// Whether the save is asked to keep a change and the target, found as now, has one.
bool changedIn(const SaveOptions& options, const Target& t, const FileStamp& now) {
    return options.known != nullptr &&
           changedSince(*options.known, now, t.nameDirDevice, t.nameDirInode);
}

// Writes bytes at offset 0 in one write and cuts the file to their length; 0 or the errno.
// A short write fails: a few hundred bytes fit in one block or not at all. The rest is
// written once more only to learn why (EFBIG from a file-size limit, EDQUOT); when that
// tells nothing, the disk is full.
int writeInPlace(int fd, std::string_view bytes) {
    const Transfer first = writeOnce(fd, bytes, OnBreak::GoOn, 0);
    if (first.cause.value != 0) return first.cause.value;
    if (first.done != bytes.size()) {
        const Errno rest =
            writeOnce(fd, bytes.substr(first.done), OnBreak::GoOn, static_cast<off_t>(first.done))
                .cause;
        return rest.value != 0 ? rest.value : ENOSPC;
    }
    return cut(fd, static_cast<off_t>(bytes.size()), OnBreak::GoOn).value;
}

// What the program's own writes left of the file open on fd.
void noteWritten(int fd, const SaveOptions& options) {
    struct stat st {};
    if (options.written != nullptr && statusOf(fd, st).value == 0) *options.written = stampOf(st);
}

// Rewrites the target in place, for a directory that refuses a new entry while the file
// itself may be written (a sysop in the game's group, the directory not group-writable): the
// same inode, owner, group and mode. It is opened on the directory's descriptor without
// following a link, and must be the very file that was checked. The former bytes are read
// first; when the write, the cut or the flush fails, they are written back, so that a failure
// leaves the former file. Break signals are looked at before the write only: from there to
// the flush they wait, and the flush is the commit point.
std::optional<SaveFailure> rewriteInPlace(const Target& t, std::string_view bytes,
                                          const SaveOptions& options) {
    const std::string& target = t.shown;
    // Looked at before it is opened, so that a device put in the file's place since the check
    // is never opened, and opened without blocking, so that a pipe is not waited on; a link
    // put there is not followed.
    struct stat st {};
    Opened opened = openRegular(t.dir, t.name, O_RDWR, std::numeric_limits<off_t>::max(), st);
    if (opened.cause.notRegular) return failureAt(SaveStep::Check, opened.cause, target);
    // Swapped for another file between the two looks (replacedRefusal()): nothing is written
    // to it.
    if (!opened.fd) return failureAt(SaveStep::Create, opened.cause, target);
    const int fd = opened.fd.get();
    // It must be the very file that was checked.
    if (st.st_dev != t.status.st_dev || st.st_ino != t.status.st_ino)
        return failureAt(SaveStep::Check, Errno{EACCES}, target);
    // What it is now, as late as can be before it is written: a change made since it was
    // read keeps it.
    if (changedIn(options, t, stampOf(st))) return changedFailure(target, stampOf(st));
    const Contents former = readToEnd(fd, kAnySize, OnBreak::GoOn, 0);
    if (former.cause.value != 0) return failureAt(SaveStep::Create, former.cause, target);
    if (options.stopBeforeCommit && options.stopBeforeCommit())
        return SaveFailure{SaveStep::Write, Errno{0}, target, true, true};

    SaveStep step = SaveStep::Write;
    int err = writeInPlace(fd, bytes);
    if (err == 0) {
        step = SaveStep::Flush;
        err = flush(fd, OnBreak::GoOn).value;
    }
    // Once flushed the bytes are on disk: a close that fails after that changes nothing.
    if (err == 0) {
        noteWritten(fd, options);
        return std::nullopt;
    }
    // Put back what was there; the failure is reported either way.
    if (writeInPlace(fd, former.bytes) == 0) (void)flush(fd, OnBreak::GoOn);
    noteWritten(fd, options);
    return failureAt(step, Errno{err}, target);
}

// The check step: the target reached, and why it may not be replaced (0 when it may).
SaveTarget checked(const Target& t) {
    SaveTarget c;
    c.target = t.shown;
    c.refusedPath = t.causePath;
    c.exists = t.exists;
    c.status = t.status;
    c.refusal = t.cause;
    if (c.refusal.value == 0 && t.exists) {
        c.refusal = refusal(t.dir, t.name, t.status);
        c.refusedPath = t.shown;
    }
    return c;
}

} // namespace

bool changedSince(const KnownFile& known, const FileStamp& now, dev_t nameDirDevice,
                  ino_t nameDirInode) {
    if (!now.exists) return false;
    if (sameFile(now, known.file)) return !sameStamp(now, known.file);
    if (known.otherFileIsChanged) return true;
    return known.directoryKnown && nameDirDevice == known.directoryDevice &&
           nameDirInode == known.directoryInode;
}

SaveTarget checkSaveTarget(const std::string& hostPath) {
    return checked(reachTarget(hostPath));
}

std::optional<SaveFailure> replaceFile(const std::string& hostPath, std::string_view bytes,
                                       const SaveOptions& options) {
    const Target t = reachTarget(hostPath, options.fixedName);
    // A directory on the way that is not there: nothing can be created in it.
    if (t.missingDirectory && t.cause.value == ENOENT)
        return SaveFailure{SaveStep::Create, t.cause, t.shown, false};
    const SaveTarget check = checked(t);
    if (check.refusal.value != 0)
        return failureAt(SaveStep::Check, check.refusal, check.refusedPath);
    const std::string& target = t.shown;
    if (t.exists && changedIn(options, t, stampOf(t.status)))
        return changedFailure(target, stampOf(t.status));
    const bool exists = t.exists;
    const struct stat& old = t.status;
    const Directory& dir = t.dir;

    std::string temp;
    Opened created = dir.createTemporary("." + t.name + ".", temp);
    if (!created.fd) {
        const int e = created.cause.value;
        // The directory refuses a new entry but the file may be written: then in place.
        if (exists && (e == EACCES || e == EPERM)) return rewriteInPlace(t, bytes, options);
        return failureAt(SaveStep::Create, Errno{e}, target);
    }
    Fd fd = std::move(created.fd);

    // The temporary file goes with every failure; the descriptor closes as fd goes.
    auto fail = [&](SaveStep step, int e) {
        fd.reset();
        (void)dir.removeAt(temp);
        return failureAt(step, Errno{e}, target);
    };

    if (exists) {
        // The owner and group where the host allows both; else the group alone (an owner
        // of (uid_t)-1 leaves the owner as it is).
        if (ruled([&] { return systemCalls().fchown(fd.get(), old.st_uid, old.st_gid); }) != 0)
            (void)ruled(
                [&] { return systemCalls().fchown(fd.get(), static_cast<uid_t>(-1), old.st_gid); });
        if (ruled([&] { return systemCalls().fchmod(fd.get(), old.st_mode & 07777); }) != 0)
            return fail(SaveStep::Create, errno);
    } else {
        if (ruled([&] { return systemCalls().fchmod(fd.get(), creationMode()); }) != 0)
            return fail(SaveStep::Create, errno);
        // Made by root (a sysop's sudo) in another user's directory: that user's, as the
        // directory's descriptor tells whose it is.
        const Errno e = handOver(fd.get(), dir.status());
        if (e.value != 0 && options.handOverFailure != nullptr) *options.handOverFailure = e;
    }

    if (const Errno e = writeWhole(fd.get(), bytes, OnBreak::GoOn).cause; e.value != 0)
        return fail(SaveStep::Write, e.value);
    if (const Errno e = flush(fd.get(), OnBreak::GoOn); e.value != 0)
        return fail(SaveStep::Flush, e.value);
    FileStamp written;
    struct stat st {};
    if (statusOf(fd.get(), st).value == 0) written = stampOf(st);
    if (const Errno closed = fd.close(); closed.value != 0)
        return fail(SaveStep::Close, closed.value);
    // The last moment a break can still keep the former file.
    if (options.stopBeforeCommit && options.stopBeforeCommit()) {
        (void)dir.removeAt(temp);
        return SaveFailure{SaveStep::Rename, Errno{0}, target, true, true};
    }
    // The last look at what the rename replaces: a change made since it was read keeps it.
    if (options.known != nullptr) {
        struct stat now {};
        const Errno e = dir.statAt(t.name, now);
        if (e.value != 0 && e.value != ENOENT) {
            (void)dir.removeAt(temp);
            return failureAt(SaveStep::Rename, e, target);
        }
        const FileStamp found = e.value == 0 ? stampOf(now) : FileStamp{};
        if (changedIn(options, t, found)) {
            (void)dir.removeAt(temp);
            return changedFailure(target, found);
        }
    }
    if (const Errno e = dir.renameAt(temp, t.name); e.value != 0)
        return fail(SaveStep::Rename, e.value);
    if (options.written != nullptr) *options.written = written;

    // Makes the rename itself durable; some file systems refuse, which costs nothing.
    (void)dir.flush();
    return std::nullopt;
}

} // namespace zk::host
