// The systemd journal as a program's standard output or error: when a descriptor is the stream
// that JOURNAL_STREAM names ("device:inode", as systemd sets it for a unit's output), each line
// written there starts with its syslog priority ("<3>"), which journald takes off and keeps, so
// that "journalctl -p err" lists the failures and nothing else. Written anywhere else, no line
// carries a prefix.
#pragma once

#include <string>
#include <string_view>

namespace zk::host {

// The syslog priorities a line may have.
enum class LinePriority {
    Error = 3,   // a cause line, the summary of a failed run
    Warning = 4, // something the sysop should look at; the work went on
    Info = 6,    // everything else
};

// Whether fd is the stream JOURNAL_STREAM names (looked up once per descriptor).
bool isJournal(int fd);
// line with its priority's prefix when fd is the journal, else as it is.
std::string forStream(int fd, std::string_view line, LinePriority priority);

} // namespace zk::host
