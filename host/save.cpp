#include "host/save.h"

#include "host/fd.h"
#include "host/io.h"
#include "host/names.h"
#include "host/ownership.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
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

// Why an existing target may not be replaced, or 0 when it may.
Errno refusal(const std::string& target, const struct stat& old) {
    // A directory, a device or a pipe is never renamed over, nor waited on.
    if (!S_ISREG(old.st_mode)) return notRegularRefusal();
    if ((old.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return Errno{EACCES}; // read-only
    // Whatever else keeps this user from writing it, a read-only file system (EROFS) included:
    // asked with the effective ids, which the open and the rename go by.
    return Errno{::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) == 0 ? 0 : errno};
}

SaveFailure failureAt(SaveStep step, Errno cause, const std::string& target) {
    return SaveFailure{step, cause, target, directoryOfExists(target)};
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

// Rewrites the target in place, for a directory that refuses a new entry while the file
// itself may be written (a sysop in the game's group, the directory not group-writable): the
// same inode, owner, group and mode. The former bytes are read first; when the write, the
// cut or the flush fails, they are written back, so that a failure leaves the former file.
// Break signals are looked at before the write only: from there to the flush they wait, and
// the flush is the commit point.
std::optional<SaveFailure> rewriteInPlace(const std::string& target, std::string_view bytes,
                                          const std::function<bool()>& stopBeforeCommit) {
    // Without blocking: a pipe put in the file's place since the check is not waited on.
    Opened opened = openFile(target, O_RDWR | O_NONBLOCK);
    if (!opened.fd) return failureAt(SaveStep::Create, opened.cause, target);
    const int fd = opened.fd.get();
    struct stat st {};
    if (::fstat(fd, &st) != 0) return failureAt(SaveStep::Create, Errno{errno}, target);
    // Opened after the check: what is there now must still be a regular file.
    if (!S_ISREG(st.st_mode)) return failureAt(SaveStep::Check, notRegularRefusal(), target);
    const Contents former = readToEnd(fd, kAnySize, OnBreak::GoOn, 0);
    if (former.cause.value != 0) return failureAt(SaveStep::Create, former.cause, target);
    if (stopBeforeCommit && stopBeforeCommit())
        return SaveFailure{SaveStep::Write, Errno{0}, target, true, true};

    SaveStep step = SaveStep::Write;
    int err = writeInPlace(fd, bytes);
    if (err == 0) {
        step = SaveStep::Flush;
        err = flush(fd, OnBreak::GoOn).value;
    }
    // Once flushed the bytes are on disk: a close that fails after that changes nothing.
    if (err == 0) return std::nullopt;
    // Put back what was there; the failure is reported either way.
    if (writeInPlace(fd, former.bytes) == 0) (void)flush(fd, OnBreak::GoOn);
    return failureAt(step, Errno{err}, target);
}

} // namespace

SaveTarget checkSaveTarget(const std::string& hostPath) {
    // A symbolic link keeps pointing at the file it names, which is replaced.
    const LinkChain chain = followLinks(hostPath);
    SaveTarget checked;
    checked.target = chain.target;
    checked.refusedPath = chain.target;
    if (chain.cause.value != 0) {
        checked.refusal = chain.cause;
        return checked;
    }
    // Whether the target may be replaced is a fact: a status that cannot be read fails here.
    const int statError = ::stat(checked.target.c_str(), &checked.status) == 0 ? 0 : errno;
    checked.exists = statError == 0;
    if (statError != 0 && statError != ENOENT) {
        checked.refusal = Errno{statError};
    } else if (!mayFollow(chain, checked.exists ? std::optional<uid_t>(checked.status.st_uid)
                                                : std::nullopt)) {
        checked.refusal = foreignLinkRefusal();
        checked.refusedPath = hostPath;
    } else if (checked.exists) {
        checked.refusal = refusal(checked.target, checked.status);
    }
    return checked;
}

std::optional<SaveFailure> replaceFile(const std::string& hostPath, std::string_view bytes,
                                       const std::function<bool()>& stopBeforeCommit,
                                       Errno* handOverFailure) {
    // A name that holds a NUL byte is a path that is not there.
    if (holdsNul(hostPath)) return SaveFailure{SaveStep::Create, Errno{ENOENT}, hostPath, false};
    const SaveTarget checked = checkSaveTarget(hostPath);
    if (checked.refusal.value != 0)
        return failureAt(SaveStep::Check, checked.refusal, checked.refusedPath);
    const std::string& target = checked.target;
    const bool exists = checked.exists;
    const struct stat& old = checked.status;

    const HostPathParts parts = splitHostPath(target);
    std::string temp = parts.dir + "." + parts.name + ".XXXXXX";
    Fd fd(::mkstemp(temp.data()));
    if (!fd) {
        const int e = errno;
        // The directory refuses a new entry but the file may be written: then in place.
        if (exists && (e == EACCES || e == EPERM))
            return rewriteInPlace(target, bytes, stopBeforeCommit);
        return failureAt(SaveStep::Create, Errno{e}, target);
    }

    // The temporary file goes with every failure; the descriptor closes as fd goes.
    auto fail = [&](SaveStep step, int e) {
        fd.reset();
        ::unlink(temp.c_str());
        return failureAt(step, Errno{e}, target);
    };

    if (exists) {
        // The owner and group where the host allows both; else the group alone (an owner
        // of (uid_t)-1 leaves the owner as it is).
        if (::fchown(fd.get(), old.st_uid, old.st_gid) != 0)
            (void)::fchown(fd.get(), static_cast<uid_t>(-1), old.st_gid);
        if (::fchmod(fd.get(), old.st_mode & 07777) != 0) return fail(SaveStep::Create, errno);
    } else {
        if (::fchmod(fd.get(), creationMode()) != 0) return fail(SaveStep::Create, errno);
        // Made by root (a sysop's sudo) in another user's directory: that user's. Whose the
        // directory is is a fact too: a status that cannot be read fails the save.
        if (::geteuid() == 0) {
            struct stat dir {};
            if (::stat(parts.dir.empty() ? "." : parts.dir.c_str(), &dir) != 0)
                return fail(SaveStep::Create, errno);
            const Errno e = handOver(fd.get(), dir);
            if (e.value != 0 && handOverFailure != nullptr) *handOverFailure = e;
        }
    }

    if (const Errno e = writeWhole(fd.get(), bytes, OnBreak::GoOn).cause; e.value != 0)
        return fail(SaveStep::Write, e.value);
    if (const Errno e = flush(fd.get(), OnBreak::GoOn); e.value != 0)
        return fail(SaveStep::Flush, e.value);
    if (const Errno closed = fd.close(); closed.value != 0)
        return fail(SaveStep::Close, closed.value);
    // The last moment a break can still keep the former file.
    if (stopBeforeCommit && stopBeforeCommit()) {
        ::unlink(temp.c_str());
        return SaveFailure{SaveStep::Rename, Errno{0}, target, true, true};
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) return fail(SaveStep::Rename, errno);

    // Makes the rename itself durable; some file systems refuse, which costs nothing. The
    // directory is only read here, so a directory reached through a link is flushed too.
    const Fd dir(::open(directoryOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir) (void)flush(dir.get(), OnBreak::GoOn);
    return std::nullopt;
}

} // namespace zk::host
