#include "maint/state_dir.h"

#include "host/io.h"
#include "host/ownership.h"
#include "host/signals.h"
#include "maint/slot_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <limits>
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

std::string pathIn(std::string_view name) {
    return name.empty() ? std::string(kStateDir) : std::string(kStateDir) + "/" + std::string(name);
}

[[noreturn]] void failAt(MaintMessage message, std::uint16_t operation, const std::string& path,
                         host::Errno err, std::string why = {}) {
    throw SlotFailure{message, reportLocation(kStateFile, operation), err, path, std::move(why)};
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

void StateDir::fail(MaintMessage message, std::uint16_t operation, const std::string& name,
                    host::Errno err, std::string why) const {
    failAt(message, operation, pathIn(name), err, std::move(why));
}

StateDir StateDir::openForNight() {
    return std::move(*open(StateUse::Run));
}

std::optional<StateDir> StateDir::open(StateUse use) {
    const std::string name(kStateDir);
    // Exactly 0755 when made, whatever the umask or a default ACL would make of it, and the
    // game directory owner's when made by root.
    host::Directory::Here here = host::Directory::openHere(name, use == StateUse::Run, 0755);
    using Step = host::Directory::HereStep;
    if (here.cause.value != 0) {
        const host::Errno err = here.cause;
        switch (here.failed) {
        case Step::Current:
            failAt(MaintMessage::PathFileAccess, kOpen, ".", err);
        case Step::Make:
            failAt(createMessageFor(err), kOpen, name, err);
        case Step::Open:
            if (err.value == ENOENT && use != StateUse::Run) return std::nullopt;
            // A link in its place is never followed: it is named for what it is.
            if (here.link)
                failAt(MaintMessage::PathFileAccess, kOpen, name, err,
                       *here.link ? "a symbolic link, not a directory" : "not a directory");
            failAt(openMessageFor(err), kOpen, name, err);
        case Step::Mode:
        case Step::Status:
            break;
        }
        failAt(MaintMessage::PathFileAccess, kOpen, name, err);
    }
    if (const auto why = refusal(here.dir.status(), here.current, use))
        failAt(MaintMessage::PathFileAccess, kOpen, name, host::Errno{EPERM}, *why);
    StateDir state(std::move(here.dir));
    if (here.handOver.value != 0) state.handOverFailures_.push_back(LeftOver{name, here.handOver});
    return state;
}

Listing StateDir::list() const {
    const host::Directory::Entries entries = dir_.entries();
    if (entries.cause.value != 0) fail(MaintMessage::PathFileAccess, kRead, "", entries.cause);
    Listing listing;
    std::vector<Generation> found;
    for (const std::string& name : entries.names) {
        NameKind kind = kindOf(name);
        if (kind.stray) listing.strays.push_back(name);
        if (!kind.generation) continue;
        // Only a directory is a generation; a link or a file of its name is not.
        struct stat st {};
        if (const host::Errno e = dir_.statAt(name, st); e.value != 0) {
            if (e.value == ENOENT) continue; // gone since it was read
            fail(MaintMessage::PathFileAccess, kRead, name, e);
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

std::vector<LeftOver> StateDir::takeHandOverFailures() {
    return std::exchange(handOverFailures_, {});
}

void StateDir::writeNew(const host::Directory& dir, const std::string& dirName, const char* name,
                        std::string_view bytes, bool flush) {
    const std::string where = dirName.empty() ? std::string(name) : dirName + "/" + name;
    // In pieces: a break signal between two ends the work.
    const host::Directory::Written written =
        dir.writeNew(name, bytes, 0644, flush, host::OnBreak::Stop, kPiece);
    using Step = host::Directory::WriteStep;
    if (written.handOver.value != 0)
        handOverFailures_.push_back(LeftOver{pathIn(where), written.handOver});
    if (written.cause.value == 0) return;
    switch (written.failed) {
    case Step::Create:
        fail(createMessageFor(written.cause), kOpen, where, written.cause);
    case Step::Write:
        fail(transferMessageFor(written.cause), kWrite, where, written.cause);
    case Step::Flush:
    case Step::Close:
        break;
    }
    fail(transferMessageFor(written.cause), kClose, where, written.cause);
}

void StateDir::removeLeftovers() {
    const host::Directory::Entries entries = dir_.entries();
    if (entries.cause.value != 0) fail(MaintMessage::PathFileAccess, kRead, "", entries.cause);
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
        fail(MaintMessage::PathFileAccess, kWrite, listing.generations.front().name,
             host::Errno{EOVERFLOW}, "no generation number is left after it");
    const std::string timeName = localTimeText(now, TimeForm::GenerationName);
    Generation taken{std::to_string(highest + 1) + "_" + timeName +
                         (forNight ? "" : std::string(kBeforeRestore)),
                     highest + 1, takenText(timeName), !forNight};
    const std::string temporary = std::string(kUnderway) + taken.name;

    if (const host::Errno e = dir_.makeDirectory(temporary, 0755); e.value != 0)
        fail(createMessageFor(e), kOpen, temporary, e);
    // The generation's own files are reached through its descriptor from here on, whatever
    // its name leads to later.
    host::Directory dir;
    try {
        dir = dir_.openDirectory(temporary);
        if (!dir) fail(openMessageFor(dir.cause()), kOpen, temporary, dir.cause());
        // Handed over first: its files follow its owner.
        if (const host::Errno e = host::handOver(dir.fd(), dir_.status(), false); e.value != 0)
            handOverFailures_.push_back(LeftOver{pathIn(temporary), e});
        if (const host::Errno e = dir.takeStatus(); e.value != 0)
            fail(MaintMessage::PathFileAccess, kOpen, temporary, e);
        writeNew(dir, temporary, kPlayerCopy, files.player, true);
        writeNew(dir, temporary, kDayCopy, files.day, true);
        // The mark of a run under way goes in with the generation's own flush.
        if (forNight) writeNew(dir, temporary, kMark, "", false);
        if (!forNight && !restoring.empty())
            writeNew(dir, temporary, kRestoreMark, restoring + "\n", false);
        if (const host::Errno e = dir.flush(); e.value != 0)
            fail(transferMessageFor(e), kClose, temporary, e);
        if (const host::Errno e = dir_.renameNew(temporary, taken.name); e.value != 0)
            fail(transferMessageFor(e), kWrite, temporary, e);
    } catch (...) {
        // No half-made generation stays: a break signal or a failure leaves none.
        (void)removeTree(temporary);
        throw;
    }
    if (const host::Errno e = dir_.flush(); e.value != 0) {
        // The generation stands, whole, but the run ends here and says so: no mark of a run
        // or a restore under way stays in it.
        if (forNight) (void)dir.removeAt(kMark);
        if (!forNight && !restoring.empty()) (void)dir.removeAt(kRestoreMark);
        fail(transferMessageFor(e), kClose, "", e);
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
std::string readGameCopy(const host::Directory& dir, const char* name, const std::string& path) {
    struct stat st {};
    // In pieces: a break signal between two ends the work.
    host::Directory::Read read = dir.readRegular(
        name, kLargestCopied, static_cast<std::size_t>(kLargestCopied), host::OnBreak::Stop, st);
    const host::Errno cause = read.cause;
    // Refused as larger than a game's file, with its size as it was looked at; where the
    // refusal leaves no size, the size of the file there now (an open that failed with EFBIG
    // finds a smaller one, and has the host's words).
    if (!read.opened && cause.value == host::tooLargeRefusal().value &&
        (st.st_size > kLargestCopied || dir.statAt(name, st).value == 0) &&
        st.st_size > kLargestCopied)
        failAt(MaintMessage::PathFileAccess, kOpen, path, cause,
               tooLargeText(std::to_string(st.st_size)));
    if (!read.opened) failAt(openMessageFor(cause), kOpen, path, cause);
    if (cause.value == EFBIG)
        failAt(MaintMessage::PathFileAccess, kRead, path, cause,
               tooLargeText("more than " + std::to_string(kLargestCopied)));
    if (cause.value != 0) failAt(transferMessageFor(cause), kRead, path, cause);
    return std::move(read.bytes);
}

} // namespace

FilePair StateDir::read(const Generation& generation) const {
    const host::Directory dir = dir_.openDirectory(generation.name);
    if (!dir) fail(openMessageFor(dir.cause()), kOpen, generation.name, dir.cause());
    // Both files or none: a generation that lacks one is never put back.
    const std::string in = pathIn(generation.name) + "/";
    return FilePair{readGameCopy(dir, kPlayerCopy, in + kPlayerCopy),
                    readGameCopy(dir, kDayCopy, in + kDayCopy)};
}

std::optional<LeftOver> StateDir::removeTree(const std::string& name) {
    // Only the entries inside are removed (a link is removed as the link), then the directory.
    const host::Directory::Removed removed = dir_.removeTree(name);
    if (removed.cause.value != 0) return LeftOver{pathIn(removed.at), removed.cause};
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
        if (const host::Errno e = dir_.renameAt(name, removing); e.value != 0) {
            left.push_back(LeftOver{pathIn(name), e});
            continue;
        }
        removed = true;
        if (auto failed = removeTree(removing)) left.push_back(std::move(*failed));
    }
    if (removed) {
        if (const host::Errno e = dir_.flush(); e.value != 0)
            left.push_back(LeftOver{std::string(kStateDir), e});
    }
    return left;
}

std::vector<LeftOver> StateDir::removeGeneration(const std::string& name) {
    std::vector<LeftOver> left;
    const std::string removing = std::string(kRemoving) + name;
    if (const host::Errno e = dir_.renameAt(name, removing); e.value != 0) {
        left.push_back(LeftOver{pathIn(name), e});
        return left;
    }
    if (auto failed = removeTree(removing)) left.push_back(std::move(*failed));
    if (const host::Errno e = dir_.flush(); e.value != 0)
        left.push_back(LeftOver{std::string(kStateDir), e});
    return left;
}

std::optional<LeftOver> StateDir::markWeekly(const std::string& generation) {
    host::Directory dir = dir_.openDirectory(generation);
    if (!dir) return LeftOver{pathIn(generation), dir.cause()};
    struct stat st {};
    if (dir.statAt(kWeekly, st).value == 0) return std::nullopt;
    if (const host::Errno e = dir.takeStatus(); e.value != 0)
        return LeftOver{pathIn(generation), e};
    try {
        writeNew(dir, generation, kWeekly, "", false);
    } catch (const SlotFailure& f) {
        return LeftOver{f.path, f.cause};
    }
    return std::nullopt;
}

bool StateDir::isWeekly(const Generation& generation) const {
    const host::Directory dir = dir_.openDirectory(generation.name);
    struct stat st {};
    return dir && dir.statAt(kWeekly, st).value == 0 && S_ISREG(st.st_mode);
}

void StateDir::checkRecordPlaces() const {
    for (const char* name : {kFinished, kRecordUnderway}) {
        struct stat st {};
        if (const host::Errno e = dir_.statAt(name, st); e.value != 0) {
            if (e.value == ENOENT) continue;
            fail(MaintMessage::PathFileAccess, kRead, name, e);
        }
        if (!S_ISREG(st.st_mode))
            fail(MaintMessage::PathFileAccess, kRead, name, host::notRegularRefusal());
    }
}

std::optional<std::string> StateDir::readRecord(const char* name) const {
    struct stat st {};
    // A record is one short line: what lies beyond its first few KiB is no record's.
    host::Directory::Read read = dir_.readRegular(name, std::numeric_limits<off_t>::max(),
                                                  kLongestRecord, host::OnBreak::GoOn, st);
    if (!read.opened) {
        if (read.cause.value == ENOENT) return std::nullopt;
        // A status that cannot be read is a failure to read zkmaint.d.
        if (read.lookFailed) fail(MaintMessage::PathFileAccess, kRead, name, read.cause);
        fail(read.cause.notRegular ? MaintMessage::PathFileAccess : openMessageFor(read.cause),
             kOpen, name, read.cause);
    }
    if (read.cause.value != 0 && read.cause.value != EFBIG)
        fail(transferMessageFor(read.cause), kRead, name, read.cause);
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
        const host::Directory dir = dir_.openDirectory(g.name);
        if (!dir) {
            // Gone, or no directory any more, since it was listed: no generation, no mark.
            const int err = dir.cause().value;
            if (err == ENOENT || err == ELOOP || err == ENOTDIR) return std::nullopt;
            fail(openMessageFor(dir.cause()), kOpen, g.name, dir.cause());
        }
        if (const host::Errno e = dir.statAt(kMark, st); e.value != 0) {
            if (e.value == ENOENT) return std::nullopt;
            fail(MaintMessage::PathFileAccess, kRead, mark, e);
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
    const host::Directory dir = dir_.openDirectory(taken.name);
    if (!dir) {
        if (dir.cause().value == ENOENT) return std::nullopt;
        fail(openMessageFor(dir.cause()), kOpen, taken.name, dir.cause());
    }
    const std::string where = taken.name + "/" + kRestoreMark;
    struct stat st {};
    const host::Directory::Read read = dir.readRegular(
        kRestoreMark, std::numeric_limits<off_t>::max(), kLongestRecord, host::OnBreak::GoOn, st);
    if (!read.opened) {
        if (read.cause.value == ENOENT) return std::nullopt;
        // Something else in the mark's place is refused as its look finds it, and a status
        // that cannot be read is a failure to read the generation.
        if (read.cause.notRegular || read.lookFailed)
            fail(MaintMessage::PathFileAccess, kRead, where, read.cause);
        fail(openMessageFor(read.cause), kOpen, where, read.cause);
    }
    if (read.cause.value != 0 && read.cause.value != EFBIG)
        fail(transferMessageFor(read.cause), kRead, where, read.cause);
    std::string name = read.bytes.substr(0, read.bytes.find('\n'));
    for (const Generation& g : listing.generations)
        if (g.name == name) return UnfinishedRestore{taken, g};
    // Its target is gone: nothing is left to put back, and the files stay as they are.
    return std::nullopt;
}

host::Errno StateDir::clearRestoreMark(const Generation& taken) {
    // One component at a time: the generation, never followed, then its mark.
    const host::Directory dir = dir_.openDirectory(taken.name);
    if (!dir) return dir.cause().value == ENOENT ? host::Errno{} : dir.cause();
    if (const host::Errno e = dir.removeAt(kRestoreMark); e.value != 0 && e.value != ENOENT)
        return e;
    return {};
}

void StateDir::prepareFinished(std::time_t started, const std::string& generation) {
    std::string text = std::to_string(started) + " " + localTimeText(started, TimeForm::Second);
    if (!generation.empty()) text += " " + generation;
    if (const host::Errno e = dir_.removeAt(kRecordUnderway); e.value != 0 && e.value != ENOENT)
        fail(transferMessageFor(e), kWrite, kRecordUnderway, e);
    writeNew(dir_, "", kRecordUnderway, text + "\n", true);
}

host::Errno StateDir::commitFinished() {
    if (const host::Errno e = dir_.renameAt(kRecordUnderway, kFinished); e.value != 0)
        fail(transferMessageFor(e), kWrite, kRecordUnderway, e);
    return dir_.flush();
}

void StateDir::dropFinished() {
    (void)dir_.removeAt(kRecordUnderway);
}

void StateDir::clearMark(const std::string& generation) {
    if (generation.empty()) return;
    // Through the generation's own descriptor: the one this run took is the directory it
    // made, wherever its name leads now; another is opened without following a link.
    if (taken_ && generation == takenName_) {
        (void)taken_.removeAt(kMark);
        return;
    }
    const host::Directory opened = dir_.openDirectory(generation);
    if (opened) (void)opened.removeAt(kMark);
}

} // namespace zk::maint
