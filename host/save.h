// Replacing a text file atomically: the former file stays exactly as it was unless the
// new one is wholly on disk.
#pragma once

#include "host/errors.h"

#include <optional>
#include <string>
#include <string_view>

namespace zk::host {

// The step of a replacement that failed, so that the report can say where.
enum class SaveStep : std::uint8_t {
    Check = 1,  // the target is read-only or not a plain file
    Create = 2, // the temporary file beside the target
    Write = 3,
    Flush = 4,
    Close = 5,
    Rename = 6,
};

struct SaveFailure {
    SaveStep step;
    Errno cause;
    std::string path; // the host path the failure concerns, for the ENOENT probe
};

// Writes bytes to a new temporary file in the target's directory, flushes it to disk and
// renames it over hostPath. A symbolic link keeps pointing at the file it named, which is
// replaced; a replaced file keeps its permission bits and, where allowed, its owner. A
// target without any write permission bit (the read-only attribute) is refused with
// EACCES before anything is written. On any failure the temporary file is removed.
std::optional<SaveFailure> replaceFile(const std::string& hostPath, std::string_view bytes);

} // namespace zk::host
