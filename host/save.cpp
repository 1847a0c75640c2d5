#include "host/save.h"

#include "host/fd.h"
#include "host/io.h"
#include "host/names.h"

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
        const std::string link(buf.data(), static_cast<std::size_t>(n));
        // A relative link is relative to the directory that holds it.
        path = !link.empty() && link.front() == '/' ? link : splitHostPath(path).dir + link;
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

SaveFailure failureAt(FileStep step, int err, const std::string& target) {
    return SaveFailure{step, Errno{err}, target, directoryOfExists(target)};
}

} // namespace

std::optional<SaveFailure> replaceFile(const std::string& hostPath, std::string_view bytes,
                                       const std::function<bool()>& stopBeforeCommit) {
    const std::string target = finalTarget(hostPath);
    struct stat old {};
    const bool exists = ::stat(target.c_str(), &old) == 0;
    if (exists) {
        if (const int e = refusal(target, old)) return failureAt(FileStep::Check, e, target);
    }

    const HostPathParts parts = splitHostPath(target);
    std::string temp = parts.dir + "." + parts.name + ".XXXXXX";
    Fd fd(::mkstemp(temp.data()));
    if (!fd) {
        const int e = errno;
        return failureAt(FileStep::Create, e, target);
    }

    // The temporary file goes with every failure; the descriptor closes as fd goes.
    auto fail = [&](FileStep step, int e) {
        fd.reset();
        ::unlink(temp.c_str());
        return failureAt(step, e, target);
    };

    if (exists) {
        // The owner and group where the host allows both; else the group alone (an owner
        // of (uid_t)-1 leaves the owner as it is).
        if (::fchown(fd.get(), old.st_uid, old.st_gid) != 0)
            (void)::fchown(fd.get(), static_cast<uid_t>(-1), old.st_gid);
        if (::fchmod(fd.get(), old.st_mode & 07777) != 0) return fail(FileStep::Create, errno);
    } else if (::fchmod(fd.get(), creationMode()) != 0) {
        return fail(FileStep::Create, errno);
    }

    if (const int e = writeAll(fd.get(), bytes)) return fail(FileStep::Write, e);
    if (::fsync(fd.get()) != 0) return fail(FileStep::Flush, errno);
    if (const Errno closed = fd.close(); closed.value != 0)
        return fail(FileStep::Close, closed.value);
    // The last moment a break can still keep the former file.
    if (stopBeforeCommit && stopBeforeCommit()) {
        ::unlink(temp.c_str());
        return SaveFailure{FileStep::Rename, Errno{0}, target, true, true};
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) return fail(FileStep::Rename, errno);

    // Makes the rename itself durable; some file systems refuse, which costs nothing.
    const Fd dir(::open(directoryOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir) (void)::fsync(dir.get());
    return std::nullopt;
}

} // namespace zk::host
