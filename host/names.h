// DOS file names on this host. "\" separates directories, names are never shortened, the
// game's fixed file names also match files whose names differ only in case, and a drive
// letter reaches the host through the drive map (ZK_DRIVE_<L>), as a DOS emulator maps it.
#pragma once

#include "host/errors.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zk::host {

// The host form of a DOS name that no drive map applies to: every "\" becomes "/", nothing
// else changes (a drive prefix such as "C:" is an ordinary directory name).
std::string hostName(std::string_view dosName);

// The one name join: a directory (DOS form, possibly empty) and a file name. A "\" is put
// between them when the directory is not empty and ends in neither "\" nor "/". An empty
// directory means the current directory, so the result is the file name alone.
std::string joinName(std::string_view dosDir, std::string_view fileName);

// A host path split at its last "/": the directory with that "/" kept ("" when the path
// has none, "/" for a name in the root), and the name after it. dir + name is the path.
struct HostPathParts {
    std::string dir;
    std::string name;
};
HostPathParts splitHostPath(std::string_view hostPath);
// The one host-path join: dir, a "/" unless dir is empty or ends in one, and name.
std::string joinHostPath(std::string_view dir, std::string_view name);

// Whether a name holds a NUL byte. Such a name never reaches the host, where it would stand
// for the shorter name before the NUL: it fails as a missing path (ENOENT in a directory
// that does not exist).
bool holdsNul(std::string_view name);

// The directory part of a host path, for messages and probes: "." when it has none.
std::string directoryOf(const std::string& hostPath);
// Whether the directory that holds hostPath exists: not for a name that holds a NUL byte,
// nor for a directory that has been removed (a current directory that is gone).
bool directoryOfExists(const std::string& hostPath);

// Whether a name is a valid DOS 8.3 name: 1 to 8 characters, optionally "." and 1 to 3 more,
// each a letter, a digit or one of ! # $ % & ' ( ) - @ ^ _ ` { } ~. A DOS program under an
// emulator sees any other host name only as a short alias (ZELKAR~1).
bool isShortDosName(std::string_view name);

// A host path found for a DOS name, or the errno of a directory that could not be read for
// the look-up of a name that differs only in case (then path is the name as typed, and
// nothing may be created under it: a variant may be there unseen).
struct Located {
    std::string path;
    Errno cause;
};

// The complaint about a drive map value (of ZK_DRIVE_<L>, named name) that is empty or not
// an absolute path, or nothing for a value that may map a drive.
std::optional<std::string> driveValueComplaint(std::string_view name, std::string_view value);

// DOS drive letters mapped to host directories, as the DOS emulator beside the game maps
// them (DOSBox: mount c /srv/dos/c).
class DriveMap {
public:
    // Takes ZK_DRIVE_A to ZK_DRIVE_Z from NAME=VALUE entries (an environment); other entries
    // are not looked at. Returns the complaint about the first value that is empty or not an
    // absolute path, and then maps nothing.
    std::optional<std::string> load(char* const* environment);
    // Maps one drive letter (A to Z) to a value that driveValueComplaint accepts.
    void map(char letter, const std::string& root);

    bool empty() const;
    // The host directory of a drive letter (either case), or nullptr when it is not mapped.
    const std::string* root(char letter) const;

    // Whether dosName starts with a mapped letter and ":".
    bool maps(std::string_view dosName) const;

    // The host path of a DOS name. A name that starts with a mapped letter and ":" is that
    // directory followed by the rest of the name, each part looked up as the emulator looks
    // it up: the exact spelling, else the entry that differs only in ASCII case (the first
    // in byte order), else as typed (a file to be created). "." and ".." are DOS's own (".."
    // stops at the drive's root). A name that starts with "\" and no letter is on the
    // current DOS drive: the drive of currentDir when that lies under a mapped directory.
    // Any other name is hostName(dosName).
    Located hostPathOf(std::string_view dosName, const std::string& currentDir) const;

    // The name with the current DOS drive put before it when it starts with "\" and no
    // letter and currentDir lies under a mapped directory; otherwise the name as it is.
    std::string onCurrentDrive(std::string_view dosName, const std::string& currentDir) const;

    // The DOS form of a host directory: the mapped letter, ":\" and the rest of the path with
    // "\" for "/", as spelled on the host; empty when it lies under no mapped directory.
    std::string dosFormOf(const std::string& hostDir) const;

private:
    std::array<std::string, 26> roots_;
};

// The program's drive map, loaded at start from the host settings (host.conf and the
// environment).
DriveMap& driveMap();

// This process's current directory, empty when it cannot be known (it has been removed).
std::string currentDirectory();

// The host path of a DOS name, through the program's drive map, from the current directory.
Located hostPath(std::string_view dosName);

// The host path of one of the game's fixed, lower-case file names inside dosDir. An entry
// of exactly that name wins; otherwise the first entry (in byte order) whose name differs
// only in ASCII case; otherwise the lower-case name, for a file that is to be created. A
// directory that cannot be read for that look-up is its errno, never "no variant".
Located fixedFilePath(std::string_view dosDir, std::string_view fixedName);
// The same look-up inside a host directory ("" is the current one), with no DOS name and no
// drive map on the way.
Located fixedFileIn(const std::string& hostDir, std::string_view fixedName);
// The first entry, in byte order, of the directory open on dirFd whose name differs from
// fixedName only in ASCII case, found by listing that directory through a descriptor opened
// on dirFd itself: its name, empty when there is none, or the errno of a listing that failed.
struct CaseVariant {
    std::string name;
    Errno cause;
};
CaseVariant caseVariantAt(int dirFd, std::string_view fixedName);
// The host paths of several fixed names inside dosDir, each as fixedFilePath finds it, with one
// pass over the directory for all the names that are not there under their own name: a
// directory of 100,000 entries is read once for PLAYER.DAT and ZKDAY.DAT, not once for each.
std::vector<Located> fixedFilePaths(std::string_view dosDir,
                                    const std::vector<std::string_view>& fixedNames);

// Fixed names of one directory looked up together, when the first of them is asked for: one
// pass over the directory finds the case variants of all (fixedFilePaths); the others' answers
// are kept for when they are asked for. Nothing is looked up before that.
class FixedFiles {
public:
    FixedFiles(std::string dosDir, std::vector<std::string> names);
    // As fixedFilePath(dosDir, name) finds it, for one of the names (for another, looked up
    // on its own).
    Located path(std::string_view name);

private:
    std::string dosDir_;
    std::vector<std::string> names_;
    std::vector<Located> found_; // empty until the first is asked for
};

} // namespace zk::host
