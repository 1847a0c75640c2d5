#include "config/config_file.h"

#include "config/command_line.h"
#include "console/keys.h"
#include "host/dir.h"
#include "host/fd.h"
#include "host/io.h"
#include "host/names.h"
#include "host/ownership.h"
#include "host/save.h"
#include "host/signals.h"

#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace zk::config {

namespace {

using keys::kLineFeed, keys::kReturn, keys::kSub;

// The five fields by the reading rules, from a source of bytes: next() gives the next byte,
// or -1 at the end, and peek() the same without taking it.
template <typename Source> ConfigRecord readFields(Source& in) {
    ConfigRecord record;
    std::string* const fields[] = {&record.sysopName, &record.bbsName, &record.reservedLine,
                                   &record.gameDir, &record.bbsDir};
    const std::size_t maxima[] = {kSysopNameMax, kBbsNameMax, kReservedLineMax, kDirMax, kDirMax};
    bool ended = false; // a SUB or the end of the file: every later field is empty
    for (std::size_t i = 0; i < 5 && !ended; ++i) {
        for (;;) {
            const int b = in.peek();
            if (b < 0 || b == kSub) {
                ended = true;
                break;
            }
            if (b == kReturn) break;
            in.next();
            if (fields[i]->size() < maxima[i]) fields[i]->push_back(static_cast<char>(b));
        }
        if (ended) break;
        in.next(); // the CR
        if (in.peek() == kLineFeed) in.next();
    }
    return record;
}

struct TextSource {
    std::string_view bytes;
    std::size_t pos = 0;
    int peek() const { return pos < bytes.size() ? static_cast<unsigned char>(bytes[pos]) : -1; }
    void next() { ++pos; }
};

// Reads the open file a block at a time, and never further than the fields need. The break
// signals are honoured at every block, so a file without line ends that is huge (a sparse
// terabyte) cannot hold the program.
struct FileSource {
    const std::function<void()>& checkBreak;
    int fd;
    const std::string& path;
    unsigned char block[4096];
    std::size_t pos = 0, len = 0;
    bool atEnd = false;
    int peek() {
        if (pos == len && !atEnd) {
            checkBreak();
            const host::Transfer read =
                host::readOnce(fd, block, sizeof block, host::OnBreak::Stop);
            if (read.cause.value != 0) fail(Area::LoadConfig, FileStep::Read, read.cause, path);
            pos = 0;
            len = read.done;
            atEnd = read.done == 0;
        }
        return pos < len ? block[pos] : -1;
    }
    void next() { ++pos; }
};

// The fields of an opened zelkarn.cfg, and the file closed.
ConfigRecord readOpened(const std::function<void()>& checkBreak, host::Fd& fd,
                        const std::string& path) {
    FileSource in{checkBreak, fd.get(), path, {}};
    ConfigRecord record = readFields(in);
    if (const host::Errno closed = fd.close(); closed.value != 0)
        fail(Area::LoadConfig, FileStep::Close, closed, path);
    return record;
}

} // namespace

// As host::openRegular opens a file: looked at first and opened without blocking, so that a
// pipe or a device in zelkarn.cfg's place is never opened or waited on: what is opened must be
// a regular file, else it is refused at once. A break signal during the look or the open ends
// the program as the break key does.
host::Opened openConfigForReading(const std::function<void()>& checkBreak, const std::string& path,
                                  struct stat* status) {
    checkBreak();
    struct stat st {};
    host::RegularOpened opened = host::openRegular(
        path, O_RDONLY, std::numeric_limits<off_t>::max(), st, host::OnBreak::Stop);
    // A link of another user that its open would not follow is refused as such: never a first
    // start, nor a file that is no regular one.
    if (opened.failed == host::RegularStep::Look &&
        (opened.cause.value == ENOENT || opened.cause.notRegular)) {
        const auto owner = opened.cause.notRegular ? std::optional<uid_t>(st.st_uid) : std::nullopt;
        if (const host::Errno e = host::linkRefusal(path, owner); e.value != 0)
            return {host::Fd(), e};
    }
    if (opened.fd && status != nullptr) *status = st;
    return {std::move(opened.fd), opened.cause};
}

