#include "config/config_file.h"

#include "config/command_line.h"
#include "console/keys.h"
#include "host/fd.h"
#include "host/io.h"
#include "host/names.h"
#include "host/ownership.h"
#include "host/save.h"
#include "host/signals.h"

#include <cerrno>
#include <fcntl.h>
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

// Without blocking, so that a pipe or a device in zelkarn.cfg's place is never waited on: what
// is opened must be a regular file, else it is refused at once.
host::Opened openConfigForReading(const std::function<void()>& checkBreak,
                                  const std::string& path) {
    for (;;) {
        checkBreak();
        host::Opened opened = host::openFile(path, O_RDONLY | O_NONBLOCK);
        if (opened.cause.value == EINTR) continue;
        if (!opened.fd) return opened;
        struct stat st {};
        if (::fstat(opened.fd.get(), &st) != 0) return {host::Fd(), host::Errno{errno}};
        if (!S_ISREG(st.st_mode)) return {host::Fd(), host::notRegularRefusal()};
        return opened;
    }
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

void LoadConfig(console::Console& con, ConfigRecord& record) {
    const host::Located found = host::fixedFilePath("", kConfigFileName);
    const std::string& path = found.path;
    // A directory that cannot be searched for ZELKARN.CFG may hold it: nothing is created.
    if (found.cause.value != 0) fail(Area::LoadConfig, FileStep::Open, found.cause, path);
    const std::function<void()> checkBreak = [&con] { con.checkBreak(); };
    host::Opened opened = openConfigForReading(checkBreak, path);
    // Only a file that is not there is a first start; one that could not be opened (no read
    // permission, an I/O error, another user's link) is reported as it is.
    if (!opened.fd && opened.cause.value != ENOENT)
        fail(Area::LoadConfig, FileStep::Open, opened.cause, path);
    if (!opened.fd) {
        con.writeLine("Zelkarn Config File NOT Found!");
        con.writeLine("Run ZKCONFIG Again.");
        // Created empty and never over an existing file, should one have appeared.
        host::Opened created = host::openFile(path, O_WRONLY | O_CREAT | O_EXCL, 0666);
        if (!created.fd) fail(Area::LoadConfig, FileStep::Open, created.cause, path);
        // Made by root (a sysop's sudo) in another user's directory: that user's.
        if (::geteuid() == 0) {
            struct stat dir {};
            if (::stat(host::directoryOf(path).c_str(), &dir) != 0)
                fail(Area::LoadConfig, FileStep::Open, host::Errno{errno}, path);
            if (const host::Errno e = host::handOver(created.fd.get(), dir); e.value != 0)
                host::writeCauseLine(kProgram, path, host::handOverFailureText(e));
        }
        if (const host::Errno closed = created.fd.close(); closed.value != 0)
            fail(Area::LoadConfig, FileStep::Close, closed, path);
        // The file is open for writing only, so its first read fails; the host's cause is
        // the open that found no file.
        throw ConfigFailure{dos::kFileNotOpenForInput,
                            {static_cast<std::uint16_t>(Area::LoadConfig),
                             static_cast<std::uint16_t>(FileStep::Read)},
                            opened.cause,
                            path};
    }
    record = readOpened(checkBreak, opened.fd, path);
}

std::optional<ConfigRecord> loadConfigIfPresent(const std::function<void()>& checkBreak) {
    const host::Located found = host::fixedFilePath("", kConfigFileName);
    const std::string& path = found.path;
    if (found.cause.value != 0) fail(Area::LoadConfig, FileStep::Open, found.cause, path);
    host::Opened opened = openConfigForReading(checkBreak, path);
    if (opened.cause.value == ENOENT) return std::nullopt;
    if (!opened.fd) fail(Area::LoadConfig, FileStep::Open, opened.cause, path);
    return readOpened(checkBreak, opened.fd, path);
}

void saveTextFile(Area area, const std::string& dosName, const host::Located& target,
                  std::string_view bytes) {
    // A directory that could not be searched for a case variant may hold the file unseen.
    if (target.cause.value != 0) fail(area, FileStep::Check, target.cause, target.path, dosName);
    host::Errno handOver;
    const auto failure = host::replaceFile(
        target.path, bytes, [] { return host::signals::pending() != 0; }, &handOver);
    if (!failure) {
        if (handOver.value != 0)
            host::writeCauseLine(kProgram, target.path, host::handOverFailureText(handOver));
        return;
    }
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

void SaveConfig(const ConfigRecord& record, console::Console* con) {
    saveTextFile(Area::SaveConfig, host::joinName(record.gameDir, kConfigFileName),
                 host::fixedFilePath(record.gameDir, kConfigFileName), formatConfig(record));
    if (con == nullptr) return;
    // Saved: from here on the program ends as after Q, whatever signal still arrives.
    con->beginExit();
    con->clearScreen();
}

} // namespace zk::config
