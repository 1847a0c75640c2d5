// What zkconfig shows for a failure: DOS error numbers, and the "Runtime error" report.
#pragma once

#include "console/console.h"
#include "host/errors.h"
#include "host/save.h"

#include <cstdint>
#include <string>

namespace zk::config {

// A DOS error number as zkconfig shows it ("Runtime error 005", "Dos error #2"). Kept apart
// from host errno values so that the two can never be mixed up.
struct DosCode {
    std::uint16_t value = 0;
};

// Every DOS number zkconfig shows, by its DOS name.
namespace dos {
inline constexpr DosCode kFileNotFound{2};
inline constexpr DosCode kPathNotFound{3};
inline constexpr DosCode kTooManyOpenFiles{4};
inline constexpr DosCode kAccessDenied{5};
inline constexpr DosCode kInvalidHandle{6};
inline constexpr DosCode kInsufficientMemory{8};
inline constexpr DosCode kInvalidEnvironment{10};
inline constexpr DosCode kInvalidFormat{11};
inline constexpr DosCode kDiskWriteError{101};
inline constexpr DosCode kFileNotOpenForInput{104};
inline constexpr DosCode kDiskWriteProtected{150};
inline constexpr DosCode kDriveNotReady{152};
inline constexpr DosCode kHardwareFailure{162};
} // namespace dos

// The DOS number of a failed open, create, read, write, rename or close. ENOENT is "file
// not found" (2) when the directory that should hold the file existed, "path not found" (3)
// otherwise.
DosCode dosCodeFor(host::Errno cause, bool directoryExisted);
// Whether the directory that should hold hostPath exists, looked at now, for a failure that
// has just happened; asked only for ENOENT, the one cause whose number depends on it.
bool directoryExistsFor(host::Errno cause, const std::string& hostPath);
// The DOS number of a program that could not be started: the numbers above, and 10 (E2BIG)
// and 11 (ENOEXEC), which only a start gives.
DosCode dosStartCodeFor(host::Errno cause, bool directoryExisted);

// Where a failure happened, as the report's segment. Unforeseen is a failure of the program
// itself (an exception of the C++ library), reported at 0000:0000.
enum class Area : std::uint16_t { Unforeseen = 0, LoadConfig = 1, SaveConfig = 2, BatchFile = 3 };

// The step of the work on a file that failed, numbered as the report's offset shows it.
// Loading and saving are reported in areas of their own, so a load's open and read share
// their numbers with a save's check and create.
enum class FileStep : std::uint16_t {
    Check = 1,  // before a save: the target is read-only or not a regular file
    Create = 2, // the temporary file beside the target
    Write = 3,
    Flush = 4,
    Close = 5,
    Rename = 6, // the commit point
    Open = 1,   // a load: the file opened to be read, or created when missing
    Read = 2,
};
// The step of a save, as its report numbers it.
FileStep stepOf(host::SaveStep step);

// A failure that ends zkconfig with its fatal-error report: the DOS code, where (the area
// and, as the offset, the step), and the host's facts behind it.
struct ConfigFailure {
    DosCode code;
    host::Location where;
    host::Errno cause;
    std::string path;
    std::string internalError = {}; // a failure of the program itself: what the library said
    std::string dosName = {};       // the file's name as the settings give it, if they do
};

// Ends the program with the report of a failed step on hostPath (looked at now, for
// whether its directory exists), the file the settings name as dosName, if they do.
[[noreturn]] void fail(Area area, FileStep step, host::Errno cause, const std::string& hostPath,
                       const std::string& dosName = {});

// A code as the report shows it: exactly three digits ("005").
std::string reportedCode(DosCode code);
// The fatal-error report's text: "Runtime error 101 at 0002:0003.".
std::string failureReport(const ConfigFailure& failure);
// The cause line of a failure on a file: "zkconfig: /srv/dos/c/doors/zelkarn/zkedit.exe: No such
// file or directory", the host file and the host's cause; for a DOS name on a drive the drive
// map does not map (the file, or the path to it, is then missing), the DOS name, that drive
// and where the map was looked for ("zkconfig: C:\DOORS\ZELKARN\zelkarn.cfg: drive C: is
// not mapped (no ZK_DRIVE_C in the environment, ...)"), which is what the sysop can act on.
std::string causeLineFor(std::string_view dosName, const std::string& hostPath, host::Errno cause);
// The cause line on standard error: "zkconfig: zelkarn.cfg: Permission denied" (as
// causeLineFor has it), or "zkconfig: internal error: <what>" for a failure of the program
// itself.
std::string causeLineOf(const ConfigFailure& failure);
// The fatal-error report on the screen, with the cause line below it at a terminal and on
// standard error in any case.
void reportFailure(console::Console& con, const ConfigFailure& failure);

} // namespace zk::config
