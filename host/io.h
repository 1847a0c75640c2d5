// Descriptor-level output shared by the console and the file replacement.
#pragma once

#include <functional>
#include <string_view>

namespace zk::host {

// The one write loop: writes all of bytes to fd, over short writes and EINTR. When stop is
// given it is asked before every write, and a true answer ends the writing early with EINTR
// (a signal the caller must act on). Returns 0, or the errno of the failed write; a write
// that stores nothing is ENOSPC.
int writeAll(int fd, std::string_view bytes, const std::function<bool()>& stop = nullptr);

// Whether fd would take a write at once.
bool canWriteNow(int fd);

// Opens every closed descriptor among 0, 1 and 2 on /dev/null, in the mode opposite to its
// use (write-only for 0, read-only for 1 and 2). No file or pipe of the program can then land
// on a standard descriptor, and reading or writing one fails as it would have.
void openClosedStandardDescriptors();

} // namespace zk::host
