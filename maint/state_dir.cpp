#include "maint/state_dir.h"

#include "host/errors.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zk::maint {

namespace {

// The state directory in failure reports: file 0003, with the operations of the data files
// (00 open or make, 01 read, 02 write, 03 flush and close).
constexpr std::uint16_t kStateFile = 3;
constexpr std::uint16_t kOpen = 0x00, kRead = 0x01, kWrite = 0x02, kFlush = 0x03;

constexpr const char* kFinished = "finished";
constexpr const char* kRunning = "running";
constexpr const char* kPlayerCopy = "player.dat";
constexpr const char* kDayCopy = "zkday.dat";
// Names under construction start with a dot: they are never taken for a record or a
// generation, and a run removes those a killed run left.
constexpr std::string_view kUnderway = ".new-";

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

bool isDigits(std::string_view s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "YYYY-MM-DD_HHMMSS", then nothing or "-N" with N from 2.
struct NameKey {
    std::string base;
    long clash;
};
std::optional<NameKey> generationKey(std::string_view name) {
    if (name.size() < 17) return std::nullopt;
    const std::string_view base = name.substr(0, 17);
    for (std::size_t i = 0; i < 17; ++i) {
        const bool sep = i == 4 || i == 7 || i == 10;
        if (sep ? base[i] != (i == 10 ? '_' : '-') : !isDigits(base.substr(i, 1)))
            return std::nullopt;
    }
    const std::string_view rest = name.substr(17);
    if (rest.empty()) return NameKey{std::string(base), 1};
    if (rest[0] != '-' || !isDigits(rest.substr(1)) || rest[1] == '0' || rest.size() > 8)
        return std::nullopt;
    const long clash = std::strtol(std::string(rest.substr(1)).c_str(), nullptr, 10);
    if (clash < 2) return std::nullopt;
    return NameKey{std::string(base), clash};
}

// The names of a directory's entries ("." and ".." aside). Reads through a descriptor of its
// own, so dir stays as it is.
std::optional<std::vector<std::string>> entriesOf(int dir, int& err) {
    const int own = ::openat(dir, ".", kDirFlags);
    if (own < 0) {
        err = errno;
        return std::nullopt;
    }
    DIR* d = ::fdopendir(own);
    if (!d) {
        err = errno;
        ::close(own);
        return std::nullopt;
    }
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(d)) {
        const std::string_view name = e->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    ::closedir(d);
    return names;
}

bool isDirectoryAt(int dir, const std::string& name) {
    struct stat st {};
    return ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

// fsync, over EINTR; a descriptor that cannot be synchronised (EINVAL) has nothing to flush.
int flushed(int fd) {
    int r;
    while ((r = ::fsync(fd)) != 0 && errno == EINTR) {
    }
    return r == 0 || errno == EINVAL ? 0 : errno;
}

// Why zkmaint.d is refused, or nothing when its owner and mode are fit for a run as this user;
// a refusal names the owner and what to do.
std::optional<std::string> refusal(const struct stat& st) {
    const std::string dir(kStateDir);
    if (!S_ISDIR(st.st_mode)) return "not a directory";
    if (st.st_uid != ::geteuid() && st.st_uid != 0)
        return "belongs to " + host::userName(st.st_uid) + "; " + host::ownerAdvice(dir);
    if ((st.st_mode & S_IWOTH) != 0) return "writable by others (chmod o-w " + dir + ")";
    return std::nullopt;
}

std::string pathIn(std::string_view name) {
    return std::string(kStateDir) + "/" + std::string(name);
}

} // namespace

std::string localTimeText(std::time_t t, TimeForm form) {
    struct tm l {};
    ::localtime_r(&t, &l);
    const int year = l.tm_year + 1900, month = l.tm_mon + 1;
    char text[64];
    switch (form) {
    case TimeForm::Second:
        std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", year, month, l.tm_mday,
                      l.tm_hour, l.tm_min, l.tm_sec);
        break;
    case TimeForm::Minute:
        std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", year, month, l.tm_mday,
                      l.tm_hour, l.tm_min);
        break;
    case TimeForm::Day:
        std::snprintf(text, sizeof text, "%04d-%02d-%02d", year, month, l.tm_mday);
        break;
    case TimeForm::Clock:
        std::snprintf(text, sizeof text, "%02d:%02d", l.tm_hour, l.tm_min);
        break;
    case TimeForm::GenerationName:
        std::snprintf(text, sizeof text, "%04d-%02d-%02d_%02d%02d%02d", year, month, l.tm_mday,
                      l.tm_hour, l.tm_min, l.tm_sec);
        break;
    }
    return text;
}

