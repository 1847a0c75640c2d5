// Any bytes as player.dat and zkday.dat (the first two bytes say where to split the rest),
// run through the real maintenance pass in a temporary directory, twice.
// Holds: no crash; neither file shorter than before; bytes past slot 24 unchanged; and after
// each day exactly the bytes that an independent model of the slot rules below gives, so
// nothing outside the fields the pass may set ever changes.
#include "fuzz/fuzz_support.h"
#include "maint/maintenance.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

constexpr std::size_t kPlayer = 450, kDay = 34, kSlots = 24;

struct Files {
    std::string player, day;
};

std::string slotOf(const std::string& file, std::size_t n, std::size_t len) {
    std::string rec(len, '\0');
    const std::size_t off = (n - 1) * len;
    if (off < file.size()) rec.replace(0, std::min(len, file.size() - off), file, off, len);
    return rec;
}

void store(std::string& file, std::size_t n, const std::string& rec) {
    const std::size_t off = (n - 1) * rec.size();
    if (file.size() < off + rec.size()) file.resize(off + rec.size(), '\0');
    file.replace(off, rec.size(), rec);
}

int get16(const std::string& r, std::size_t at) {
    return static_cast<std::int16_t>(static_cast<unsigned char>(r[at]) |
                                     (static_cast<unsigned char>(r[at + 1]) << 8));
}

void put16(std::string& r, std::size_t at, int v) {
    r[at] = static_cast<char>(v & 0xFF);
    r[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}

// One day of maintenance on the byte images of the two files.
void modelDay(Files& f) {
    const std::string blank(30, ' ');
    for (std::size_t n = 1; n <= kSlots; ++n) {
        std::string p = slotOf(f.player, n, kPlayer);
        if (p.compare(0, 30, blank) == 0) continue;
        std::string d = slotOf(f.day, n, kDay);
        if (d.compare(0, 30, blank) == 0 || d.compare(0, 30, p, 0, 30) != 0) continue;
        if (get16(d, 30) == 0) {
            put16(d, 32, static_cast<std::int16_t>(get16(d, 32) + 1));
            store(f.day, n, d);
        }
        if (get16(d, 30) == 1) {
            put16(d, 32, 0);
            put16(d, 30, 0);
            p.replace(112, 6, std::string("\x04\0\x04\0\x01\0", 6));
            store(f.player, n, p);
            store(f.day, n, d);
        }
        if (get16(d, 32) >= 31) {
            p.replace(0, 90, std::string(90, ' '));
            p.replace(90, 10, std::string(8, '\0') + "  ");
            p.replace(100, 10, std::string(8, '\0') + "  ");
            p.replace(110, 8, std::string("\0\0\x04\0\x04\0\x01\0", 8));
            p.replace(118, 30, std::string(30, ' '));
            p.replace(148, 20, std::string(20, '\0'));
            p.replace(348, 16, std::string(16, '\0'));
            for (std::size_t i = 0; i < 4; ++i) p.replace(364 + 15 * i, 15, "1:             ");
            d = blank + std::string(4, '\0');
            store(f.player, n, p);
            store(f.day, n, d);
        }
    }
}

Files realDay(const Files& before) {
    zk::fuzz::writeWholeFile("player.dat", before.player);
    zk::fuzz::writeWholeFile("zkday.dat", before.day);
    static auto con = zk::fuzz::quietConsole(-1);
    zk::maint::SlotFile players("player.dat", zk::maint::player::kRecordLength, 1);
    zk::maint::SlotFile days("zkday.dat", zk::maint::day::kRecordLength, 2);
    try {
        players.open();
        days.open();
        zk::maint::Tally tally;
        zk::maint::maintenancePass(*con, players, days, tally);
    } catch (const zk::maint::SlotFailure&) {
        std::abort(); // plain files in a private directory never fail
    }
    return {zk::fuzz::readWholeFile("player.dat"), zk::fuzz::readWholeFile("zkday.dat")};
}

void checkDay(const Files& before) {
    const Files after = realDay(before);
    Files model = before;
    modelDay(model);
    if (after.player.size() < before.player.size() || after.day.size() < before.day.size())
        std::abort();
    if (before.player.size() > kSlots * kPlayer &&
        after.player.compare(kSlots * kPlayer, std::string::npos, before.player,
                             kSlots * kPlayer) != 0)
        std::abort();
    if (before.day.size() > kSlots * kDay &&
        after.day.compare(kSlots * kDay, std::string::npos, before.day, kSlots * kDay) != 0)
        std::abort();
    if (after.player != model.player || after.day != model.day) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const zk::fuzz::InScratchDirectory inScratch;
    const std::string rest(reinterpret_cast<const char*>(data + 2), size - 2);
    const std::size_t split =
        static_cast<std::size_t>(data[0] | (data[1] << 8)) % (rest.size() + 1);
    const Files first{rest.substr(0, split), rest.substr(split)};
    checkDay(first);
    // A second day on the first day's output.
    Files second = first;
    modelDay(second);
    checkDay(second);
    return 0;
}
