// What zkconfig shows for a failure: DOS error numbers, and the "Runtime error" report.
#pragma once

#include "console/console.h"
#include "host/errors.h"

#include <cstdint>
#include <string>

namespace zk::config {

// A DOS error number as zkconfig shows it ("Runtime error 005", "Dos error #2"). Kept apart
// from host errno values so that the two can never be mixed up.
struct DosCode {
    std::uint16_t value = 0;
};

// The DOS number of a failed open, create, read, write, rename or close of hostPath.
// ENOENT is "file not found" (2) when the directory that should hold the file exists,
// "path not found" (3) otherwise.
DosCode dosCodeFor(host::Errno cause, const std::string& hostPath);
// The DOS number of a program that could not be started from hostPath: the numbers above,
// and 10 (E2BIG) and 11 (ENOEXEC), which only a start gives.
DosCode dosStartCodeFor(host::Errno cause, const std::string& hostPath);

// Where a failure happened, as the report's segment.
enum class Area : std::uint16_t { LoadConfig = 1, SaveConfig = 2, BatchFile = 3 };

// A failure that ends zkconfig with its fatal-error report: the DOS code, where (the area
// and, as the offset, the step), and the host's facts behind it.
struct ConfigFailure {
    std::uint16_t code;
    host::Location where;
    host::Errno cause;
    std::string path;
};

// Ends the program with the report of a failed step on hostPath.
[[noreturn]] void fail(Area area, std::uint16_t step, host::Errno cause,
                       const std::string& hostPath);

// The fatal-error report: "Runtime error 101 at 0002:0003." on the screen, and the host's
// facts on standard error when that is not a terminal.
void reportFailure(console::Console& con, const ConfigFailure& failure);

} // namespace zk::config