std::string Generation::takenText() const {
    // "2026-12-23_040511" shows as "2026-12-23 04:05:11".
    return name.substr(0, 10) + " " + name.substr(11, 2) + ":" + name.substr(13, 2) + ":" +
           name.substr(15, 2);
}

void StateDir::fail(MaintMessage message, std::uint16_t operation, const std::string& name, int err,
                    std::string why) const {
    throw SlotFailure{message,
                      {kStateFile, static_cast<std::uint16_t>(operation << 8)},
                      host::Errno{err},
                      name.empty() ? std::string(kStateDir) : pathIn(name),
                      std::move(why)};
}

std::optional<StateDir> StateDir::open(bool create) {
    const std::string name(kStateDir);
    int fd = ::open(name.c_str(), kDirFlags);
    if (fd < 0 && errno == ENOENT && create) {
        if (::mkdir(name.c_str(), 0755) != 0 && errno != EEXIST) {
            const int err = errno;
            StateDir(host::Fd()).fail(createMessageFor(host::Errno{err}), kOpen, "", err);
        }
        fd = ::open(name.c_str(), kDirFlags);
    }
    if (fd < 0) {
        const int err = errno;
        if (err == ENOENT && !create) return std::nullopt;
        struct stat st {};
        // A link in its place is never followed: it is named for what it is.
        if ((err == ELOOP || err == ENOTDIR) && ::lstat(name.c_str(), &st) == 0)
            StateDir(host::Fd())
                .fail(MaintMessage::PathFileAccess, kOpen, "", err,
                      S_ISLNK(st.st_mode) ? "a symbolic link, not a directory" : "not a directory");
        StateDir(host::Fd()).fail(openMessageFor(host::Errno{err}), kOpen, "", err);
    }
    StateDir state{host::Fd(fd)};
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        state.fail(MaintMessage::PathFileAccess, kOpen, "", err);
    }
    if (const auto why = refusal(st))
        state.fail(MaintMessage::PathFileAccess, kOpen, "", EPERM, *why);
    return state;
}

std::optional<StateDir> StateDir::openToRead() {
    const int fd = ::open(std::string(kStateDir).c_str(), kDirFlags);
    if (fd < 0) return std::nullopt;
    return StateDir{host::Fd(fd)};
}

std::vector<Generation> StateDir::generations() const {
    int err = 0;
    const auto names = entriesOf(fd_.get(), err);
    if (!names) fail(MaintMessage::PathFileAccess, kRead, "", err);
    std::vector<std::pair<NameKey, std::string>> found;
    for (const std::string& name : *names)
        if (const auto key = generationKey(name); key && isDirectoryAt(fd_.get(), name))
            found.emplace_back(*key, name);
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        if (a.first.base != b.first.base) return a.first.base > b.first.base;
        return a.first.clash > b.first.clash;
    });
    std::vector<Generation> out;
    for (auto& f : found) out.push_back(Generation{std::move(f.second)});
    return out;
}

