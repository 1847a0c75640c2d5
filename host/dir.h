// A directory held by a descriptor, and the work done inside it through that descriptor only:
// a name is looked at, opened, created, renamed or removed relative to the directory that was
// opened and checked, never by a path looked up again, so that a directory or link swapped
// between two steps can never make the program touch a file anywhere else.
#pragma once

#include "host/errors.h"
#include "host/fd.h"
#include "host/io.h"

#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

namespace zk::host {

// The refusal of a file larger than the limit it is opened with.
constexpr Errno tooLargeRefusal() {
    return Errno{EFBIG};
}

// What a file was when it was looked at: which file (device and inode), and the facts that
// change when its bytes do (size and modification time). exists false: no file was there.
struct FileStamp {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
};
FileStamp stampOf(const struct stat& st);
// Whether two stamps are of the same file.
bool sameFile(const FileStamp& a, const FileStamp& b);
// Whether two stamps say the same: both no file, or the same file with the same size and
// modification time.
bool sameStamp(const FileStamp& a, const FileStamp& b);

class Directory {
public:
    Directory() = default;
    // Holds fd, a directory opened as `path` (for messages; "" is the current directory).
    Directory(Fd fd, std::string path);

    explicit operator bool() const { return static_cast<bool>(fd_); }
    int fd() const { return fd_.get(); }
    // The host path it was reached by, ending in "/" unless empty: path() + name names an
    // entry in a message.
    const std::string& path() const { return path_; }
    // Its own status (fstat), taken when it was opened.
    const struct stat& status() const { return status_; }
    // Why it holds no directory: the errno of the open or of its status, 0 when it holds one.
    Errno cause() const { return cause_; }

    // The status of an entry, not following a link (fstatat); 0 or the errno.
    Errno statAt(std::string_view name, struct stat& st, OnBreak onBreak = OnBreak::GoOn) const;
    // Opens an entry (openat) with flags and, for a file created, mode; O_NOFOLLOW and
    // O_CLOEXEC are always added, so a link in the entry's place is never followed (ELOOP).
    Opened openAt(std::string_view name, int flags, mode_t mode = 0,
                  OnBreak onBreak = OnBreak::GoOn) const;
    // Creates a new file with a name of its own: prefix followed by six letters or digits,
    // O_CREAT | O_EXCL | O_NOFOLLOW, for reading and writing, mode 0600. The name is put in
    // `made`.
    Opened createTemporary(std::string_view prefix, std::string& made) const;
    // Renames an entry over another within this directory (renameat); 0 or the errno.
    Errno renameAt(std::string_view from, std::string_view to) const;
    // Removes an entry that is not a directory (unlinkat); 0 or the errno.
    Errno removeAt(std::string_view name) const;
    // Flushes the directory itself (fsync), so that a rename in it is on disk.
    Errno flush() const;
    // The entry for one of the game's fixed, lower-case file names, found by listing this
    // descriptor: the exact name when it is there, else the first entry in byte order that
    // differs from it only in ASCII case, else the name itself (a file to be created). A
    // status of the name that cannot be read, or a listing that fails, is its errno, never
    // "no variant".
    struct Found {
        std::string name;
        Errno cause;
    };
    Found fixedName(std::string_view fixed) const;

