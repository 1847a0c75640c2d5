#include "host/save.h"

#include "host/io.h"
#include "host/names.h"
#include "host/signals.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace zk::host {

namespace {

// Follows a chain of symbolic links to the path that is really to be replaced.
std::string finalTarget(std::string path) {
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
        std::vector<char> buf(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
        const ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size() - 1);
        if (n < 0) return path;
        std::string link(buf.data(), static_cast<std::size_t>(n));
        if (!link.empty() && link.front() != '/') {
            const std::string dir = directoryOf(path);
            link = (dir == "/" ? "/" : dir + "/") + link;
        }
        path = link;
    }
    return path;
}

mode_t creationMode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// Why an existing target may not be replaced, or 0 when it may.
int refusal(const std::string& target, const struct stat& old) {
    if (S_ISDIR(old.st_mode)) return EISDIR;
    if (!S_ISREG(old.st_mode)) return EACCES; // a device or a pipe is never renamed over
    if ((old.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return EACCES; // read-only
    // Whatever else keeps this user from writing it, a read-only file system (EROFS) included.
    return ::access(target.c_str(), W_OK) == 0 ? 0 : errno;
}

} // namespace

std::optional<SaveFailure> replaceFile(const std::string& hostPath, std::string_view bytes) {
    const std::string target = finalTarget(hostPath);
    struct stat old {};
    const bool exists = ::stat(target.c_str(), &old) == 0;
    if (exists) {
        if (const int e = refusal(target, old))
            return SaveFailure{SaveStep::Check, Errno{e}, target};
    }

    const std::string dir = directoryOf(target);
    const auto slash = target.find_last_of('/');
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    std::string temp = (slash == std::string::npos ? std::string() : target.substr(0, slash + 1)) +
                       "." + base + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        const int e = errno;
        return SaveFailure{SaveStep::Create, Errno{e}, target};
    }

    auto fail = [&](SaveStep step, int e, bool open) {
        if (open) ::close(fd);
        ::unlink(temp.c_str());
        return SaveFailure{step, Errno{e}, target};
    };

    if (exists) {
        // The owner and group where the host allows both; else the group alone (an owner
        // of (uid_t)-1 leaves the owner as it is).
        if (::fchown(fd, old.st_uid, old.st_gid) != 0)
            (void)::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
        if (::fchmod(fd, old.st_mode & 07777) != 0) return fail(SaveStep::Create, errno, true);
    } else if (::fchmod(fd, creationMode()) != 0) {
        return fail(SaveStep::Create, errno, true);
    }

    if (const int e = writeAll(fd, bytes)) return fail(SaveStep::Write, e, true);
    if (::fsync(fd) != 0) return fail(SaveStep::Flush, errno, true);
    if (::close(fd) != 0) return fail(SaveStep::Close, errno, false);
    // The last moment a break can still keep the former file.
    if (signals::pending() != 0) return fail(SaveStep::Rename, EINTR, false);
    if (::rename(temp.c_str(), target.c_str()) != 0) return fail(SaveStep::Rename, errno, false);

    // Makes the rename itself durable; some file systems refuse, which costs nothing.
    const int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        (void)::fsync(dirFd);
        ::close(dirFd);
    }
    return std::nullopt;
}

} // namespace zk::host
