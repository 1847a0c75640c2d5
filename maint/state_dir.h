// zkmaint.d, the state that the options of safe nights keep in the game directory: the
// generations (both data files of one moment, each in a directory of its own), the record of
// the last finished run, and the mark of a run under way. A DOS program sees it as one more
// directory, which the game ignores.
//
// Nothing planted there is trusted. The directory is opened without following a link and must
// belong to the user, to root or to the game directory's owner, writable by no one else;
// everything inside it is reached relative to its descriptor, never by a path and never
// through a link; every entry is looked at (fstatat, not following a link) before it is
// opened, then opened without following a link and without blocking and looked at again, and
// only regular files and directories count. A run as root is never led to write or delete
// elsewhere, no device is ever opened and no FIFO waited on.
#pragma once

#include "host/dir.h"
#include "maint/failure.h"

#include <cstdint>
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

// A generation kept: its directory, named "<number>_<YYYY-MM-DD_HHMMSS>" (with
// "_before-restore" after the time when a restore took it). The number is the generation's
// for good: it counts up as generations are taken, never changes afterwards, and is the one
// every message and --restore=K use. The local time in the name is for people, so a clock set
// back never reorders them. A name of time alone is no generation.
struct Generation {
    std::string name;
    std::uint32_t number = 0;
    std::string taken; // when it was taken, as --list shows it: "YYYY-MM-DD HH:MM:SS"
    bool beforeRestore = false;
};

// The generations of zkmaint.d, newest (highest number) first. strays: the names that look
// like generations but whose number has more than nine digits.
struct Listing {
    std::vector<Generation> generations;
    std::vector<std::string> strays;
    // The generation of that number, or nothing when it is not there.
    const Generation* find(std::uint32_t number) const;
    // The newest generation that a night took (not a restore), or nothing.
    const Generation* newestOfNight() const;
    // How many generations from `number` on (it included) a night took: the nights that
    // putting generation `number` back undoes.
    std::size_t nightsFrom(std::uint32_t number) const;
};

// A run that marked itself under way and never finished: killed, or a power cut.
struct UnfinishedRun {
    std::string started;      // "YYYY-MM-DD HH:MM", the time of its generation
    std::string generation;   // the generation that holds the files from before it
    std::uint32_t number = 0; // that generation's number
};

// A restore that marked itself under way and never finished: the generation it took first
// (the files from before it) holds the mark, which names the generation it put back.
struct UnfinishedRestore {
    Generation taken;  // the generation the restore took of the files as they were
    Generation target; // the generation it put back
};

// The last finished run, as recorded.
struct FinishedRun {
    std::string ended; // its local time as recorded (when its pass began): "YYYY-MM-DD HH:MM:SS"
    std::string generation; // the generation it took, if any
};

// A file of zkmaint.d that could not be removed or handed over, and why.
struct LeftOver {
    std::string path;
    host::Errno cause;
};

// The local time of t as zkmaint shows it: "2026-12-23 04:05:11", "2026-12-23 04:05",
// "2026-12-23", "04:05", and as in a generation's name, "2026-12-23_040511".
enum class TimeForm { Second, Minute, Day, Clock, GenerationName };
std::string localTimeText(std::time_t t, TimeForm form);

// What work zkmaint.d is opened for.
enum class StateUse {
    Run,     // a night: made when missing
    Restore, // a restore: not made; a missing one has no generation
    List,    // --list: only read
};

class StateDir {
public:
    // zkmaint.d in the current directory, or nothing when it is missing (and not made for a
    // run). A run that makes it makes it 0755 (fchmod after mkdir: no umask or default ACL
    // widens it) and, as root in another user's game directory, that user's. Refused (throws
    // SlotFailure, "Path/File access error") when it is not a directory, belongs to another
    // user than this one, root or the game directory's owner, or others or its group may
    // write it; and, for a run or a restore, when this user may not write it. The line then
    // names the owner and what to do.
    static std::optional<StateDir> open(StateUse use);
    // zkmaint.d for a night, made when missing: always there once this returns.
    static StateDir openForNight();