    // An entry of the current directory opened as a directory (open with O_RDONLY |
    // O_DIRECTORY | O_NOFOLLOW, never following a link), after a look at the current directory
    // itself (stat "."). With `make`, an entry that is missing is made first (mkdir with mode),
    // then given exactly mode (fchmod: no umask or default ACL widens it) and, made by root in
    // another user's directory, handed over to that user (handOver). Which call failed, and
    // for an open refused as ELOOP or ENOTDIR whether a symbolic link stands there (lstat).
    enum class HereStep { Current, Make, Open, Mode, Status };
    struct Here;
    static Here openHere(std::string_view name, bool make, mode_t mode);
    // An entry opened as a directory of its own, never following a link (openat with O_RDONLY |
    // O_DIRECTORY | O_NOFOLLOW: a link or a file there is ELOOP or ENOTDIR), named path() +
    // name. Its status is not looked at: takeStatus() takes it.
    Directory openDirectory(std::string_view name) const;
    // Takes its status (fstat) as it is now: 0 or the errno.
    Errno takeStatus();
    // Makes a directory entry with mode (mkdirat): 0 or the errno.
    Errno makeDirectory(std::string_view name, mode_t mode) const;
    // The names of its entries ("." and ".." aside), listed through a descriptor of its own
    // (openat ".", fdopendir, readdir, closedir) so that this one stays as it is; or the errno
    // of the listing that failed.
    struct Entries {
        std::vector<std::string> names;
        Errno cause;
    };
    Entries entries() const;
    // A small regular file read: opened as openRegular opens it (read only, a file of at most
    // `limit` bytes), then read to its end in pieces with onBreak, at most `most` bytes of it.
    // opened false: the cause is openRegular's (and `status` what it put there); else the
    // read's (EFBIG: longer than most, the first most bytes read).
    struct Read {
        std::string bytes;
        Errno cause;
        bool opened = false;
        bool lookFailed = false; // the look at the name failed (cause), before any open
    };
    Read readRegular(std::string_view name, off_t limit, std::size_t most, OnBreak onBreak,
                     struct stat& status) const;
    // Writes bytes as a new file `name` (openat with O_WRONLY | O_CREAT | O_EXCL, mode): made by
    // root in another user's directory, handed over to this directory's owner as status()
    // gives it (handOver); written in pieces of `piece` bytes with onBreak, flushed when flush,
    // and closed. Which step failed, and a hand-over that the file system refused.
    enum class WriteStep { Create, Write, Flush, Close };
    struct Written {
        Errno cause;
        WriteStep failed = WriteStep::Create;
        Errno handOver;
    };
    Written writeNew(std::string_view name, std::string_view bytes, mode_t mode, bool flush,
                     OnBreak onBreak, std::size_t piece) const;
    // Renames an entry to a name that must not exist (renameat2 with RENAME_NOREPLACE: EEXIST
    // when it does); 0 or the errno.
    Errno renameNew(std::string_view from, std::string_view to) const;
    // Removes an empty directory entry (unlinkat with AT_REMOVEDIR); 0 or the errno.
    Errno removeDirectory(std::string_view name) const;
    // Removes an entry with what it holds, never following a link: a directory opened as
    // openDirectory opens it, the entries inside it removed as entries (a link as the link,
    // a directory inside it not at all), then the directory itself; an entry that is no
    // directory is removed itself. One that is gone counts as removed. The first failure, and
    // the entry it names: `name`, or `name` + "/" + the entry inside.
    struct Removed {
        Errno cause;
        std::string at;
    };
    Removed removeTree(std::string_view name) const;

private:
    // Holds fd, reached as path (already ending in "/"), without looking at its status; cause
    // says why it holds none.
    Directory(Fd fd, std::string path, Errno cause)
        : fd_(std::move(fd)), path_(std::move(path)), cause_(cause) {}