void storeText(std::string& field, std::string_view value, std::size_t max) {
    field.assign(value.substr(0, max));
}

std::string joinText(std::string_view a, std::string_view b) {
    std::string joined(a);
    joined += b;
    if (joined.size() > kJoinedMax) joined.resize(kJoinedMax);
    return joined;
}

ConfigRecord parseConfig(std::string_view bytes) {
    TextSource in{bytes};
    return readFields(in);
}

std::string formatConfig(const ConfigRecord& r) {
    std::string out;
    for (const std::string* field :
         {&r.sysopName, &r.bbsName, &r.reservedLine, &r.gameDir, &r.bbsDir}) {
        out += *field;
        out += "\r\n";
    }
    return out;
}

namespace {

// Creates the empty zelkarn.cfg of a first start where its name leads: through an allowed
// link that names no file yet, where the link points. Never over a file that has appeared
// meanwhile, and all on the descriptor of the directory it is made in.
void createEmpty(const std::string& path) {
    const host::Target t = host::reachTarget(path);
    if (t.cause.value != 0) fail(Area::LoadConfig, FileStep::Open, t.cause, t.causePath);
    if (t.exists) fail(Area::LoadConfig, FileStep::Open, host::Errno{EEXIST}, t.shown);
    host::Opened created = t.dir.openAt(t.name, O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (!created.fd) fail(Area::LoadConfig, FileStep::Open, created.cause, t.shown);
    // Made by root (a sysop's sudo) in another user's directory: that user's.
    if (const host::Errno e = host::handOver(created.fd.get(), t.dir.status()); e.value != 0)
        host::writeCauseLine(kProgram, t.shown, host::handOverFailureText(e));
    if (const host::Errno closed = created.fd.close(); closed.value != 0)
        fail(Area::LoadConfig, FileStep::Close, closed, t.shown);
}

} // namespace

void LoadConfig(console::Console& con, ConfigRecord& record, host::KnownFile* known) {
    const host::Located found = host::fixedFilePath("", kConfigFileName);
    const std::string& path = found.path;
    // A directory that cannot be searched for ZELKARN.CFG may hold it: nothing is created.
    if (found.cause.value != 0) fail(Area::LoadConfig, FileStep::Open, found.cause, path);
    const std::function<void()> checkBreak = [&con] { con.checkBreak(); };
    struct stat st {};
    host::Opened opened = openConfigForReading(checkBreak, path, &st);
    // Only a file that is not there is a first start; one that could not be opened (no read
    // permission, an I/O error, another user's link) is reported as it is.
    if (!opened.fd && opened.cause.value != ENOENT)
        fail(Area::LoadConfig, FileStep::Open, opened.cause, path);
    if (!opened.fd) {
        con.writeLine("Zelkarn Config File NOT Found!");
        con.writeLine("Run ZKCONFIG Again.");
        createEmpty(path);
        // The file is open for writing only, so its first read fails; the host's cause is
        // the open that found no file.
        throw ConfigFailure{dos::kFileNotOpenForInput,
                            {static_cast<std::uint16_t>(Area::LoadConfig),
                             static_cast<std::uint16_t>(FileStep::Read)},
                            opened.cause,
                            path};
    }
    record = readOpened(checkBreak, opened.fd, path);
    // A Q finds this file as it was read, or it has changed; any other file where Q saves (in
    // another game directory too) is one the session never read.
    if (known != nullptr) *known = host::KnownFile{host::stampOf(st), false, 0, 0, true};
}

std::optional<ConfigRecord> loadConfigIfPresent(const std::function<void()>& checkBreak,
                                                host::KnownFile* known) {
    const host::Located found = host::fixedFilePath("", kConfigFileName);
    const std::string& path = found.path;
    if (found.cause.value != 0) fail(Area::LoadConfig, FileStep::Open, found.cause, path);
    if (known != nullptr) {
        // The directory it is read in: a file that appears or is replaced there is a change.
        struct stat dir {};
        *known = host::KnownFile{};
        if (host::statusOf(".", dir).value == 0)
            *known = host::KnownFile{{}, true, dir.st_dev, dir.st_ino, false};
    }
    struct stat st {};
    host::Opened opened = openConfigForReading(checkBreak, path, &st);
    if (opened.cause.value == ENOENT) return std::nullopt;
    if (!opened.fd) fail(Area::LoadConfig, FileStep::Open, opened.cause, path);
    if (known != nullptr) known->file = host::stampOf(st);
    return readOpened(checkBreak, opened.fd, path);
}

bool configChangedSince(const host::KnownFile& known) {
    const host::Located found = host::fixedFilePath("", kConfigFileName);
    struct stat st {};
    const int err = host::statusOf(found.path, st).value;
    if (err == ENOENT) return known.file.exists;
    // A status that cannot be read tells of no change: what was read is what was written.
    return err == 0 && !host::sameStamp(host::stampOf(st), known.file);
}

std::string changedCauseLine(const std::string& hostPath) {
    return host::causeLine(kProgram, hostPath,
                           "changed since zkconfig read it; press Q again to save over it");
}

ConfigSave saveTextFile(Area area, const std::string& dosName, const host::Located& target,
                        std::string_view bytes, std::string_view fixedName,
                        host::KnownFile* known) {
    // A directory that could not be searched for a case variant may hold the file unseen.
    if (target.cause.value != 0) fail(area, FileStep::Check, target.cause, target.path, dosName);
    host::Errno handOver;
    host::FileStamp written;
    host::SaveOptions options;
    options.stopBeforeCommit = [] { return host::signals::pending() != 0; };
    options.handOverFailure = &handOver;
    options.fixedName = fixedName;
    options.known = known;
    options.written = &written;
    const auto failure = host::replaceFile(target.path, bytes, options);
    // The program's own writes: what it knows of the file is what it wrote.
    if (known != nullptr && written.exists) known->file = written;
    if (!failure) {
        if (handOver.value != 0)
            host::writeCauseLine(kProgram, target.path, host::handOverFailureText(handOver));
        return {};
    }
    if (failure->changed) return ConfigSave{false, failure->found, failure->path};
    if (failure->stopped) {
        // A break signal before the commit: the former file stays, and the program ends as
        // the break key ends it.
        throw host::Stop::bySignal(host::signals::pending());
    }
    throw ConfigFailure{
        dosCodeFor(failure->cause, failure->directoryExisted),
        {static_cast<std::uint16_t>(area), static_cast<std::uint16_t>(stepOf(failure->step))},
        failure->cause,
        failure->path,
        {},
        dosName};
}

ConfigSave SaveConfig(const ConfigRecord& record, console::Console* con, host::KnownFile* known) {
    const std::string dosName = host::joinName(record.gameDir, kConfigFileName);
    // The case-variant look-up is made in the game directory's own listing, by the save.
    const ConfigSave save = saveTextFile(Area::SaveConfig, dosName, host::hostPath(dosName),
                                         formatConfig(record), kConfigFileName, known);
    if (!save.saved || con == nullptr) return save;
    // Saved: from here on the program ends as after Q, whatever signal still arrives.
    con->beginExit();
    con->clearScreen();
    return save;
}

host::Turn takeConfigTurn() {
    // Another zkconfig's turn lasts a read and a save; one that does not end within this is
    // not waited for any longer (what a save checks still holds).
    constexpr std::chrono::seconds kPatience{10};
    host::Reached here = host::reachDirectory("");
    if (!here.dir) return {};
    host::Errno handOver;
    host::Turn turn =
        host::Turn::take(std::move(here.dir), ".zelkarn.cfg.lock", kPatience, &handOver);
    if (handOver.value != 0)
        host::writeCauseLine(kProgram, ".zelkarn.cfg.lock", host::handOverFailureText(handOver));
    return turn;
}

} // namespace zk::config
