// DOS file names on this host: "\" separates directories, names are never shortened,
// and the game's fixed file names also match files whose names differ only in case.
#pragma once

#include <string>
#include <string_view>

namespace zk::host {

// The host form of a DOS name: every "\" becomes "/", nothing else changes.
std::string hostName(std::string_view dosName);

// The one name join: a directory (DOS form, possibly empty) and a file name. A "\" is put
// between them when the directory is not empty and ends in neither "\" nor "/". An empty
// directory means the current directory, so the result is the file name alone.
std::string joinName(std::string_view dosDir, std::string_view fileName);

// The host path of one of the game's fixed, lower-case file names inside dosDir. An entry
// of exactly that name wins; otherwise the first entry (in byte order) whose name differs
// only in ASCII case; otherwise the lower-case name, for a file that is to be created.
std::string fixedFilePath(std::string_view dosDir, std::string_view fixedName);

// The directory part of a host path, for messages and probes: "." when it has none.
std::string directoryOf(const std::string& hostPath);

} // namespace zk::host
