#include "host/errors.h"

#include "host/names.h"

#include <cerrno>
#include <sys/stat.h>

namespace zk::host {

namespace {

bool directoryOfExists(const std::string& hostPath) {
    struct stat st {};
    return ::stat(directoryOf(hostPath).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isLockCause(int e) {
    return e == EAGAIN || e == EWOULDBLOCK || e == EBUSY || e == ETXTBSY;
}

} // namespace

DosCode dosCodeFor(Errno cause, const std::string& hostPath) {
    switch (cause.value) {
    case ENOENT:
        return {directoryOfExists(hostPath) ? std::uint16_t{2} : std::uint16_t{3}};
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
        return {3};
    case EMFILE:
    case ENFILE:
        return {4};
    case EBADF:
        return {6};
    case ENOMEM:
        return {8};
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return {101};
    case EROFS:
        return {150};
    case ENXIO:
    case ENODEV:
    case ENOMEDIUM:
        return {152};
    case EIO:
        return {162};
    default:
        return {5}; // EACCES, EPERM, EISDIR, ETXTBSY, EEXIST and the rest
    }
}

DosCode dosStartCodeFor(Errno cause, const std::string& hostPath) {
    switch (cause.value) {
    case E2BIG:
        return {10};
    case ENOEXEC:
        return {11};
    default:
        return dosCodeFor(cause, hostPath);
    }
}

const char* messageText(MaintMessage message) {
    switch (message) {
    case MaintMessage::FileNotFound:
        return "File not found";
    case MaintMessage::DiskFull:
        return "Disk full";
    case MaintMessage::BadRecordNumber:
        return "Bad record number";
    case MaintMessage::TooManyFiles:
        return "Too many files";
    case MaintMessage::PermissionDenied:
        return "Permission denied";
    case MaintMessage::PathFileAccess:
        return "Path/File access error";
    case MaintMessage::PathNotFound:
        return "Path not found";
    }
    return "Path/File access error";
}

bool refusesAccess(Errno cause) {
    const int e = cause.value;
    return e == EACCES || e == EPERM || e == EROFS || isLockCause(e);
}

MaintMessage openMessageFor(Errno cause) {
    const int e = cause.value;
    if (e == ENOENT || e == ENOTDIR) return MaintMessage::PathNotFound;
    if (isLockCause(e)) return MaintMessage::PermissionDenied;
    return MaintMessage::PathFileAccess;
}

MaintMessage createMessageFor(Errno cause) {
    const int e = cause.value;
    if (e == ENOENT || e == ENOTDIR) return MaintMessage::PathNotFound;
    if (e == ENOSPC || e == EDQUOT || e == EMLINK) return MaintMessage::TooManyFiles;
    return MaintMessage::PathFileAccess;
}

MaintMessage transferMessageFor(Errno cause) {
    const int e = cause.value;
    if (e == ENOSPC || e == EDQUOT || e == EFBIG) return MaintMessage::DiskFull;
    if (e == EAGAIN || e == EWOULDBLOCK) return MaintMessage::PermissionDenied;
    if (e == EINVAL || e == EOVERFLOW) return MaintMessage::BadRecordNumber;
    return MaintMessage::PathFileAccess;
}

} // namespace zk::host
