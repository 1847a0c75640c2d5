#include "host/fd.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace zk::host {

Fd& Fd::operator=(Fd&& other) noexcept {
    if (this != &other) {
        reset();
        fd_ = other.release();
    }
    return *this;
}

int Fd::release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

void Fd::reset() {
    if (fd_ >= 0) (void)::close(release());
}

Errno Fd::close() {
    if (fd_ < 0) return Errno{0};
    return Errno{::close(release()) == 0 ? 0 : errno};
}

Opened openFile(const std::string& path, int flags, mode_t mode) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    if (fd < 0) return {Fd(), Errno{errno}};
    return {Fd(fd), Errno{0}};
}

} // namespace zk::host
