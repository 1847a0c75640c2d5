// Replacing a text file atomically: the former file stays exactly as it was unless the
// new one is wholly on disk. Where the directory refuses a new file, the file is rewritten
// in place.
#pragma once

#include "host/dir.h"
#include "host/errors.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>

namespace zk::host {

// The steps of a save, for the step that failed.
enum class SaveStep {
    Check,  // before anything is written: the target is read-only or not a regular file
    Create, // the temporary file beside the target (or the target opened to be rewritten)
    Write,
    Flush,
    Close,
    Rename, // the commit point
};

struct SaveFailure {
    SaveStep step;
    Errno cause;
    std::string path;             // the host path the failure concerns
    bool directoryExisted = true; // whether the directory that holds path existed then
    bool stopped = false;         // stopped before the commit, as asked; cause is 0
    bool changed = false;         // the target changed since it was read; cause is 0
    FileStamp found = {};         // for changed: the target as the check found it
};

// What a program knows of a file it read, so that a save never silently throws away a change
// made to it since: the file as read, and the directory whose entry it was read by.
struct KnownFile {
    FileStamp file;
    bool directoryKnown = false;
    dev_t directoryDevice = 0;
    ino_t directoryInode = 0;
    // A file already there that is not the one read counts as changed wherever it is (a save
    // into another directory included); without, only a file in the directory it was read in.
    bool otherFileIsChanged = false;
};
// Whether the target, found as `now` in a directory whose entry for the name given is on
// (nameDirDevice, nameDirInode), differs from what known says: the same file with another size
// or modification time, or another file there (see otherFileIsChanged). A target that is not
// there holds no change that a save could throw away.
bool changedSince(const KnownFile& known, const FileStamp& now, dev_t nameDirDevice,
                  ino_t nameDirInode);

// What a save (replaceFile) is asked besides its bytes.
struct SaveOptions {
    // Asked right before the commit: a true answer (a break signal has arrived) stops the save
    // there, as a failure with stopped set.
    std::function<bool()> stopBeforeCommit;
    // Gets the cause of a hand-over of a new file that the file system refused.
    Errno* handOverFailure = nullptr;
    // One of the game's fixed names: the target's last part is looked up in its directory's
    // own listing (Directory::fixedName).
    std::string_view fixedName;
    // When given, a target that changed since (changedSince) is not replaced: the save fails
    // with changed set. It is asked at the check step and once more right before the commit
    // (the rename, or the write in place), as late as it can be.
    const KnownFile* known = nullptr;
    // When given, gets the file as the program's own writes left it: the file saved, or the
    // one rewritten in place (also when the former bytes were written back).
    FileStamp* written = nullptr;
};

// What a save would replace, and whether it may: the check step of replaceFile, the one place
// that asks it (zkconfig --check asks it too, so that the two never disagree).
struct SaveTarget {
    std::string target;  // the file replaced: the one a link leads to, else the path
    bool exists = false; // it is there (its status in `status`)
    struct stat status {};
    Errno refusal;           // why it may not be replaced; 0 when it may
    std::string refusedPath; // the path the refusal names: the link of another user, else target
};
// Reaches the target as replaceFile does (reachTarget: every link on the way by the rule of
// mayFollow) and asks, by the effective ids, whether the file may be replaced: a link of
// another user, a status that cannot be read (any errno but ENOENT), a file that is not a
// regular file, one without any write permission bit (the read-only attribute) and one this
// user may not write (EROFS included) are refused.
SaveTarget checkSaveTarget(const std::string& hostPath);

// Writes bytes to a new temporary file in the target's directory, flushes it to disk and
// renames it over the target; the rename is the commit point. Every step works on the
// descriptor of the target's directory, opened once (reachTarget): the target is looked at
// with fstatat, the temporary file created with openat(O_CREAT | O_EXCL | O_NOFOLLOW) and
// given its owner and mode with fchown and fchmod, renamed with renameat and the directory
// flushed, so that a directory or link swapped between two steps makes the save fail or
// save where it was checked, never touch a file elsewhere. A symbolic link keeps pointing
// at the file it named, which is replaced, when mayFollow allows the link (else the check
// refuses it with foreignLinkRefusal()). Whether an existing target may be replaced is a
// fact: a status that cannot be read fails the check. A replaced file keeps its permission bits,
// its owner where the host allows it, and its group where the host allows that (a sysop in the
// game's group keeps the group though the owner cannot be kept). A target without any write
// permission bit (the read-only attribute) is refused with EACCES before anything is
// written. On any failure the temporary file is removed and the former file is untouched.
//
// When the directory refuses the temporary file (EACCES or EPERM) and the target is a plain
// file this user may write, the file is rewritten in place instead: opened on the directory's
// descriptor without following a link and checked to be the file that was checked, the new
// bytes at offset 0 in one write, cut to their length and flushed, with inode, owner, group
// and mode kept. stopBeforeCommit is asked before that write, the flush is the commit point,
// and a write, cut or flush that fails puts the former bytes and length back before the
// failure is returned.
//
// A new file (no target was there) that a program run as root makes in a directory of another
// user or group is handed over to that directory's owner (see ownership.h); when the file
// system refuses, the save goes on and handOverFailure (if given) gets the cause.
std::optional<SaveFailure> replaceFile(const std::string& hostPath, std::string_view bytes,
                                       const SaveOptions& options);

} // namespace zk::host