    // The generations, listed afresh; a listing that fails throws SlotFailure.
    Listing list() const;
    // Keeps files as a new generation, numbered one above the highest kept: built under a
    // temporary name (with the unfinished-run mark inside it when forNight, before the
    // directory is flushed), both files flushed, then renamed into place and zkmaint.d
    // flushed. Copies in pieces: a break signal between two pieces ends the work (throws
    // host::Stop) and leaves no generation. Returns the listing with it first.
    // Throws SlotFailure.
    // A restore's generation (not forNight) holds the mark of the restore under way instead,
    // naming restoring, the generation it puts back, when that is given.
    Listing take(const FilePair& files, std::time_t now, bool forNight,
                 const std::string& restoring = {});
    // Both files of a generation, each checked whole first (there, a regular file, at most
    // kLargestCopied). Throws SlotFailure.
    FilePair read(const Generation& generation) const;
    // Removes the generations beyond the newest keep, each renamed to a temporary name first
    // (so a generation that has its name is always whole), then its files and itself. Says
    // what it could not remove; what a removal cut short left goes at the next take.
    // With weeks, the first generation a night took in each of the newest `weeks` calendar
    // weeks (Monday to Sunday, local time, from the time in its name) that have one is kept
    // too, and one kept only for its week gets an empty file `weekly`.
    std::vector<LeftOver> removeBeyond(std::size_t keep, int weeks = 0);
    // Removes one generation as removeBeyond removes each (the one a run took before it gave
    // way). Says what it could not remove.
    std::vector<LeftOver> removeGeneration(const std::string& name);
    // Whether a generation was kept for its week (it holds the file `weekly`).
    bool isWeekly(const Generation& generation) const;

    // Fails (throws SlotFailure) when something that is not a regular file stands where the
    // finish record or its temporary file goes: found before any slot changes.
    void checkRecordPlaces() const;
    // The last finished run, when one is recorded.
    std::optional<FinishedRun> lastFinished() const;
    // The newest generation whose run left its mark and did not finish, other than exclude;
    // none when a restore took a generation after it (a restore puts back what it is asked
    // for, and the run is no longer to be finished).
    std::optional<UnfinishedRun> unfinished(const Listing& listing,
                                            const std::string& exclude) const;
    // The restore that did not finish: the newest generation is a restore's and holds the
    // mark that names its target, which is still there.
    std::optional<UnfinishedRestore> unfinishedRestore(const Listing& listing) const;
    // Takes a restore's mark out of its generation: 0, or the errno of the removal.
    host::Errno clearRestoreMark(const Generation& taken);
    // The record of a finished run in two steps, so that the second can be the commit:
    // prepare writes it under a temporary name and flushes it, before the first slot changes
    // (throws SlotFailure), with the time the run's pass began; commit renames it into place
    // (throws SlotFailure when the rename fails: the run is not recorded) and flushes
    // zkmaint.d, returning 0 or the errno of that flush (the run is recorded all the same).
    void prepareFinished(std::time_t started, const std::string& generation);
    host::Errno commitFinished();
    // Removes a prepared record that was never committed (best effort).
    void dropFinished();
    // Takes the unfinished-run mark out of a generation (best effort: a finish record that
    // names the generation makes a mark that stays harmless): through the descriptor of the
    // generation this run took, another opened without following a link.
    void clearMark(const std::string& generation);

    // What could not be handed over to the game directory's owner (a run as root), to be told.
    std::vector<LeftOver> takeHandOverFailures();

private:
    explicit StateDir(host::Directory dir) : dir_(std::move(dir)) {}
    [[noreturn]] void fail(MaintMessage message, std::uint16_t operation, const std::string& name,
                           host::Errno err, std::string why = {}) const;
    // A small file of zkmaint.d (the record), at most a few KiB of it; nothing when missing.
    std::optional<std::string> readRecord(const char* name) const;
    // Writes bytes as a new file `name` inside dir (named dirName, "" for zkmaint.d itself),
    // in pieces, and flushes it unless flush is false; the file must not exist.
    void writeNew(const host::Directory& dir, const std::string& dirName, const char* name,
                  std::string_view bytes, bool flush);
    std::optional<LeftOver> removeTree(const std::string& name);
    std::optional<LeftOver> markWeekly(const std::string& generation);
    void removeLeftovers();

    host::Directory dir_; // zkmaint.d
    std::vector<LeftOver> handOverFailures_;
    // The generation that take() made for a night, and its directory.
    std::string takenName_;
    host::Directory taken_;
};

} // namespace zk::maint
