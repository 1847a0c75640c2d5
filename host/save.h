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
    Rename = 6, // the commit point
};

struct SaveFailure {
    SaveStep step;
    Errno cause;
    std::string path; // the host path the failure concerns
};

// Writes bytes to a new temporary file in the target's directory, flushes it to disk and
// renames it over hostPath; the rename is the commit point. A symbolic link keeps pointing
// at the file it named, which is replaced; a replaced file keeps its permission bits, its
// owner where the host allows it, and its group where the host allows that (a sysop in the
// game's group keeps the group though the owner cannot be kept). A target without any write
// permission bit (the read-only attribute) is refused with EACCES before anything is
// written. A break signal (SIGINT, SIGTERM, SIGHUP) that has arrived before the commit
// stops the replacement there, with step Rename and EINTR. On any failure the temporary file
// is removed and the former file is untouched.
std::optional<SaveFailure> replaceFile(const std::string& hostPath, std::string_view bytes);

} // namespace zk::host