void StateDir::writeNew(int dir, const std::string& dirName, const char* name,
                        std::string_view bytes) {
    const std::string where = dirName.empty() ? std::string(name) : dirName + "/" + name;
    host::Fd fd(::openat(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!fd) {
        const int err = errno;
        fail(createMessageFor(host::Errno{err}), kOpen, where, err);
    }
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int err = n < 0 ? errno : ENOSPC;
            fail(transferMessageFor(host::Errno{err}), kWrite, where, err);
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    if (const int err = flushed(fd.get()))
        fail(transferMessageFor(host::Errno{err}), kFlush, where, err);
    if (const host::Errno closed = fd.close(); closed.value != 0 && closed.value != EINTR)
        fail(transferMessageFor(closed), kFlush, where, closed.value);
}

std::string StateDir::take(const FilePair& files, std::time_t now) {
    const std::string base = localTimeText(now, TimeForm::GenerationName);
    const std::string temporary = std::string(kUnderway) + base;
    // What a killed run left half made goes first.
    int err = 0;
    if (const auto names = entriesOf(fd_.get(), err))
        for (const std::string& name : *names)
            if (name.starts_with(kUnderway)) (void)removeTree(name);

    if (::mkdirat(fd_.get(), temporary.c_str(), 0755) != 0) {
        err = errno;
        fail(createMessageFor(host::Errno{err}), kOpen, temporary, err);
    }
    {
        host::Fd dir(::openat(fd_.get(), temporary.c_str(), kDirFlags));
        if (!dir) {
            err = errno;
            fail(openMessageFor(host::Errno{err}), kOpen, temporary, err);
        }
        writeNew(dir.get(), temporary, kPlayerCopy, files.player);
        writeNew(dir.get(), temporary, kDayCopy, files.day);
        if ((err = flushed(dir.get())) != 0)
            fail(transferMessageFor(host::Errno{err}), kFlush, temporary, err);
    }
    // Named by the time, with -2, -3 ... after those already taken in the same second, so
    // that the newest is always numbered 1.
    long clash = 1;
    for (const Generation& kept : generations())
        if (const auto key = generationKey(kept.name); key && key->base == base)
            clash = std::max(clash, key->clash + 1);
    for (;; ++clash) {
        const std::string name = clash == 1 ? base : base + "-" + std::to_string(clash);
        if (::renameat2(fd_.get(), temporary.c_str(), fd_.get(), name.c_str(), RENAME_NOREPLACE) !=
            0) {
            err = errno;
            if (err == EEXIST || err == ENOTEMPTY) continue;
            fail(transferMessageFor(host::Errno{err}), kWrite, temporary, err);
        }
        if ((err = flushed(fd_.get())) != 0)
            fail(transferMessageFor(host::Errno{err}), kFlush, "", err);
        return name;
    }
}

std::string StateDir::readSmall(const char* name, bool mayBeMissing) const {
    host::Fd fd(::openat(fd_.get(), name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) {
        const int err = errno;
        // A link in a record's place is no record: it is replaced, never followed.
        if ((err == ENOENT || err == ELOOP) && mayBeMissing) return {};
        fail(openMessageFor(host::Errno{err}), kOpen, name, err);
    }
    std::string bytes;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int err = errno;
            fail(transferMessageFor(host::Errno{err}), kRead, name, err);
        }
        if (n == 0) return bytes;
        bytes.append(buf, static_cast<std::size_t>(n));
    }
}

FilePair StateDir::read(const Generation& generation) const {
    host::Fd dir(::openat(fd_.get(), generation.name.c_str(), kDirFlags));
    if (!dir) {
        const int err = errno;
        fail(openMessageFor(host::Errno{err}), kOpen, generation.name, err);
    }
    // Read relative to the generation's own descriptor.
    const StateDir inside{std::move(dir)};
    FilePair pair;
    try {
        // Both files or none: a generation that lacks one is never put back.
        pair.player = inside.readSmall(kPlayerCopy, false);
        pair.day = inside.readSmall(kDayCopy, false);
    } catch (SlotFailure& f) {
        // Named as a file of zkmaint.d: zkmaint.d/<generation>/<file>.
        f.path = pathIn(generation.name + f.path.substr(kStateDir.size()));
        throw;
    }
    return pair;
}

