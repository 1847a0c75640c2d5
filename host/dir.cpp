#include "host/dir.h"

#include "host/io.h"
#include "host/names.h"
#include "host/ownership.h"
#include "host/signals.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <deque>
#include <fcntl.h>
#include <unistd.h>

namespace zk::host {

namespace {

constexpr int kMostLinks = 40; // as many as the kernel follows in one name

// A name as the calls take it, NUL-terminated (a name that holds a NUL byte is refused first).
std::string nameOf(std::string_view name) {
    return std::string(name);
}

// One part of a name still to be walked, and the links whose texts end with it: each is
// checked against what this part names once it is reached.
struct Part {
    std::string name;
    std::vector<uid_t> owners;
    std::vector<std::string> links; // the path of each of those links, for a refusal
};

// The parts of a name between its "/"s, in order; empty parts and "." are left out, but for
// a name that is nothing else, which stands for the directory itself (".").
std::vector<std::string> partsOf(std::string_view path) {
    std::vector<std::string> parts;
    while (!path.empty()) {
        const auto slash = path.find('/');
        const std::string_view part = path.substr(0, slash);
        if (!part.empty() && part != ".") parts.emplace_back(part);
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    return parts;
}

bool mayFollowTo(const std::vector<uid_t>& owners, std::optional<uid_t> owner) {
    return mayFollow(LinkChain{{}, owners, {}}, owner);
}

// The text of the link open (O_PATH) on fd, whose status is st.
std::optional<std::string> linkText(int fd, const struct stat& st) {
    std::vector<char> text(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
    const ssize_t n =
        ruled([&] { return systemCalls().readlinkat(fd, "", text.data(), text.size() - 1); });
    if (n < 0) return std::nullopt;
    return std::string(text.data(), static_cast<std::size_t>(n));
}

Fd openRoot() {
    return Fd(ruled([&] { return systemCalls().open("/", O_PATH | O_DIRECTORY | O_CLOEXEC, 0); }));
}

struct Walked {
    Fd fd;
    Errno cause;
    bool missing = false;       // a directory on the way is not there
    std::string causePath = {}; // a refused link, by the path it was reached by
};

// Walks from the directory open on `from` (O_PATH will do) through the directory parts of
// `rel`, one at a time: each opened with O_PATH | O_NOFOLLOW on its parent's descriptor and
// looked at with fstat; a link is read on that same descriptor (readlinkat) and its text
// walked in its place, and once what it names is reached, the link must be one mayFollow
// allows for it. hops counts the links followed; shown is the path the walk starts from, as
// messages name it. (shown is set with assign: g++ 12 at -O3 warns falsely of an overlapping
// copy when a literal is assigned here.)
Walked walk(Fd from, std::string shown, std::string_view rel, int& hops) {
    Walked w;
    std::deque<Part> todo;
    Fd cur = std::move(from);
    if (!rel.empty() && rel.front() == '/') {
        cur = openRoot();
        shown.assign(1, '/');
    }
    if (!cur) return {Fd(), Errno{errno}};
    for (std::string& p : partsOf(rel)) todo.push_back(Part{std::move(p), {}, {}});
    while (!todo.empty()) {
        Part part = std::move(todo.front());
        todo.pop_front();
        const std::string here = joinHostPath(shown, part.name);
        Fd next(ruled([&] {
            return systemCalls().openat(cur.get(), part.name.c_str(),
                                        O_PATH | O_NOFOLLOW | O_CLOEXEC, 0);
        }));
        if (!next) return {Fd(), Errno{errno}, errno == ENOENT};
        struct stat st {};
        if (const Errno e = statusOf(next.get(), st); e.value != 0) return {Fd(), e};
        if (S_ISLNK(st.st_mode)) {
            if (++hops > kMostLinks) return {Fd(), Errno{ELOOP}};
            const auto text = linkText(next.get(), st);
            if (!text) return {Fd(), Errno{errno}};
            if (text->empty()) return {Fd(), Errno{ENOENT}, true};
            part.owners.push_back(st.st_uid);
            part.links.push_back(here);
            std::vector<std::string> parts = partsOf(*text);
            // A text that is only "/" or "." names the directory it starts from.
            if (parts.empty()) parts.emplace_back(".");
            for (auto p = parts.rbegin(); p != parts.rend(); ++p) {
                if (p == parts.rbegin())
                    todo.push_front(Part{std::move(*p), part.owners, part.links});
                else
                    todo.push_front(Part{std::move(*p), {}, {}});
            }
            if (text->front() == '/') {
                cur = openRoot();
                shown.assign(1, '/');
                if (!cur) return {Fd(), Errno{errno}};
            }
            continue;
        }
        if (!S_ISDIR(st.st_mode)) return {Fd(), Errno{ENOTDIR}};
        for (std::size_t i = 0; i < part.owners.size(); ++i) {
            if (!mayFollowTo({part.owners[i]}, st.st_uid))
                return {Fd(), foreignLinkRefusal(), false, part.links[i]};
        }
        cur = std::move(next);
        shown = here;
    }
    w.fd = std::move(cur);
    return w;
}

// The directory reached, opened for reading where its permissions allow (to be listed and
// flushed), else held as it was reached.
Directory held(Fd reached, std::string shown) {
    Fd readable(ruled([&] {
        return systemCalls().openat(reached.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    }));
    return Directory(readable ? std::move(readable) : std::move(reached), std::move(shown));
}

Fd openCurrentDirectory() {
    return Fd(ruled([&] { return systemCalls().open(".", O_PATH | O_DIRECTORY | O_CLOEXEC, 0); }));
}

// A name of six letters and digits after prefix, different at every call.
std::string temporaryName(std::string_view prefix) {
    static unsigned long long counter = 0;
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    unsigned long long x = static_cast<unsigned long long>(now.tv_nsec) ^
                           (static_cast<unsigned long long>(now.tv_sec) << 20) ^
                           (static_cast<unsigned long long>(::getpid()) << 40) ^
                           (++counter * 0x9E3779B97F4A7C15ULL);
    constexpr std::string_view kDigits =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string name(prefix);
    for (int i = 0; i < 6; ++i) {
        x ^= x >> 29;
        x *= 0xBF58476D1CE4E5B9ULL;
        x ^= x >> 32;
        name += kDigits[static_cast<std::size_t>(x % kDigits.size())];
    }
    return name;
}

// openRegular in a directory, saying which step failed (below).
RegularOpened regularAt(const Directory& dir, std::string_view name, int flags, off_t limit,
                        struct stat& status, OnBreak onBreak);

} // namespace

FileStamp stampOf(const struct stat& st) {
    return FileStamp{true, st.st_dev, st.st_ino, st.st_size, st.st_mtim};
}

bool sameFile(const FileStamp& a, const FileStamp& b) {
    return a.exists && b.exists && a.device == b.device && a.inode == b.inode;
}

bool sameStamp(const FileStamp& a, const FileStamp& b) {
    if (!a.exists || !b.exists) return a.exists == b.exists;
    return sameFile(a, b) && a.size == b.size && a.modified.tv_sec == b.modified.tv_sec &&
           a.modified.tv_nsec == b.modified.tv_nsec;
}

Directory::Directory(Fd fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {
    if (!path_.empty() && path_.back() != '/') path_ += '/';
    if (!fd_) {
        cause_ = Errno{errno};
    } else if (const Errno e = statusOf(fd_.get(), status_); e.value != 0) {
        cause_ = e;
        fd_.reset();
    }
}

Errno Directory::statAt(std::string_view name, struct stat& st, OnBreak onBreak) const {
    if (holdsNul(name)) return Errno{ENOENT};
    return retried(onBreak, [&] {
        return systemCalls().fstatat(fd(), nameOf(name).c_str(), &st, AT_SYMLINK_NOFOLLOW);
    });
}

Opened Directory::openAt(std::string_view name, int flags, mode_t mode, OnBreak onBreak) const {
    if (holdsNul(name)) return {Fd(), Errno{ENOENT}};
    const int fd = ruled(
        [&] {
            return systemCalls().openat(this->fd(), nameOf(name).c_str(),
                                        flags | O_NOFOLLOW | O_CLOEXEC, mode);
        },
        onBreak);
    if (fd < 0) return {Fd(), Errno{errno}};
    return {Fd(fd), Errno{0}};
}

Opened Directory::createTemporary(std::string_view prefix, std::string& made) const {
    for (int tries = 0;; ++tries) {
        made = temporaryName(prefix);
        Opened opened = openAt(made, O_RDWR | O_CREAT | O_EXCL, 0600);
        if (opened.cause.value != EEXIST || tries == 100) return opened;
    }
}

Errno Directory::renameAt(std::string_view from, std::string_view to) const {
    if (holdsNul(from) || holdsNul(to)) return Errno{ENOENT};
    return retried(OnBreak::GoOn, [&] {
        return systemCalls().renameat2(fd(), nameOf(from).c_str(), fd(), nameOf(to).c_str(), 0);
    });
}

Errno Directory::removeAt(std::string_view name) const {
    if (holdsNul(name)) return Errno{ENOENT};
    return retried(OnBreak::GoOn,
                   [&] { return systemCalls().unlinkat(fd(), nameOf(name).c_str(), 0); });
}

Errno Directory::flush() const {
    return host::flush(fd(), OnBreak::GoOn);
}

Directory::Found Directory::fixedName(std::string_view fixed) const {
    struct stat st {};
    // Only a name that is not there is looked for in other cases; a status that cannot be
    // read is a failure, never "not there".
    if (const Errno e = statAt(fixed, st); e.value != ENOENT) return {std::string(fixed), e};
    const CaseVariant variant = caseVariantAt(fd(), fixed);
    if (variant.cause.value != 0) return {std::string(fixed), variant.cause};
    return {variant.name.empty() ? std::string(fixed) : variant.name, {}};
}

namespace {

constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

} // namespace

Directory::Here Directory::openHere(std::string_view name, bool make, mode_t mode) {
    Here here;
    auto failed = [&](HereStep step, int err) {
        here.failed = step;
        here.cause = Errno{err};
        return std::move(here);
    };
    if (holdsNul(name)) return failed(HereStep::Open, ENOENT);
    const std::string entry = nameOf(name);
    if (const Errno e = statusOf(".", here.current); e.value != 0)
        return failed(HereStep::Current, e.value);
    int fd = ruled([&] { return systemCalls().open(entry.c_str(), kDirectoryFlags, 0); });
    if (fd < 0 && errno == ENOENT && make) {
        const Errno made =
            retried(OnBreak::GoOn, [&] { return systemCalls().mkdir(entry.c_str(), mode); });
        if (made.value == 0)
            here.made = true;
        else if (made.value != EEXIST)
            return failed(HereStep::Make, made.value);
        fd = ruled([&] { return systemCalls().open(entry.c_str(), kDirectoryFlags, 0); });
    }
    if (fd < 0) {
        const int err = errno;
        struct stat st {};
        // A link in its place is never followed: it is told for what it is.
        if ((err == ELOOP || err == ENOTDIR) &&
            ruled([&] {
                return systemCalls().fstatat(AT_FDCWD, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW);
            }) == 0)
            here.link = S_ISLNK(st.st_mode);
        return failed(HereStep::Open, err);
    }
    Fd held(fd);
    if (here.made) {
        if (const Errno e = retried(OnBreak::GoOn, [&] { return systemCalls().fchmod(fd, mode); });
            e.value != 0)
            return failed(HereStep::Mode, e.value);
        here.handOver = host::handOver(fd, here.current, false);
    }
    here.dir = Directory(std::move(held), entry);
    if (!here.dir) return failed(HereStep::Status, here.dir.cause().value);
    return here;
}

Directory Directory::openDirectory(std::string_view name) const {
    Opened opened = openAt(name, O_RDONLY | O_DIRECTORY);
    return Directory(std::move(opened.fd), path_ + nameOf(name) + "/", opened.cause);
}

Errno Directory::takeStatus() {
    return statusOf(fd(), status_);
}

Errno Directory::makeDirectory(std::string_view name, mode_t mode) const {
    if (holdsNul(name)) return Errno{ENOENT};
    return retried(OnBreak::GoOn,
                   [&] { return systemCalls().mkdirat(fd(), nameOf(name).c_str(), mode); });
}

Directory::Entries Directory::entries() const {
    Entries found;
    const int own = ruled([&] { return systemCalls().openat(fd(), ".", kDirectoryFlags, 0); });
    if (own < 0) return {{}, Errno{errno}};
    DIR* d = ruled([&] { return systemCalls().fdopendir(own); });
    if (d == nullptr) {
        found.cause = Errno{errno};
        (void)systemCalls().close(own);
        return found;
    }
    for (;;) {
        errno = 0;
        const dirent* e = systemCalls().readdir(d);
        if (e == nullptr) {
            found.cause = Errno{errno};
            break;
        }
        const std::string_view name = e->d_name;
        if (name != "." && name != "..") found.names.emplace_back(name);
    }
    (void)systemCalls().closedir(d);
    return found;
}

Directory::Read Directory::readRegular(std::string_view name, off_t limit, std::size_t most,
                                       OnBreak onBreak, struct stat& status) const {
    Read read;
    const RegularOpened opened = regularAt(*this, name, O_RDONLY, limit, status, OnBreak::GoOn);
    if (!opened.fd) {
        read.cause = opened.cause;
        // A status that could not be read, not a file refused for what it is.
        read.lookFailed = opened.failed == RegularStep::Look && !refusedForWhatItIs(opened.cause);
        return read;
    }
    read.opened = true;
    Contents contents = readToEnd(opened.fd.get(), most, onBreak);
    read.bytes = std::move(contents.bytes);
    read.cause = contents.cause;
    return read;
}

Directory::Written Directory::writeNew(std::string_view name, std::string_view bytes, mode_t mode,
                                       bool flushed, OnBreak onBreak, std::size_t piece) const {
    Written written;
    Opened opened = openAt(name, O_WRONLY | O_CREAT | O_EXCL, mode);
    if (!opened.fd) {
        written.cause = opened.cause;
        return written;
    }
    // Handed over first: what is written is then already the owner's.
    written.handOver = host::handOver(opened.fd.get(), status_, false);
    auto failed = [&](WriteStep step, Errno cause) {
        written.failed = step;
        written.cause = cause;
        return written;
    };
    if (const Errno e = writeWhole(opened.fd.get(), bytes, onBreak, kHere, piece).cause;
        e.value != 0)
        return failed(WriteStep::Write, e);
    if (flushed) {
        if (const Errno e = host::flush(opened.fd.get(), OnBreak::GoOn); e.value != 0)
            return failed(WriteStep::Flush, e);
    }
    if (const Errno e = opened.fd.close(); e.value != 0) return failed(WriteStep::Close, e);
    return written;
}

Errno Directory::renameNew(std::string_view from, std::string_view to) const {
    if (holdsNul(from) || holdsNul(to)) return Errno{ENOENT};
    return retried(OnBreak::GoOn, [&] {
        return systemCalls().renameat2(fd(), nameOf(from).c_str(), fd(), nameOf(to).c_str(),
                                       RENAME_NOREPLACE);
    });
}

Errno Directory::removeDirectory(std::string_view name) const {
    if (holdsNul(name)) return Errno{ENOENT};
    return retried(OnBreak::GoOn, [&] {
        return systemCalls().unlinkat(fd(), nameOf(name).c_str(), AT_REMOVEDIR);
    });
}

Directory::Removed Directory::removeTree(std::string_view name) const {
    const std::string entry = nameOf(name);
    const Directory dir = openDirectory(name);
    const int refused = dir.cause().value;
    if (!dir && (refused == ELOOP || refused == ENOTDIR)) {
        // No directory (a file, or a link planted in its place): removed itself, never
        // followed.
        if (const Errno e = removeAt(name); e.value != 0 && e.value != ENOENT) return {e, entry};
        return {};
    }
    if (dir) {
        const Entries inside = dir.entries();
        if (inside.cause.value != 0) return {inside.cause, entry};
        for (const std::string& held : inside.names)
            if (const Errno e = dir.removeAt(held); e.value != 0) return {e, entry + "/" + held};
    }
    if (const Errno e = removeDirectory(name); e.value != 0 && e.value != ENOENT) return {e, entry};
    return {};
}

Reached reachDirectory(const std::string& hostDir) {
    if (holdsNul(hostDir)) return {Directory(), Errno{ENOENT}};
    int hops = 0;
    Walked w = walk(openCurrentDirectory(), "", hostDir, hops);
    if (!w.fd) return {Directory(), w.cause};
    Directory dir = held(std::move(w.fd), hostDir);
    const Errno cause = dir.cause();
    return {std::move(dir), cause};
}

Target reachTarget(const std::string& hostPath, std::string_view fixed) {
    Target t;
    t.shown = hostPath;
    t.causePath = hostPath;
    // A name that holds a NUL byte is a path that is not there.
    if (holdsNul(hostPath)) {
        t.cause = Errno{ENOENT};
        t.missingDirectory = true;
        return t;
    }
    int hops = 0;
    const HostPathParts parts = splitHostPath(hostPath);
    auto failed = [&](const Walked& w) {
        t.cause = w.cause;
        t.missingDirectory = w.missing;
        if (!w.causePath.empty()) t.causePath = w.causePath;
        return std::move(t);
    };
    Walked w = walk(openCurrentDirectory(), "", parts.dir, hops);
    if (!w.fd) return failed(w);
    t.dir = held(std::move(w.fd), parts.dir);
    if (!t.dir) return failed(Walked{Fd(), t.dir.cause()});
    t.nameDirDevice = t.dir.status().st_dev;
    t.nameDirInode = t.dir.status().st_ino;
    t.name = parts.name.empty() ? "." : parts.name;
    if (!fixed.empty()) {
        const Directory::Found found = t.dir.fixedName(fixed);
        if (found.cause.value != 0) {
            t.cause = found.cause;
            return t;
        }
        t.name = found.name;
        t.shown = parts.dir + t.name;
        t.causePath = t.shown;
    }

    // The links the last part leads through: each read on a descriptor of its own, and
    // followed only by the rule of mayFollow, checked once their file is known.
    std::vector<uid_t> owners;
    for (;;) {
        struct stat st {};
        if (const Errno e = t.dir.statAt(t.name, st); e.value != 0) {
            if (e.value != ENOENT) {
                t.cause = e;
                t.causePath = t.shown;
                return t;
            }
            break; // no file there yet
        }
        if (!S_ISLNK(st.st_mode)) {
            t.exists = true;
            t.status = st;
            break;
        }
        if (++hops > kMostLinks) {
            t.cause = Errno{ELOOP};
            t.causePath = t.shown;
            return t;
        }
        Opened link = t.dir.openAt(t.name, O_PATH);
        struct stat held_st {};
        const Errno looked = link.fd ? statusOf(link.fd.get(), held_st) : link.cause;
        if (looked.value != 0) {
            t.cause = looked;
            t.causePath = t.shown;
            return t;
        }
        if (!S_ISLNK(held_st.st_mode)) continue; // replaced meanwhile: looked at again
        const auto text = linkText(link.fd.get(), held_st);
        if (!text || text->empty()) {
            t.cause = Errno{text ? ENOENT : errno};
            t.causePath = t.shown;
            return t;
        }
        owners.push_back(held_st.st_uid);
        // A relative link is relative to the directory that holds it.
        const std::string linkDir = splitHostPath(t.shown).dir;
        t.shown = text->front() == '/' ? *text : linkDir + *text;
        const HostPathParts to = splitHostPath(*text);
        if (!to.dir.empty()) {
            Walked next = walk(Fd(ruled([&] {
                                   return systemCalls().openat(t.dir.fd(), ".",
                                                               O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
                               })),
                               linkDir, to.dir, hops);
            if (!next.fd) {
                t.causePath = t.shown;
                return failed(next);
            }
            t.dir = held(std::move(next.fd), splitHostPath(t.shown).dir);
            if (!t.dir) {
                t.causePath = t.shown;
                return failed(Walked{Fd(), t.dir.cause()});
            }
        }
        t.name = to.name.empty() ? "." : to.name;
    }
    if (!mayFollowTo(owners, t.exists ? std::optional<uid_t>(t.status.st_uid) : std::nullopt)) {
        t.cause = foreignLinkRefusal();
        t.causePath = hostPath;
    }
    return t;
}

namespace {

// openRegular's look: the status `look` gives (made under the rule by the caller's OnBreak), and
// a refusal of anything but a regular file of at most limit bytes.
Errno lookedRegular(const std::function<Errno(struct stat&)>& look, off_t limit,
                    struct stat& looked) {
    looked = {};
    if (const Errno e = look(looked); e.value != 0) return e;
    if (!S_ISREG(looked.st_mode)) return notRegularRefusal();
    if (looked.st_size > limit) return tooLargeRefusal();
    return {};
}

// openRegular's open (made under the rule by the caller's OnBreak) and its look at what it
// opened, against the file looked at.
RegularOpened openedRegular(const std::function<Opened()>& open, const struct stat& looked,
                            off_t limit, struct stat& status) {
    Opened opened = open();
    if (!opened.fd) return {Fd(), opened.cause, RegularStep::Open};
    if (const Errno e = statusOf(opened.fd.get(), status); e.value != 0)
        return {Fd(), e, RegularStep::Check};
    if (!S_ISREG(status.st_mode)) return {Fd(), notRegularRefusal(), RegularStep::Check};
    if (status.st_dev != looked.st_dev || status.st_ino != looked.st_ino)
        return {Fd(), replacedRefusal(), RegularStep::Check};
    if (status.st_size > limit) return {Fd(), tooLargeRefusal(), RegularStep::Check};
    return {std::move(opened.fd), {}, RegularStep::Check};
}

// openRegular in a directory, saying which step failed.
RegularOpened regularAt(const Directory& dir, std::string_view name, int flags, off_t limit,
                        struct stat& status, OnBreak onBreak) {
    const Errno refused = lookedRegular(
        [&](struct stat& st) { return dir.statAt(name, st, onBreak); }, limit, status);
    if (refused.value != 0) return {Fd(), refused, RegularStep::Look};
    const struct stat looked = status;
    return openedRegular(
        [&] {
            Opened o = dir.openAt(name, flags | O_NONBLOCK | O_NOCTTY, 0, onBreak);
            // A link put in its place since the look.
            if (o.cause.value == ELOOP) o.cause = notRegularRefusal();
            return o;
        },
        looked, limit, status);
}

} // namespace

Opened openRegular(const Directory& dir, std::string_view name, int flags, off_t limit,
                   struct stat& status, OnBreak onBreak) {
    RegularOpened opened = regularAt(dir, name, flags, limit, status, onBreak);
    return {std::move(opened.fd), opened.cause};
}

Errno lookAtRegular(const std::string& path, off_t limit, struct stat& looked, OnBreak onBreak) {
    if (holdsNul(path)) return Errno{ENOENT};
    return lookedRegular(
        [&](struct stat& st) {
            return retried(onBreak, [&] { return systemCalls().stat(path.c_str(), &st); });
        },
        limit, looked);
}

RegularOpened openLookedRegular(const std::string& path, int flags, const struct stat& looked,
                                off_t limit, struct stat& status, OnBreak onBreak) {
    return openedRegular(
        [&] {
            // Under the rule; the answer is the open's own, which says more than its errno (a
            // refused link).
            Opened opened;
            (void)retried(onBreak, [&] {
                opened = openFile(path, flags | O_NONBLOCK | O_NOCTTY);
                errno = opened.cause.value;
                return opened.fd ? 0 : -1;
            });
            return opened;
        },
        looked, limit, status);
}

RegularOpened openRegular(const std::string& path, int flags, off_t limit, struct stat& status,
                          OnBreak onBreak) {
    if (const Errno refused = lookAtRegular(path, limit, status, onBreak); refused.value != 0)
        return {Fd(), refused, RegularStep::Look};
    const struct stat looked = status;
    return openLookedRegular(path, flags, looked, limit, status, onBreak);
}

Errno linkRefusal(const std::string& path, std::optional<uid_t> owner) {
    const LinkChain chain = followLinks(path);
    if (chain.owners.empty() || chain.cause.value != 0) return {};
    return mayFollow(chain, owner) ? Errno{} : foreignLinkRefusal();
}

Errno statusOf(const std::string& path, struct stat& st) {
    if (holdsNul(path)) return Errno{ENOENT};
    return retried(OnBreak::GoOn, [&] { return systemCalls().stat(path.c_str(), &st); });
}

Errno statusOf(int fd, struct stat& st) {
    return retried(OnBreak::GoOn, [&] { return systemCalls().fstat(fd, &st); });
}

Turn::~Turn() {
    // Removed while still held, so the next one to lock it finds it gone and makes its own.
    if (fd_) (void)dir_.removeAt(name_);
    fd_.reset();
}

Turn Turn::take(Directory dir, std::string name, std::chrono::milliseconds patience,
                Errno* handOverFailure) {
    Turn turn;
    const auto deadline = std::chrono::steady_clock::now() + patience;
    for (;;) {
        Opened opened = dir.openAt(name, O_RDWR | O_CREAT | O_EXCL | O_NONBLOCK | O_NOCTTY, 0666);
        const bool made = static_cast<bool>(opened.fd);
        struct stat st {};
        if (made) {
            // Made by root (a sysop's sudo) in another user's directory: that user's.
            const Errno e = handOver(opened.fd.get(), dir.status());
            if (e.value != 0 && handOverFailure != nullptr) *handOverFailure = e;
        } else if (opened.cause.value == EEXIST) {
            opened = openRegular(dir, name, O_RDWR, 0, st);
        }
        // No file to lock: the turn goes on without.
        if (!opened.fd) return turn;
        const int fd = opened.fd.get();
        auto lock = [fd] {
            struct flock l {};
            l.l_type = F_WRLCK;
            l.l_whence = SEEK_SET;
            return systemCalls().fcntlLock(fd, F_OFD_SETLK, &l) == 0 ? 0 : errno;
        };
        int err = lock();
        if (err == EAGAIN || err == EACCES) {
            const auto waited = signals::waitUntil(deadline, std::chrono::milliseconds(5), [&] {
                err = lock();
                return err != EAGAIN && err != EACCES;
            });
            if (waited != signals::Waited::Ready) err = EAGAIN;
        }
        if (err != 0) {
            // A file system without such locks, a wait that ran out or was broken off. A file
            // made here that nobody else holds is not left behind.
            if (made && err != EAGAIN) (void)dir.removeAt(name);
            return turn;
        }
        // Locked: still the file of that name? The one before removes its file before it
        // lets go, and a lock on a removed file keeps no one out.
        struct stat mine {
        }, now{};
        if (statusOf(fd, mine).value == 0 && dir.statAt(name, now).value == 0 &&
            mine.st_dev == now.st_dev && mine.st_ino == now.st_ino) {
            turn.fd_ = std::move(opened.fd);
            turn.dir_ = std::move(dir);
            turn.name_ = std::move(name);
            return turn;
        }
        if (std::chrono::steady_clock::now() >= deadline) return turn;
    }
}

} // namespace zk::host