    Fd fd_;
    std::string path_;
    struct stat status_ {};
    Errno cause_;
};

// What Directory::openHere found.
struct Directory::Here {
    Directory dir;
    struct stat current {}; // the current directory's status
    Errno cause;            // 0 when dir holds the directory
    HereStep failed = HereStep::Open;
    bool made = false;
    std::optional<bool> link; // what stands there after ELOOP or ENOTDIR: a link or not
    Errno handOver;           // a hand-over the file system refused
};

// A file named by a host path, reached as a save or a create reaches it: the directory that
// holds it opened with every symbolic link on the way resolved by hand (readlinkat, at most 40
// links), each one checked by the rule of mayFollow against what it names, all on descriptors;
// then the links that the last part of the name leads through followed in the same way.
struct Target {
    Directory dir;
    std::string name;    // the target's name in dir
    std::string shown;   // its host path as the messages name it: the path with the links of
                         // its last part followed as their texts say
    bool exists = false; // it is there, with this status (fstatat, not following a link)
    struct stat status {};
    // The directory that holds the name as given (before the links of its last part), and
    // whose descriptor the case-variant look-up listed; the same as dir without such links.
    dev_t nameDirDevice = 0;
    ino_t nameDirInode = 0;
    // Why the target cannot be reached, or 0: a link of another user (foreignLinkRefusal()),
    // ELOOP, a directory on the way that is missing (ENOENT, with missingDirectory set) or
    // cannot be searched, a listing for the case variant that failed.
    Errno cause;
    std::string causePath; // the path the cause names
    bool missingDirectory = false;
};
// With fixed (one of the game's fixed names), the last part of hostPath is looked up as
// Directory::fixedName finds it, in the directory's own listing.
Target reachTarget(const std::string& hostPath, std::string_view fixed = {});
// A host directory ("" is the current one) opened as reachTarget opens a target's: the
// directory, or nothing with the cause.
struct Reached {
    Directory dir;
    Errno cause;
};
Reached reachDirectory(const std::string& hostDir);

// Opening a file that must be a regular file of at most `limit` bytes, in one way wherever
// it is done: its name is looked at first (a status opens nothing, so a device is never
// opened: opening a serial port drops its line, and a FIFO is never waited on), a FIFO,
// device, socket or directory refused as notRegularRefusal() and a larger file as
// tooLargeRefusal(); then it is opened with O_NONBLOCK | O_NOCTTY (a FIFO swapped in meanwhile
// is never waited on, a terminal never becomes the program's) and its open file looked at
// (fstat): still a regular file within the limit, and the file that was looked at (the same
// device and inode), else replacedRefusal(). An interrupted look or open is made again unless
// a break signal has arrived; onBreak then says what happens (Stop throws host::Stop, GiveUp
// answers EINTR). `status` gets the status of the file opened, or of the file the look
// refused.

// An entry of dir, looked at with fstatat and opened with openat on dir's descriptor, neither
// following a link (a link in its place is notRegularRefusal()).
Opened openRegular(const Directory& dir, std::string_view name, int flags, off_t limit,
                   struct stat& status, OnBreak onBreak = OnBreak::GoOn);

// A file named by a host path: looked at with stat, following every link, and opened with
// openFile (host/fd.h), which follows the links of the name's last part only by the link rule.
// Which step a failure comes from: the look (the name leads to no file, or to one refused), the
// open, or the look at what was opened.
enum class RegularStep { Look, Open, Check };
struct RegularOpened {
    Fd fd;
    Errno cause;
    RegularStep failed = RegularStep::Look; // where it failed, when fd holds nothing
};
// Whether a cause is openRegular's refusal of what the file is (no regular file, larger than
// the limit), not a failure of a call.
constexpr bool refusedForWhatItIs(Errno cause) {
    return cause.notRegular || cause.value == tooLargeRefusal().value;
}
RegularOpened openRegular(const std::string& path, int flags, off_t limit, struct stat& status,
                          OnBreak onBreak);
// The same in two steps, for a file opened again after its look (in another access mode):
// the look, then an open checked against it.
Errno lookAtRegular(const std::string& path, off_t limit, struct stat& looked, OnBreak onBreak);
RegularOpened openLookedRegular(const std::string& path, int flags, const struct stat& looked,
                                off_t limit, struct stat& status, OnBreak onBreak);

// Whether the links of path's last part may be followed to a file of `owner` (nullopt: the name
// leads to no file) by the rule openFile follows them by: foreignLinkRefusal() or 0. For a
// caller whose look refused a file or found none, so that it tells another user's link as its
// open would have.
Errno linkRefusal(const std::string& path, std::optional<uid_t> owner);

// The status of a host path (stat, following links), and of an open file (fstat): 0 or the
// errno. An interrupted call is made again.
Errno statusOf(const std::string& path, struct stat& st);
Errno statusOf(int fd, struct stat& st);

// A turn of one program at a time, among the programs that take one under the same name in
// the same directory: an OFD write lock on a file of that name, made for it and removed at
// the end of the turn (a file that was removed by the one before is never locked). The
// turn may be without a lock: where the file cannot be made or the file system has no such
// locks, or after `patience` of waiting; what it guards goes on all the same.
class Turn {
public:
    Turn() = default;
    ~Turn();
    Turn(Turn&& other) noexcept = default;
    Turn& operator=(Turn&&) = delete;
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    bool held() const { return static_cast<bool>(fd_); }

    // Waits for the turn, asking every few milliseconds; a break signal ends the wait and is
    // left pending for the caller. handOverFailure (if given) gets the cause of a hand-over
    // of a file root made that the file system refused.
    static Turn take(Directory dir, std::string name, std::chrono::milliseconds patience,
                     Errno* handOverFailure = nullptr);

private:
    Directory dir_;
    std::string name_;
    Fd fd_;
};

} // namespace zk::host