std::optional<LeftOver> StateDir::removeTree(const std::string& name) {
    // Only the entries inside are removed (a link is removed as the link), then the directory.
    host::Fd dir(::openat(fd_.get(), name.c_str(), kDirFlags));
    if (!dir && (errno == ELOOP || errno == ENOTDIR)) {
        // Not a directory (a link planted in its place): removed itself, never followed.
        if (::unlinkat(fd_.get(), name.c_str(), 0) != 0 && errno != ENOENT)
            return LeftOver{pathIn(name), host::Errno{errno}};
        return std::nullopt;
    }
    if (dir) {
        int err = 0;
        if (const auto names = entriesOf(dir.get(), err))
            for (const std::string& entry : *names)
                if (::unlinkat(dir.get(), entry.c_str(), 0) != 0)
                    return LeftOver{pathIn(name + "/" + entry), host::Errno{errno}};
    }
    if (::unlinkat(fd_.get(), name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
        return LeftOver{pathIn(name), host::Errno{errno}};
    return std::nullopt;
}

std::vector<LeftOver> StateDir::removeBeyond(std::size_t keep) {
    std::vector<LeftOver> left;
    std::vector<Generation> kept;
    try {
        kept = generations();
    } catch (const SlotFailure& f) {
        left.push_back(LeftOver{f.path, f.cause});
        return left;
    }
    for (std::size_t i = keep; i < kept.size(); ++i)
        if (auto failed = removeTree(kept[i].name)) left.push_back(std::move(*failed));
    if (!left.empty() || kept.size() <= keep) return left;
    if (const int err = flushed(fd_.get()))
        left.push_back(LeftOver{std::string(kStateDir), host::Errno{err}});
    return left;
}

namespace {

// A record's first word: the time as seconds since the epoch.
std::optional<std::time_t> recordedTime(const std::string& text) {
    const std::size_t end = text.find(' ');
    const std::string digits = text.substr(0, end);
    if (!isDigits(digits) || digits.size() > 18) return std::nullopt;
    return static_cast<std::time_t>(std::strtoll(digits.c_str(), nullptr, 10));
}

} // namespace

void StateDir::putRecord(const char* name, const std::string& text) {
    const std::string temporary = std::string(kUnderway) + name;
    if (::unlinkat(fd_.get(), temporary.c_str(), 0) != 0 && errno != ENOENT) {
        const int err = errno;
        fail(transferMessageFor(host::Errno{err}), kWrite, temporary, err);
    }
    writeNew(fd_.get(), "", temporary.c_str(), text);
}

std::optional<std::string> StateDir::lastFinished() const {
    // "<seconds since the epoch> YYYY-MM-DD HH:MM:SS": the local time as it was then.
    const std::string text = readSmall(kFinished, true);
    const std::size_t from = text.find(' ') + 1;
    if (!recordedTime(text) || from == 0 || text.size() < from + 19) return std::nullopt;
    return text.substr(from, 19);
}

void StateDir::prepareFinished(std::time_t finished) {
    putRecord(kFinished,
              std::to_string(finished) + " " + localTimeText(finished, TimeForm::Second) + "\n");
}

host::Errno StateDir::commitFinished() {
    const std::string temporary = std::string(kUnderway) + kFinished;
    if (::renameat(fd_.get(), temporary.c_str(), fd_.get(), kFinished) != 0)
        return host::Errno{errno};
    if (::unlinkat(fd_.get(), kRunning, 0) != 0 && errno != ENOENT) return host::Errno{errno};
    return host::Errno{flushed(fd_.get())};
}

std::optional<UnfinishedRun> StateDir::unfinished() const {
    const std::string text = readSmall(kRunning, true);
    const auto started = recordedTime(text);
    if (!started) return std::nullopt;
    const std::size_t from = text.find(' ') + 1;
    std::string generation = text.substr(from, text.find('\n', from) - from);
    return UnfinishedRun{*started, std::move(generation)};
}

void StateDir::markRunning(std::time_t started, const std::string& generation) {
    putRecord(kRunning, std::to_string(started) + " " + generation + "\n");
    const std::string temporary = std::string(kUnderway) + kRunning;
    if (::renameat(fd_.get(), temporary.c_str(), fd_.get(), kRunning) != 0) {
        const int err = errno;
        fail(transferMessageFor(host::Errno{err}), kWrite, kRunning, err);
    }
    if (const int err = flushed(fd_.get()))
        fail(transferMessageFor(host::Errno{err}), kFlush, "", err);
}

void StateDir::clearRunning() {
    if (::unlinkat(fd_.get(), kRunning, 0) == 0) (void)flushed(fd_.get());
}

} // namespace zk::maint
