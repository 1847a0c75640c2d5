#include "host/ownership.h"

#include "host/dir.h"
#include "host/io.h"

#include <cerrno>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace zk::host {

bool handsOverIn(const struct stat& dir) {
    return ::geteuid() == 0 && (dir.st_uid != 0 || dir.st_gid != 0);
}

Errno handOver(int fd, const struct stat& dir, bool groupWrite) {
    if (!handsOverIn(dir)) return {};
    if (groupWrite && (dir.st_mode & S_IWGRP) != 0) {
        struct stat st {};
        if (const Errno e = statusOf(fd, st); e.value != 0) return e;
        if ((st.st_mode & S_IWGRP) == 0 &&
            ruled([&] { return systemCalls().fchmod(fd, (st.st_mode & 07777) | S_IWGRP); }) != 0)
            return Errno{errno};
    }
    return retried(OnBreak::GoOn, [&] { return systemCalls().fchown(fd, dir.st_uid, dir.st_gid); });
}

std::string handOverFailureText(Errno cause) {
    return "left to root: the file system refused to hand it to the directory's owner (" +
           causeText(cause) + ")";
}

std::string userName(uid_t uid) {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(static_cast<std::size_t>(size > 0 ? size : 16384));
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(uid, &entry, buf.data(), buf.size(), &found) == 0 && found != nullptr)
        return found->pw_name;
    return std::to_string(uid);
}

std::string ownerAdvice(std::string_view path) {
    const std::string me = userName(::geteuid());
    return "this run is user " + me + "'s (chown " + me + " " + std::string(path) + ")";
}

} // namespace zk::host
