#include "maint/failure.h"

#include <cerrno>
#include <string>

namespace zk::maint {

namespace {

// Another program's lock or sharing restriction.
bool isLockCause(int e) {
    return e == EAGAIN || e == EWOULDBLOCK || e == EBUSY || e == ETXTBSY;
}

} // namespace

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

bool refusesAccess(host::Errno cause) {
    const int e = cause.value;
    return e == EACCES || e == EPERM || e == EROFS || isLockCause(e);
}

MaintMessage openMessageFor(host::Errno cause) {
    const int e = cause.value;
    if (e == ENOENT || e == ENOTDIR) return MaintMessage::PathNotFound;
    if (isLockCause(e)) return MaintMessage::PermissionDenied;
    return MaintMessage::PathFileAccess;
}

MaintMessage createMessageFor(host::Errno cause) {
    const int e = cause.value;
    if (e == ENOENT || e == ENOTDIR) return MaintMessage::PathNotFound;
    if (e == ENOSPC || e == EDQUOT || e == EMLINK) return MaintMessage::TooManyFiles;
    return MaintMessage::PathFileAccess;
}

MaintMessage transferMessageFor(host::Errno cause) {
    const int e = cause.value;
    if (e == ENOSPC || e == EDQUOT || e == EFBIG) return MaintMessage::DiskFull;
    if (e == EAGAIN || e == EWOULDBLOCK) return MaintMessage::PermissionDenied;
    if (e == EINVAL || e == EOVERFLOW) return MaintMessage::BadRecordNumber;
    return MaintMessage::PathFileAccess;
}

void tell(std::string_view text, host::LinePriority priority) {
    host::writeErrorLine(std::string(kProgram) + ": " + std::string(text), priority);
}

std::string notRegularText() {
    return host::causeText(host::notRegularRefusal());
}

std::string tooLargeText(std::string_view size) {
    return std::string(size) + " bytes, larger than a game's file";
}

void tellCause(std::string_view path, std::string_view why, host::LinePriority priority) {
    host::writeErrorLine(host::causeLine(kProgram, path, why), priority);
}

void tellCause(std::string_view path, host::Errno cause, host::LinePriority priority) {
    tellCause(path, std::string_view(host::causeText(cause)), priority);
}

void warn(std::string_view path, host::Errno cause) {
    tellCause(path, cause, host::LinePriority::Warning);
}

void warn(std::string_view path, std::string_view why) {
    tellCause(path, why, host::LinePriority::Warning);
}

int exitStatus(const RunEnd& end) {
    switch (end.kind) {
    case RunEnd::Kind::Done:
        return 0;
    case RunEnd::Kind::Failed:
        return static_cast<int>(end.message);
    case RunEnd::Kind::Signalled:
        return 128 + end.signal;
    case RunEnd::Kind::OutputLost:
        break;
    }
    return static_cast<int>(MaintMessage::PathFileAccess);
}

} // namespace zk::maint
