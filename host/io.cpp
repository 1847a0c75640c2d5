#include "host/io.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace zk::host {

int writeAll(int fd, std::string_view bytes, const std::function<bool()>& stop) {
    while (!bytes.empty()) {
        if (stop && stop()) return EINTR;
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return ENOSPC; // nothing stored: the disk is full
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

bool canWriteNow(int fd) {
    pollfd p{fd, POLLOUT, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLOUT) != 0;
}

void openClosedStandardDescriptors() {
    // One look at all three: a closed descriptor answers POLLNVAL.
    pollfd fds[3] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
    if (::poll(fds, 3, 0) <= 0) return;
    for (int fd = 0; fd <= 2; ++fd) {
        if ((fds[fd].revents & POLLNVAL) == 0) continue;
        // The lowest free descriptor is fd itself, since 0 to fd - 1 are open by now.
        const int opened = ::open("/dev/null", (fd == 0 ? O_WRONLY : O_RDONLY));
        if (opened >= 0 && opened != fd) {
            ::dup2(opened, fd);
            ::close(opened);
        }
    }
}

} // namespace zk::host
