#include "host/journal.h"

#include "host/io.h"

#include <array>
#include <cstdlib>
#include <sys/stat.h>

namespace zk::host {

namespace {

// JOURNAL_STREAM's device and inode, when it is set in the form systemd gives it.
struct Stream {
    bool set = false;
    unsigned long long device = 0, inode = 0;
};

Stream journalStream() {
    Stream stream;
    const char* value = std::getenv("JOURNAL_STREAM");
    if (value == nullptr || *value == '\0') return stream;
    char* end = nullptr;
    stream.device = std::strtoull(value, &end, 10);
    if (end == value || *end != ':') return stream;
    const char* inode = end + 1;
    stream.inode = std::strtoull(inode, &end, 10);
    stream.set = end != inode && *end == '\0';
    return stream;
}

} // namespace

bool isJournal(int fd) {
    // Asked for the standard descriptors; each is looked at once.
    static std::array<int, 3> known{-1, -1, -1}; // -1 not looked at, 0 no, 1 yes
    const bool cached = fd >= 0 && fd < 3;
    if (cached && known[static_cast<std::size_t>(fd)] >= 0)
        return known[static_cast<std::size_t>(fd)] == 1;
    static const Stream stream = journalStream();
    struct stat st {};
    const bool is = stream.set && systemCalls().fstat(fd, &st) == 0 &&
                    static_cast<unsigned long long>(st.st_dev) == stream.device &&
                    static_cast<unsigned long long>(st.st_ino) == stream.inode;
    if (cached) known[static_cast<std::size_t>(fd)] = is ? 1 : 0;
    return is;
}

std::string forStream(int fd, std::string_view line, LinePriority priority) {
    if (!isJournal(fd)) return std::string(line);
    // Built piece by piece: g++ 12 at -O3 warns falsely of an overlapping copy for a literal
    // joined to a temporary here.
    std::string prefixed(1, '<');
    prefixed += std::to_string(static_cast<int>(priority));
    prefixed += '>';
    prefixed += line;
    return prefixed;
}

} // namespace zk::host
