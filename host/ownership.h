// Who owns what the programs create, and how an owner is named in a message.
//
// Root never locks the game out: a file or directory that a program run as root (a sysop's
// sudo) creates in a directory of another user or group gets that directory's owner and
// group, and group write where the directory's group may write, so that the game and later
// runs as that user can use it. A replaced file keeps its own owner (see save.h).
#pragma once

#include "host/errors.h"

#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>

namespace zk::host {

// Whether what this program creates in a directory of this status is to be handed over: the
// program runs as root and the directory belongs to another user or group.
bool handsOverIn(const struct stat& dir);

// Hands the new file or directory open on fd over to dir's owner and group (fchown), with
// group write where dir's group may write and groupWrite allows it, when handsOverIn(dir).
// Returns 0, or the errno of a chown the file system refused (NFS root_squash, vfat): the
// file then stays root's, which the caller names on standard error and goes on.
Errno handOver(int fd, const struct stat& dir, bool groupWrite = true);

// What the line about a hand-over the file system refused says after the file's name: "left
// to root: the file system refused to hand it to the directory's owner (<cause>)".
std::string handOverFailureText(Errno cause);

// A user's name, or the number when the user has none.
std::string userName(uid_t uid);
// What a refusal because of an owner tells the sysop to do, for a file or directory that this
// run's user should own: "this run is user bbs's (chown bbs PATH)", the path as given.
std::string ownerAdvice(std::string_view path);

} // namespace zk::host
