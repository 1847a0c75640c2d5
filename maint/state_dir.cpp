#include "maint/state_dir.h"

#include "host/io.h"
#include "host/ownership.h"
#include "host/signals.h"
#include "maint/slot_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace zk::maint {

namespace {

constexpr const char* kFinished = "finished";
constexpr const char* kMark = "running"; // inside the generation of a run under way
// Inside the generation a restore took first, naming the generation it puts back.
constexpr const char* kRestoreMark = "restoring";
// Inside a generation kept for its calendar week beyond the newest ones.
constexpr const char* kWeekly = "weekly";
constexpr const char* kPlayerCopy = "player.dat";
constexpr const char* kDayCopy = "zkday.dat";
// Names under construction or removal start with a dot: they are never taken for a record or
// a generation, and a run removes those a killed run left.
constexpr std::string_view kUnderway = ".new-";
constexpr std::string_view kRemoving = ".old-";
constexpr const char* kRecordUnderway = ".new-finished";
constexpr std::string_view kBeforeRestore = "_before-restore";
constexpr std::uint32_t kHighestNumber = 999999999; // nine digits
// How much of a record is read: a record is one short line.
constexpr std::size_t kLongestRecord = 4096;
// Copies are made in pieces of this size, with a look for break signals between them.
constexpr std::size_t kPiece = 65536;

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr int kReadFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

std::string pathIn(std::string_view name) {
    return name.empty() ? std::string(kStateDir) : std::string(kStateDir) + "/" + std::string(name);
}

[[noreturn]] void failAt(MaintMessage message, std::uint16_t operation, const std::string& path,
                         int err, std::string why = {}) {
    throw SlotFailure{message, reportLocation(kStateFile, operation), host::Errno{err}, path,
                      std::move(why)};
}

bool isDigits(std::string_view s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "YYYY-MM-DD_HHMMSS".
bool isTimeName(std::string_view s) {
    if (s.size() != 17) return false;
    for (std::size_t i = 0; i < 17; ++i) {
        const bool sep = i == 4 || i == 7 || i == 10;
        if (sep ? s[i] != (i == 10 ? '_' : '-') : !isDigits(s.substr(i, 1))) return false;
    }
    return true;
}

std::string takenText(std::string_view timeName) {
    // "2026-12-23_040511" shows as "2026-12-23 04:05:11".
    return std::string(timeName.substr(0, 10)) + " " + std::string(timeName.substr(11, 2)) + ":" +
           std::string(timeName.substr(13, 2)) + ":" + std::string(timeName.substr(15, 2));
}

// What a name of zkmaint.d is.
struct NameKind {
    std::optional<Generation> generation;
    bool stray = false; // a generation's name whose number has more than nine digits
};
NameKind kindOf(std::string_view name) {
    NameKind kind;
    const std::size_t bar = name.find('_');
    // "<number>_<time>", "<number>_<time>_before-restore"; a name of time alone is none.
    if (bar == std::string_view::npos || !isDigits(name.substr(0, bar))) return kind;
    std::string_view rest = name.substr(bar + 1);
    const bool beforeRestore = rest.ends_with(kBeforeRestore);
    if (beforeRestore) rest.remove_suffix(kBeforeRestore.size());
    if (!isTimeName(rest)) return kind;
    const std::string_view digits = name.substr(0, bar);
    if (digits.size() > 9) {
        kind.stray = true;
        return kind;
    }
    const auto number =
        static_cast<std::uint32_t>(std::strtoul(std::string(digits).c_str(), nullptr, 10));
    if (number == 0) return kind;
    kind.generation = Generation{std::string(name), number, takenText(rest), beforeRestore};
    return kind;
}

// The names of a directory's entries ("." and ".." aside), through a descriptor of its own so
// that dir stays as it is; or the errno of a read that failed.
struct Entries {
    std::vector<std::string> names;
    int err = 0;
};
Entries entriesOf(int dir) {
    Entries found;
    const int own = ::openat(dir, ".", kDirFlags);
    if (own < 0) return {{}, errno};
    DIR* d = ::fdopendir(own);
    if (!d) {
        found.err = errno;
        ::close(own);
        return found;
    }
    for (;;) {
        errno = 0;
        const dirent* e = ::readdir(d);
        if (e == nullptr) {
            found.err = errno;
            break;
        }
        const std::string_view name = e->d_name;
        if (name != "." && name != "..") found.names.emplace_back(name);
    }
    ::closedir(d);
    return found;
}

// The calendar week (Monday to Sunday) of a generation's local day "YYYY-MM-DD", counted in
// weeks from the one of 1970-01-01.
long weekOf(const std::string& taken) {
    int y = 0, m = 0, d = 0;
    if (std::sscanf(taken.c_str(), "%d-%d-%d", &y, &m, &d) != 3) return 0;
    // Days since 1970-01-01 of the civil date (the proleptic Gregorian calendar).
    y -= m <= 2;
    const long era = (y >= 0 ? y : y - 399) / 400;
    const long yoe = y - era * 400;
    const long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const long days = era * 146097 + doe - 719468;
    // 1970-01-01 was a Thursday: its week began three days before.
    const long shifted = days + 3;
    return shifted >= 0 ? shifted / 7 : -((6 - shifted) / 7);
}

// The generations kept for their weeks: the first that a night took (the lowest number) in
// each of the newest `weeks` calendar weeks that have one.
std::vector<std::string> firstOfWeeks(const Listing& listing, int weeks) {
    std::vector<std::pair<long, const Generation*>> first; // by week, newest week first
    for (const Generation& g : listing.generations) {
        if (g.beforeRestore) continue; // a restore's is never a weekly one
        const long week = weekOf(g.taken);
        auto at = std::find_if(first.begin(), first.end(),
                               [week](const auto& f) { return f.first == week; });
        if (at == first.end())
            first.emplace_back(week, &g);
        else if (g.number < at->second->number)
            at->second = &g;
    }
    std::sort(first.begin(), first.end(),
              [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<std::string> kept;
    for (std::size_t i = 0; i < first.size() && i < static_cast<std::size_t>(std::max(weeks, 0));
         ++i)
        kept.push_back(first[i].second->name);
    return kept;
}

// The flush of a file or a directory of zkmaint.d: 0 or its errno.
int flushed(int fd) {
    return host::flush(fd, host::OnBreak::GoOn).value;
}

// Why zkmaint.d is refused for this use, or nothing when its owner and mode are fit.
std::optional<std::string> refusal(const struct stat& st, const struct stat& game, StateUse use) {
    if (!S_ISDIR(st.st_mode)) return "not a directory";
    const uid_t me = ::geteuid();
    const bool trusted = st.st_uid == me || st.st_uid == 0 || st.st_uid == game.st_uid;
    const bool mayWrite = me == 0 || st.st_uid == me;
    if (!trusted || (use != StateUse::List && !mayWrite)) {
        const std::string owner = host::userName(st.st_uid);
        // A sysop's own run in the game user's directory: the game user's nights use it.
        const std::string advice = me != 0 && st.st_uid == game.st_uid
                                       ? "run zkmaint as " + owner
                                       : "chown " + host::userName(me == 0 ? game.st_uid : me) +
                                             " " + std::string(kStateDir);
        return "belongs to " + owner + "; this run is user " + host::userName(me) + "'s (" +
               advice + ")";
    }
    const bool group = (st.st_mode & S_IWGRP) != 0, others = (st.st_mode & S_IWOTH) != 0;
    if (group || others)
        return std::string("writable by ") +
               (group && others ? "group and others"
                : group         ? "group"
                                : "others") +
               " (chmod " +
               (group && others ? "go"
                : group         ? "g"
                                : "o") +
               "-w " + std::string(kStateDir) + ")";
    return std::nullopt;
}

// A record's first word: the time as seconds since the epoch.
std::optional<std::time_t> recordedTime(const std::string& text) {
    const std::string digits = text.substr(0, text.find(' '));
    if (!isDigits(digits) || digits.size() > 18) return std::nullopt;
    return static_cast<std::time_t>(std::strtoll(digits.c_str(), nullptr, 10));
}

} // namespace

const Generation* Listing::find(std::uint32_t number) const {
    for (const Generation& g : generations)
        if (g.number == number) return &g;
    return nullptr;
}

const Generation* Listing::newestOfNight() const {
    for (const Generation& g : generations)
        if (!g.beforeRestore) return &g;
    return nullptr;
}

std::size_t Listing::nightsFrom(std::uint32_t number) const {
    return static_cast<std::size_t>(
        std::count_if(generations.begin(), generations.end(), [number](const Generation& g) {
            return g.number >= number && !g.beforeRestore;
        }));
}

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

void StateDir::fail(MaintMessage message, std::uint16_t operation, const std::string& name, int err,
                    std::string why) const {
    failAt(message, operation, pathIn(name), err, std::move(why));
}

StateDir StateDir::openForNight() {
    return std::move(*open(StateUse::Run));
}

std::optional<StateDir> StateDir::open(StateUse use) {
    const std::string name(kStateDir);
    struct stat game {};
    if (::stat(".", &game) != 0) failAt(MaintMessage::PathFileAccess, kOpen, ".", errno);
    int fd = ::open(name.c_str(), kDirFlags);
    bool made = false;
    if (fd < 0 && errno == ENOENT && use == StateUse::Run) {
        if (::mkdir(name.c_str(), 0755) == 0) {
            made = true;
        } else if (errno != EEXIST) {
            const int err = errno;
            failAt(createMessageFor(host::Errno{err}), kOpen, name, err);
        }
        fd = ::open(name.c_str(), kDirFlags);
    }
    if (fd < 0) {
        const int err = errno;
        if (err == ENOENT && use != StateUse::Run) return std::nullopt;
        struct stat st {};
        // A link in its place is never followed: it is named for what it is.
        if ((err == ELOOP || err == ENOTDIR) && ::lstat(name.c_str(), &st) == 0)
            failAt(MaintMessage::PathFileAccess, kOpen, name, err,
                   S_ISLNK(st.st_mode) ? "a symbolic link, not a directory" : "not a directory");
        failAt(openMessageFor(host::Errno{err}), kOpen, name, err);
    }
    host::Fd dir(fd);
    std::vector<LeftOver> handOverFailures;
    if (made) {
        // Exactly 0755, whatever the umask or a default ACL would make of it, and the game
        // directory owner's when made by root.
        if (::fchmod(fd, 0755) != 0) failAt(MaintMessage::PathFileAccess, kOpen, name, errno);
        if (const host::Errno e = host::handOver(fd, game, false); e.value != 0)
            handOverFailures.push_back(LeftOver{name, e});
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) failAt(MaintMessage::PathFileAccess, kOpen, name, errno);
    if (const auto why = refusal(st, game, use))
        failAt(MaintMessage::PathFileAccess, kOpen, name, EPERM, *why);
    StateDir state(std::move(dir), st);
    state.handOverFailures_ = std::move(handOverFailures);
    return state;
}

Listing StateDir::list() const {
    const Entries entries = entriesOf(fd_.get());
    if (entries.err != 0) fail(MaintMessage::PathFileAccess, kRead, "", entries.err);
    Listing listing;
    std::vector<Generation> found;
    for (const std::string& name : entries.names) {
        NameKind kind = kindOf(name);
        if (kind.stray) listing.strays.push_back(name);
        if (!kind.generation) continue;
        // Only a directory is a generation; a link or a file of its name is not.
        struct stat st {};
        if (::fstatat(fd_.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) continue; // gone since it was read
            fail(MaintMessage::PathFileAccess, kRead, name, errno);
        }
        if (S_ISDIR(st.st_mode)) found.push_back(std::move(*kind.generation));
    }
    // Newest first, by number (two names of one number, planted: by name).
    std::sort(found.begin(), found.end(), [](const Generation& a, const Generation& b) {
        if (a.number != b.number) return a.number > b.number;
        return a.name > b.name;
    });
    listing.generations = std::move(found);
    std::sort(listing.strays.begin(), listing.strays.end());
    return listing;
}

void StateDir::handOver(int fd, const struct stat& parent, const std::string& name) {
    if (const host::Errno e = host::handOver(fd, parent, false); e.value != 0)
        handOverFailures_.push_back(LeftOver{pathIn(name), e});
}

std::vector<LeftOver> StateDir::takeHandOverFailures() {
    return std::exchange(handOverFailures_, {});
}

void StateDir::writeNew(int dir, const std::string& dirName, const struct stat& dirStat,
                        const char* name, std::string_view bytes, bool flush) {
    const std::string where = dirName.empty() ? std::string(name) : dirName + "/" + name;
    host::Fd fd(::openat(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!fd) {
        const int err = errno;
        fail(createMessageFor(host::Errno{err}), kOpen, where, err);
    }
    handOver(fd.get(), dirStat, where);
    // In pieces: a break signal between two ends the work.
    if (const host::Errno err =
            host::writeWhole(fd.get(), bytes, host::OnBreak::Stop, host::kHere, kPiece).cause;
        err.value != 0)
        fail(transferMessageFor(err), kWrite, where, err.value);
    if (const int err = flush ? flushed(fd.get()) : 0)
        fail(transferMessageFor(host::Errno{err}), kClose, where, err);
    if (const host::Errno closed = fd.close(); closed.value != 0 && closed.value != EINTR)
        fail(transferMessageFor(closed), kClose, where, closed.value);
}

void StateDir::removeLeftovers() {
    const Entries entries = entriesOf(fd_.get());
    if (entries.err != 0) fail(MaintMessage::PathFileAccess, kRead, "", entries.err);
    for (const std::string& name : entries.names)
        if (name.starts_with(kUnderway) || name.starts_with(kRemoving)) (void)removeTree(name);
}

Listing StateDir::take(const FilePair& files, std::time_t now, bool forNight,
                       const std::string& restoring) {
    // What a killed run left half made or half removed goes first.
    removeLeftovers();
    Listing listing = list();
    std::uint32_t highest = 0;
    for (const Generation& kept : listing.generations) highest = std::max(highest, kept.number);
    if (highest >= kHighestNumber)
        fail(MaintMessage::PathFileAccess, kWrite, listing.generations.front().name, EOVERFLOW,
             "no generation number is left after it");
    const std::string timeName = localTimeText(now, TimeForm::GenerationName);
    Generation taken{std::to_string(highest + 1) + "_" + timeName +
                         (forNight ? "" : std::string(kBeforeRestore)),
                     highest + 1, takenText(timeName), !forNight};
    const std::string temporary = std::string(kUnderway) + taken.name;

    if (::mkdirat(fd_.get(), temporary.c_str(), 0755) != 0) {
        const int err = errno;
        fail(createMessageFor(host::Errno{err}), kOpen, temporary, err);
    }
    // The generation's own files are reached through its descriptor from here on, whatever
    // its name leads to later.
    host::Fd dir;
    try {
        dir = host::Fd(::openat(fd_.get(), temporary.c_str(), kDirFlags));
        if (!dir) {
            const int err = errno;
            fail(openMessageFor(host::Errno{err}), kOpen, temporary, err);
        }
        // Handed over first: its files follow its owner.
        handOver(dir.get(), stat_, temporary);
        struct stat dirStat {};
        if (::fstat(dir.get(), &dirStat) != 0)
            fail(MaintMessage::PathFileAccess, kOpen, temporary, errno);
        writeNew(dir.get(), temporary, dirStat, kPlayerCopy, files.player, true);
        writeNew(dir.get(), temporary, dirStat, kDayCopy, files.day, true);
        // The mark of a run under way goes in with the generation's own flush.
        if (forNight) writeNew(dir.get(), temporary, dirStat, kMark, "", false);
        if (!forNight && !restoring.empty())
            writeNew(dir.get(), temporary, dirStat, kRestoreMark, restoring + "\n", false);
        if (const int err = flushed(dir.get()))
            fail(transferMessageFor(host::Errno{err}), kClose, temporary, err);
        if (::renameat2(fd_.get(), temporary.c_str(), fd_.get(), taken.name.c_str(),
                        RENAME_NOREPLACE) != 0) {
            const int err = errno;
            fail(transferMessageFor(host::Errno{err}), kWrite, temporary, err);
        }
    } catch (...) {
        // No half-made generation stays: a break signal or a failure leaves none.
        (void)removeTree(temporary);
        throw;
    }
    if (const int err = flushed(fd_.get())) {
        // The generation stands, whole, but the run ends here and says so: no mark of a run
        // or a restore under way stays in it.
        if (forNight) (void)::unlinkat(dir.get(), kMark, 0);
        if (!forNight && !restoring.empty()) (void)::unlinkat(dir.get(), kRestoreMark, 0);
        fail(transferMessageFor(host::Errno{err}), kClose, "", err);
    }
    if (forNight) {
        takenName_ = taken.name;
        taken_ = std::move(dir);
    }
    listing.generations.insert(listing.generations.begin(), std::move(taken));
    return listing;
}

namespace {

// One of a generation's files, checked whole first: there, a regular file (no device is ever
// opened, no FIFO waited on) of at most kLargestCopied bytes, and read in pieces.
std::string readGameCopy(int dir, const char* name, const std::string& path) {
    const auto refuse = [&](const struct stat& st) {
        if (!S_ISREG(st.st_mode))
            failAt(MaintMessage::PathFileAccess, kOpen, path, EINVAL, notRegularText());
        if (st.st_size > kLargestCopied)
            failAt(MaintMessage::PathFileAccess, kOpen, path, EFBIG,
                   tooLargeText(std::to_string(st.st_size)));
    };
    struct stat st {};
    if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        const int err = errno;
        failAt(openMessageFor(host::Errno{err}), kOpen, path, err);
    }
    refuse(st);
    host::Fd fd(::openat(dir, name, kReadFlags));
    if (!fd || ::fstat(fd.get(), &st) != 0) {
        const int err = errno;
        failAt(openMessageFor(host::Errno{err}), kOpen, path, err);
    }
    refuse(st);
    // In pieces: a break signal between two ends the work.
    host::Contents read =
        host::readToEnd(fd.get(), static_cast<std::size_t>(kLargestCopied), host::OnBreak::Stop);
    if (read.cause.value == EFBIG)
        failAt(MaintMessage::PathFileAccess, kRead, path, EFBIG,
               tooLargeText("more than " + std::to_string(kLargestCopied)));
    if (read.cause.value != 0)
        failAt(transferMessageFor(read.cause), kRead, path, read.cause.value);
    return std::move(read.bytes);
}

} // namespace

FilePair StateDir::read(const Generation& generation) const {
    host::Fd dir(::openat(fd_.get(), generation.name.c_str(), kDirFlags));
    if (!dir) {
        const int err = errno;
        fail(openMessageFor(host::Errno{err}), kOpen, generation.name, err);
    }
    // Both files or none: a generation that lacks one is never put back.
    const std::string in = pathIn(generation.name) + "/";
    return FilePair{readGameCopy(dir.get(), kPlayerCopy, in + kPlayerCopy),
                    readGameCopy(dir.get(), kDayCopy, in + kDayCopy)};
}

std::optional<LeftOver> StateDir::removeTree(const std::string& name) {
    // Only the entries inside are removed (a link is removed as the link), then the directory.
    host::Fd dir(::openat(fd_.get(), name.c_str(), kDirFlags));
    if (!dir && (errno == ELOOP || errno == ENOTDIR)) {
        // Not a directory (a file, or a link planted in its place): removed itself, never
        // followed.
        if (::unlinkat(fd_.get(), name.c_str(), 0) != 0 && errno != ENOENT)
            return LeftOver{pathIn(name), host::Errno{errno}};
        return std::nullopt;
    }
    if (dir) {
        const Entries entries = entriesOf(dir.get());
        if (entries.err != 0) return LeftOver{pathIn(name), host::Errno{entries.err}};
        for (const std::string& entry : entries.names)
            if (::unlinkat(dir.get(), entry.c_str(), 0) != 0)
                return LeftOver{pathIn(name + "/" + entry), host::Errno{errno}};
    }
    if (::unlinkat(fd_.get(), name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
        return LeftOver{pathIn(name), host::Errno{errno}};
    return std::nullopt;
}

std::vector<LeftOver> StateDir::removeBeyond(std::size_t keep, int weeks) {
    std::vector<LeftOver> left;
    Listing listing;
    try {
        listing = list();
    } catch (const SlotFailure& f) {
        left.push_back(LeftOver{f.path, f.cause});
        return left;
    }
    const std::vector<std::string> weekly = firstOfWeeks(listing, weeks);
    bool removed = false;
    for (std::size_t i = keep; i < listing.generations.size(); ++i) {
        // Renamed first, so that a removal cut short never leaves a named generation that is
        // not whole; the next take removes the rest.
        const std::string& name = listing.generations[i].name;
        if (std::find(weekly.begin(), weekly.end(), name) != weekly.end()) {
            if (auto failed = markWeekly(name)) left.push_back(std::move(*failed));
            continue;
        }
        const std::string removing = std::string(kRemoving) + name;
        if (::renameat(fd_.get(), name.c_str(), fd_.get(), removing.c_str()) != 0) {
            left.push_back(LeftOver{pathIn(name), host::Errno{errno}});
            continue;
        }
        removed = true;
        if (auto failed = removeTree(removing)) left.push_back(std::move(*failed));
    }
    if (removed) {
        if (const int err = flushed(fd_.get()))
            left.push_back(LeftOver{std::string(kStateDir), host::Errno{err}});
    }
    return left;
}

std::vector<LeftOver> StateDir::removeGeneration(const std::string& name) {
    std::vector<LeftOver> left;
    const std::string removing = std::string(kRemoving) + name;
    if (::renameat(fd_.get(), name.c_str(), fd_.get(), removing.c_str()) != 0) {
        left.push_back(LeftOver{pathIn(name), host::Errno{errno}});
        return left;
    }
    if (auto failed = removeTree(removing)) left.push_back(std::move(*failed));
    if (const int err = flushed(fd_.get()))
        left.push_back(LeftOver{std::string(kStateDir), host::Errno{err}});
    return left;
}

std::optional<LeftOver> StateDir::markWeekly(const std::string& generation) {
    host::Fd dir(::openat(fd_.get(), generation.c_str(), kDirFlags));
    if (!dir) return LeftOver{pathIn(generation), host::Errno{errno}};
    struct stat st {};
    if (::fstatat(dir.get(), kWeekly, &st, AT_SYMLINK_NOFOLLOW) == 0) return std::nullopt;
    if (::fstat(dir.get(), &st) != 0) return LeftOver{pathIn(generation), host::Errno{errno}};
    try {
        writeNew(dir.get(), generation, st, kWeekly, "", false);
    } catch (const SlotFailure& f) {
        return LeftOver{f.path, f.cause};
    }
    return std::nullopt;
}

bool StateDir::isWeekly(const Generation& generation) const {
    host::Fd dir(::openat(fd_.get(), generation.name.c_str(), kDirFlags));
    struct stat st {};
    return dir && ::fstatat(dir.get(), kWeekly, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISREG(st.st_mode);
}

void StateDir::checkRecordPlaces() const {
    for (const char* name : {kFinished, kRecordUnderway}) {
        struct stat st {};
        if (::fstatat(fd_.get(), name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) continue;
            fail(MaintMessage::PathFileAccess, kRead, name, errno);
        }
        if (!S_ISREG(st.st_mode))
            fail(MaintMessage::PathFileAccess, kRead, name, EINVAL, notRegularText());
    }
}

std::optional<std::string> StateDir::readRecord(const char* name) const {
    struct stat st {};
    if (::fstatat(fd_.get(), name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return std::nullopt;
        fail(MaintMessage::PathFileAccess, kRead, name, errno);
    }
    host::Fd fd(S_ISREG(st.st_mode) ? ::openat(fd_.get(), name, kReadFlags) : -1);
    if (fd && ::fstat(fd.get(), &st) != 0) fail(MaintMessage::PathFileAccess, kOpen, name, errno);
    if (!S_ISREG(st.st_mode))
        fail(MaintMessage::PathFileAccess, kOpen, name, EINVAL, notRegularText());
    if (!fd) {
        const int err = errno;
        fail(openMessageFor(host::Errno{err}), kOpen, name, err);
    }
    // A record is one short line: what lies beyond its first few KiB is no record's.
    host::Contents read = host::readToEnd(fd.get(), kLongestRecord, host::OnBreak::GoOn);
    if (read.cause.value != 0 && read.cause.value != EFBIG)
        fail(transferMessageFor(read.cause), kRead, name, read.cause.value);
    return std::move(read.bytes);
}

std::optional<FinishedRun> StateDir::lastFinished() const {
    // "<seconds since the epoch> YYYY-MM-DD HH:MM:SS[ <generation>]": the local time as it
    // was then, and the generation the run took.
    const auto text = readRecord(kFinished);
    if (!text || !recordedTime(*text)) return std::nullopt;
    const std::size_t from = text->find(' ') + 1;
    if (from == 0 || text->size() < from + 19) return std::nullopt;
    FinishedRun run{text->substr(from, 19), {}};
    const std::size_t end = text->find('\n', from);
    if (text->size() > from + 20 && (*text)[from + 19] == ' ')
        run.generation = text->substr(from + 20, end == std::string::npos ? end : end - from - 20);
    return run;
}

std::optional<UnfinishedRun> StateDir::unfinished(const Listing& listing,
                                                  const std::string& exclude) const {
    // Only the newest generation a night took (other than this run's own) can hold the mark
    // of a run that did not finish: a later night would have taken a newer one.
    for (const Generation& g : listing.generations) {
        if (g.name == exclude) continue;
        if (g.beforeRestore) return std::nullopt;
        struct stat st {};
        const std::string mark = g.name + "/" + kMark;
        // One component at a time: the generation itself, never followed, then its mark.
        const host::Fd dir(::openat(fd_.get(), g.name.c_str(), kDirFlags));
        if (!dir) {
            // Gone, or no directory any more, since it was listed: no generation, no mark.
            if (errno == ENOENT || errno == ELOOP || errno == ENOTDIR) return std::nullopt;
            const int err = errno;
            fail(openMessageFor(host::Errno{err}), kOpen, g.name, err);
        }
        if (::fstatat(dir.get(), kMark, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) return std::nullopt;
            fail(MaintMessage::PathFileAccess, kRead, mark, errno);
        }
        // A mark whose run is recorded as finished stayed by chance (its removal was not
        // flushed before a power cut): that run did finish.
        const auto record = lastFinished();
        if (record && record->generation == g.name) return std::nullopt;
        return UnfinishedRun{g.taken.substr(0, 16), g.name, g.number};
    }
    return std::nullopt;
}

std::optional<UnfinishedRestore> StateDir::unfinishedRestore(const Listing& listing) const {
    if (listing.generations.empty() || !listing.generations.front().beforeRestore)
        return std::nullopt;
    const Generation& taken = listing.generations.front();
    host::Fd dir(::openat(fd_.get(), taken.name.c_str(), kDirFlags));
    if (!dir) {
        const int err = errno;
        if (err == ENOENT) return std::nullopt;
        fail(openMessageFor(host::Errno{err}), kOpen, taken.name, err);
    }
    const std::string where = taken.name + "/" + kRestoreMark;
    struct stat st {};
    if (::fstatat(dir.get(), kRestoreMark, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return std::nullopt;
        fail(MaintMessage::PathFileAccess, kRead, where, errno);
    }
    if (!S_ISREG(st.st_mode))
        fail(MaintMessage::PathFileAccess, kRead, where, EINVAL, notRegularText());
    host::Fd fd(::openat(dir.get(), kRestoreMark, kReadFlags));
    if (!fd) {
        const int err = errno;
        fail(openMessageFor(host::Errno{err}), kOpen, where, err);
    }
    const host::Contents read = host::readToEnd(fd.get(), kLongestRecord, host::OnBreak::GoOn);
    if (read.cause.value != 0 && read.cause.value != EFBIG)
        fail(transferMessageFor(read.cause), kRead, where, read.cause.value);
    std::string name = read.bytes.substr(0, read.bytes.find('\n'));
    for (const Generation& g : listing.generations)
        if (g.name == name) return UnfinishedRestore{taken, g};
    // Its target is gone: nothing is left to put back, and the files stay as they are.
    return std::nullopt;
}

host::Errno StateDir::clearRestoreMark(const Generation& taken) {
    // One component at a time: the generation, never followed, then its mark.
    const host::Fd dir(::openat(fd_.get(), taken.name.c_str(), kDirFlags));
    if (!dir) return errno == ENOENT ? host::Errno{} : host::Errno{errno};
    if (::unlinkat(dir.get(), kRestoreMark, 0) != 0 && errno != ENOENT) return host::Errno{errno};
    return {};
}

void StateDir::prepareFinished(std::time_t started, const std::string& generation) {
    std::string text = std::to_string(started) + " " + localTimeText(started, TimeForm::Second);
    if (!generation.empty()) text += " " + generation;
    if (::unlinkat(fd_.get(), kRecordUnderway, 0) != 0 && errno != ENOENT) {
        const int err = errno;
        fail(transferMessageFor(host::Errno{err}), kWrite, kRecordUnderway, err);
    }
    writeNew(fd_.get(), "", stat_, kRecordUnderway, text + "\n", true);
}

host::Errno StateDir::commitFinished() {
    if (::renameat(fd_.get(), kRecordUnderway, fd_.get(), kFinished) != 0) {
        const int err = errno;
        fail(transferMessageFor(host::Errno{err}), kWrite, kRecordUnderway, err);
    }
    return host::Errno{flushed(fd_.get())};
}

void StateDir::dropFinished() {
    (void)::unlinkat(fd_.get(), kRecordUnderway, 0);
}

void StateDir::clearMark(const std::string& generation) {
    if (generation.empty()) return;
    // Through the generation's own descriptor: the one this run took is the directory it
    // made, wherever its name leads now; another is opened without following a link.
    host::Fd opened;
    int dir = taken_ && generation == takenName_ ? taken_.get() : -1;
    if (dir < 0) {
        opened = host::Fd(::openat(fd_.get(), generation.c_str(), kDirFlags));
        if (!opened) return;
        dir = opened.get();
    }
    (void)::unlinkat(dir, kMark, 0);
}

} // namespace zk::maint
