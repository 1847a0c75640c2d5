// Host failure causes and the DOS-era numbers and messages the sysop is shown for them.
#pragma once

#include <cstdint>
#include <string>

namespace zk::host {

// A failure cause as the host reports it (an errno value). Kept apart from DOS numbers
// so that the two can never be mixed up.
struct Errno {
    int value = 0;
};

// A DOS error number as zkconfig shows it ("Runtime error 005", "Dos error #2").
struct DosCode {
    std::uint16_t value = 0;
};

// The DOS number of a failed open, create, read, write, rename or close of hostPath.
// ENOENT is "file not found" (2) when the directory that should hold the file exists,
// "path not found" (3) otherwise.
DosCode dosCodeFor(Errno cause, const std::string& hostPath);

// The DOS number of a program that could not be started from hostPath: the numbers above,
// and 10 (E2BIG) and 11 (ENOEXEC), which only a start gives.
DosCode dosStartCodeFor(Errno cause, const std::string& hostPath);

// The messages of zkmaint's fatal-error report; the value is the message's code, which is
// also the program's exit status after the report.
enum class MaintMessage : std::uint8_t {
    FileNotFound = 53,
    DiskFull = 61,
    BadRecordNumber = 63,
    TooManyFiles = 67,
    PermissionDenied = 70,
    PathFileAccess = 75,
    PathNotFound = 76,
};

const char* messageText(MaintMessage message);

// Opening a slot file: whether a failed open is a refusal of that access mode, after which
// the next weaker mode is tried.
bool refusesAccess(Errno cause);
// The message for an open that failed for a cause other than a refusal, or whose
// three access modes were all refused (the last refusal's cause is given).
MaintMessage openMessageFor(Errno cause);
// The message for a missing slot file that could not be created.
MaintMessage createMessageFor(Errno cause);
// The message for a failed read, write, flush or close of a slot.
MaintMessage transferMessageFor(Errno cause);

} // namespace zk::host
