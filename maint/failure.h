// What zkmaint shows for a failure: the DOS-era messages of its fatal-error report, and which
// host causes give which message.
#pragma once

#include "console/console.h"
#include "host/errors.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace zk::maint {

// The messages of the fatal-error report; the value is the message's code, which is also the
// program's exit status after the report.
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
bool refusesAccess(host::Errno cause);
// The message for an open that failed for a cause other than a refusal, or whose three
// access modes were all refused (the last refusal's cause is given).
MaintMessage openMessageFor(host::Errno cause);
// The message for a missing slot file that could not be created.
MaintMessage createMessageFor(host::Errno cause);
// The message for a failed read, write, flush or close of a slot.
MaintMessage transferMessageFor(host::Errno cause);

// A failure of a slot file or of zkmaint.d: the message, where it happened (file and
// operation, for the report), and the host's facts behind it: the errno, and, where the host's
// text for it would not say what happened, the cause in words for the stderr line.
struct SlotFailure {
    MaintMessage message;
    host::Location where;
    host::Errno cause;
    std::string path;
    std::string why = {};
};

// The fatal-error report: the message, the module and where it happened, the cause line
// (on standard error, and at a terminal right below the report), then, when a sysop sits at
// the console, a wait for one key. Written while the console is ending, so
// nothing here throws: a signal only cuts the key wait short.
void reportFailure(console::Console& con, const SlotFailure& failure, std::string_view causeLine);

} // namespace zk::maint
