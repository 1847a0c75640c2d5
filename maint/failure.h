// What zkmaint shows for a failure: the DOS-era messages of its fatal-error report, and which
// host causes give which message.
#pragma once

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

// The name in every line zkmaint writes about itself.
inline constexpr std::string_view kProgram = "zkmaint";
// A line of zkmaint's on standard error: "zkmaint: <text>", a failure's in the journal unless
// told otherwise.
void tell(std::string_view text, host::LinePriority priority = host::LinePriority::Error);
// The one writer of zkmaint's cause lines on standard error: "zkmaint: <path>: <cause>",
// the cause as the host's text for the errno or in words, a failure's in the journal unless
// told otherwise.
void tellCause(std::string_view path, std::string_view why,
               host::LinePriority priority = host::LinePriority::Error);
void tellCause(std::string_view path, host::Errno cause,
               host::LinePriority priority = host::LinePriority::Error);
// "not a regular file", as the host words host::notRegularRefusal(): the one wording of a
// FIFO, device, directory or link where zkmaint wants a file.
std::string notRegularText();
// "<size> bytes, larger than a game's file": the one wording of a file too large to be a
// game's, size being a number of bytes or "more than N".
std::string tooLargeText(std::string_view size);
// A warning: a cause line about something the run went on without.
void warn(std::string_view path, host::Errno cause);
void warn(std::string_view path, std::string_view why);

// How a run of zkmaint ended, and the exit status each end gives:
//   Done        0: the night counted (or skipped), the list shown, the restore done
//   Failed      the report's message code: 53, 61, 63, 67, 70, 75 or 76
//   Signalled   128 + the signal (SIGHUP 129, SIGINT 130, SIGTERM 143), before the commit
//   OutputLost  75, as "Path/File access error": the screen could not take the title
// A bad command line, and a generation that is not there, end with kUsage.
struct RunEnd {
    enum class Kind { Done, Failed, Signalled, OutputLost };
    Kind kind = Kind::Done;
    MaintMessage message = MaintMessage::PathFileAccess; // for Failed
    int signal = 0;                                      // for Signalled
};
int exitStatus(const RunEnd& end);
inline constexpr int kUsage = 64;  // EX_USAGE
inline constexpr int kNoGame = 66; // EX_NOINPUT: --list where there is no game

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

// Where a failure happened, as the report's location shows it ("0003:0200"): the file
// (0001 player.dat, 0002 zkday.dat, 0003 zkmaint.d), then the operation in the offset's high
// byte and the slot number in its low byte (0 where no slot is concerned).
inline constexpr std::uint16_t kPlayerFile = 1, kDayFile = 2, kStateFile = 3;
inline constexpr std::uint16_t kOpen = 0x00;  // open or make
inline constexpr std::uint16_t kRead = 0x01;  // read
inline constexpr std::uint16_t kWrite = 0x02; // write
inline constexpr std::uint16_t kClose = 0x03; // flush and close
constexpr host::Location reportLocation(std::uint16_t file, std::uint16_t operation,
                                        std::uint16_t slot = 0) {
    return {file, static_cast<std::uint16_t>((operation << 8) | slot)};
}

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

} // namespace zk::maint
