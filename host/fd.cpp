#include "host/fd.h"

#include "host/io.h"
#include "host/names.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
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
    if (fd_ >= 0) (void)systemCalls().close(release());
}

Errno Fd::close() {
    if (fd_ < 0) return Errno{0};
    // Linux releases the descriptor also when close is interrupted: EINTR counts as closed.
    if (systemCalls().close(release()) == 0 || errno == EINTR) return Errno{0};
    return Errno{errno};
}

namespace {

// Opens a name whose last part is not followed if it is a link (ELOOP then).
Opened openNoFollow(const std::string& path, int flags, mode_t mode) {
    const int fd = systemCalls().open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0) return {Fd(), Errno{errno}};
    return {Fd(fd), Errno{0}};
}

} // namespace

LinkChain followLinks(const std::string& path) {
    constexpr int kMostLinks = 40; // as many as the kernel follows in one name
    LinkChain chain{path, {}, {}};
    for (int hop = 0; hop < kMostLinks; ++hop) {
        // The link itself, held while its owner and its text are read, so that both are of
        // the same link even when the name changes meanwhile.
        const Fd link(systemCalls().open(chain.target.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC, 0));
        struct stat st {};
        if (!link || systemCalls().fstat(link.get(), &st) != 0 || !S_ISLNK(st.st_mode))
            return chain;
        std::vector<char> text(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) +
                               1);
        const ssize_t n = systemCalls().readlinkat(link.get(), "", text.data(), text.size() - 1);
        if (n < 0) return chain;
        chain.owners.push_back(st.st_uid);
        const std::string to(text.data(), static_cast<std::size_t>(n));
        // A relative link is relative to the directory that holds it.
        chain.target = !to.empty() && to.front() == '/' ? to : splitHostPath(chain.target).dir + to;
    }
    chain.cause = Errno{ELOOP};
    return chain;
}

bool mayFollow(const LinkChain& chain, std::optional<uid_t> targetOwner) {
    const uid_t me = ::geteuid();
    for (const uid_t owner : chain.owners) {
        if (owner != me && owner != 0 && (!targetOwner || owner != *targetOwner)) return false;
    }
    return true;
}

Opened openFile(const std::string& path, int flags, mode_t mode) {
    if (holdsNul(path)) return {Fd(), Errno{ENOENT}};
    Opened opened = openNoFollow(path, flags, mode);
    if (opened.cause.value != ELOOP) return opened;

    // The last part is a link (or a part before it leads round in circles).
    const LinkChain chain = followLinks(path);
    if (chain.owners.empty()) return opened;
    if (chain.cause.value != 0) return {Fd(), chain.cause};
    // Every link the user's own or root's: the file it leads to is opened as asked, and a
    // link swapped in meanwhile is not followed.
    if (mayFollow(chain, std::nullopt)) return openNoFollow(chain.target, flags, mode);

    // A link of another user leads only to a file of that user, so the file is opened to be
    // looked at before anything is created in its place or cut.
    Opened found = openNoFollow(chain.target, flags & ~(O_CREAT | O_EXCL | O_TRUNC), 0);
    if (found.cause.value == ENOENT) return {Fd(), foreignLinkRefusal()};
    if (!found.fd) return found;
    struct stat st {};
    if (systemCalls().fstat(found.fd.get(), &st) != 0) return {Fd(), Errno{errno}};
    if (!mayFollow(chain, st.st_uid)) return {Fd(), foreignLinkRefusal()};
    if ((flags & O_TRUNC) != 0 && S_ISREG(st.st_mode) &&
        systemCalls().ftruncate(found.fd.get(), 0) != 0)
        return {Fd(), Errno{errno}};
    return found;
}

} // namespace zk::host
