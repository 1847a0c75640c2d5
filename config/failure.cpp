/*
 * Turns a failed host call into what the user sees: fail maps the errno to a DOS number and throws
 * it with the area, step and names, and the catcher has the report and cause lines built from that
 * exception. The number is settled at the throw, not at the report, because whether the directory
 * exists can change in between. Program starts use their own mapping, which falls back on the
 * general one.
 */
#include "config/failure.h"

#include "config/command_line.h"
#include "host/names.h"
#include "host/settings.h"

#include <cerrno>
#include <cstdio>

namespace zk::config {

DosCode dosCodeFor(host::Errno cause, bool directoryExisted) {
    switch (cause.value) {
    case ENOENT:
        return directoryExisted ? dos::kFileNotFound : dos::kPathNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
        return dos::kPathNotFound;
    case EMFILE:
    case ENFILE:
        return dos::kTooManyOpenFiles;
    case EBADF:
        return dos::kInvalidHandle;
    case ENOMEM:
        return dos::kInsufficientMemory;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return dos::kDiskWriteError;
    case EROFS:
        return dos::kDiskWriteProtected;
    case ENXIO:
    case ENODEV:
    case ENOMEDIUM:
        return dos::kDriveNotReady;
    case EIO:
        return dos::kHardwareFailure;
    default:
        return dos::kAccessDenied; // EACCES, EPERM, EISDIR, ETXTBSY, EEXIST and the rest
    }
}

bool directoryExistsFor(host::Errno cause, const std::string& hostPath) {
    return cause.value != ENOENT || host::directoryOfExists(hostPath);
}

DosCode dosStartCodeFor(host::Errno cause, bool directoryExisted) {
    // Both causes are taken here first because dosCodeFor would give them its default, 5.
    switch (cause.value) {
    case E2BIG:
        return dos::kInvalidEnvironment;
    case ENOEXEC:
        return dos::kInvalidFormat;
    default:
        return dosCodeFor(cause, directoryExisted);
    }
}

FileStep stepOf(host::SaveStep step) {
    switch (step) {
    case host::SaveStep::Check:
        return FileStep::Check;
    case host::SaveStep::Create:
        return FileStep::Create;
    case host::SaveStep::Write:
        return FileStep::Write;
    case host::SaveStep::Flush:
        return FileStep::Flush;
    case host::SaveStep::Close:
        return FileStep::Close;
    case host::SaveStep::Rename:
        // Leaves for the return below, so every path yields a value without a default label.
        break;
    }
    return FileStep::Rename;
}

void fail(Area area, FileStep step, host::Errno cause, const std::string& hostPath,
          const std::string& dosName) {
    // cause is a copy, so the directory lookup cannot overwrite the errno being reported.
    throw ConfigFailure{dosCodeFor(cause, directoryExistsFor(cause, hostPath)),
                        {static_cast<std::uint16_t>(area), static_cast<std::uint16_t>(step)},
                        cause,
                        hostPath,
                        {},
                        dosName};
}

std::string reportedCode(DosCode code) {
    char digits[4];
    // The remainder keeps three digits and the terminator within the four bytes: 5 gives 005, 1002
    // would give 002.
    std::snprintf(digits, sizeof digits, "%03u", static_cast<unsigned>(code.value % 1000));
    return digits;
}

std::string failureReport(const ConfigFailure& f) {
    return "Runtime error " + reportedCode(f.code) + " at " + host::locationText(f.where) + ".";
}

std::string causeLineFor(std::string_view dosName, const std::string& hostPath, host::Errno cause) {
    // A path on an unmapped drive fails as a missing one, so other causes skip the drive lookup.
    if (cause.value == ENOENT || cause.value == ENOTDIR) {
        if (const auto unmapped = host::unmappedDriveOf(dosName))
            return host::causeLine(kProgram, dosName, *unmapped);
    }
    return host::causeLine(kProgram, hostPath, host::causeText(cause));
}

std::string causeLineOf(const ConfigFailure& f) {
    // Tested first, since a failure of the program itself carries no path or errno to show.
    if (!f.internalError.empty()) return host::internalErrorLine(kProgram, f.internalError);
    return causeLineFor(f.dosName, f.path, f.cause);
}

void reportFailure(console::Console& con, const ConfigFailure& f) {
    con.writeLine(failureReport(f));
    con.writeCauseLine(causeLineOf(f));
}

} // namespace zk::config
