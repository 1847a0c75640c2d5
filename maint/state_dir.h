// zkmaint.d, the state that the options of safe nights keep in the game directory: the
// generations (both data files of one moment, each in a directory named by the local time it
// was taken), the record of the last finished run, and the mark of a run under way. A DOS
// program sees it as one more directory, which the game ignores.
//
// The directory is opened without following a link, and everything inside it is reached
// relative to that descriptor, never by a path and never through a link: a run as root is
// never led to write or delete elsewhere by a link planted in or as zkmaint.d.
#pragma once

#include "host/fd.h"
#include "maint/failure.h"

#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zk::maint {

inline constexpr std::string_view kStateDir = "zkmaint.d";

// The bytes of both data files at one moment.
struct FilePair {
    std::string player, day;
};

// A generation kept: its directory's name (YYYY-MM-DD_HHMMSS, -2, -3 ... after a clash).
struct Generation {
    std::string name;
    // When it was taken, as --list shows it: "YYYY-MM-DD HH:MM:SS".
    std::string takenText() const;
};

// A run that marked itself under way and never cleared the mark: killed, or a power cut.
struct UnfinishedRun {
    std::time_t started;
    std::string generation; // the generation that holds the files from before it
};

// A file of zkmaint.d that could not be removed after a finished run.
struct LeftOver {
    std::string path;
    host::Errno cause;
};

// The local time of t as zkmaint shows it: "2026-12-23 04:05:11", "2026-12-23 04:05",
// "2026-12-23", "04:05", and as a generation's name, "2026-12-23_040511".
enum class TimeForm { Second, Minute, Day, Clock, GenerationName };
std::string localTimeText(std::time_t t, TimeForm form);

class StateDir {
public:
    // For a run and a restore: zkmaint.d in the current directory, made when missing (mode
    // 0755) if create, and accepted only when it is a directory of the user or of root that
    // others cannot write to. Without create a missing one gives nothing. Throws SlotFailure.
    static std::optional<StateDir> open(bool create);
    // For --list: opened to read when it is there; nothing made, nothing checked.
    static std::optional<StateDir> openToRead();

    // Newest first: generation 1 is the one taken last.
    std::vector<Generation> generations() const;
    // Keeps files as a new generation named by now: built under a temporary name, both files
    // flushed, then renamed into place. Returns its name. Throws SlotFailure.
    std::string take(const FilePair& files, std::time_t now);
    // Both files of a generation. Throws SlotFailure.
    FilePair read(const Generation& generation) const;
    // Removes the generations beyond the newest keep; says what it could not remove.
    std::vector<LeftOver> removeBeyond(std::size_t keep);

    // The end of the last finished run, when one is recorded, in the local time it ended:
    // "YYYY-MM-DD HH:MM:SS".
    std::optional<std::string> lastFinished() const;
    // The record of a finished run in two steps, so that the second can be part of a commit:
    // prepare writes and flushes it under a temporary name (throws SlotFailure), commit
    // renames it into place and flushes the directory, and clears the mark of a run under way.
    // Returns 0 or the errno of the step that failed.
    void prepareFinished(std::time_t finished);
    host::Errno commitFinished();

    // The mark of a run under way: set before the pass of a run that took a generation.
    std::optional<UnfinishedRun> unfinished() const;
    void markRunning(std::time_t started, const std::string& generation);
    // Clears the mark after a run that reported its failure. Best effort.
    void clearRunning();

private:
    explicit StateDir(host::Fd fd) : fd_(std::move(fd)) {}
    [[noreturn]] void fail(MaintMessage message, std::uint16_t operation, const std::string& name,
                           int err, std::string why = {}) const;
    // A file of this directory, whole; a missing one reads as empty if mayBeMissing.
    std::string readSmall(const char* name, bool mayBeMissing) const;
    // Writes bytes as a new file name inside dir and flushes it; the file must not exist.
    void writeNew(int dir, const std::string& dirName, const char* name, std::string_view bytes);
    void putRecord(const char* name, const std::string& text);
    std::optional<LeftOver> removeTree(const std::string& name);

    host::Fd fd_;
};

} // namespace zk::maint
