#include "maint/maintenance.h"

#include <cstdio>

namespace zk::maint {

namespace {

constexpr int kTitleColour = 4;
constexpr int kProgressColour = 15;

std::int16_t plusOne(std::int16_t v) {
    // Counted in 16 bits with no overflow check: 32767 + 1 is -32768.
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(v) + 1u);
}

} // namespace

const char* actionWord(SlotAction action) {
    switch (action) {
    case SlotAction::Free:
        return "free";
    case SlotAction::Unmatched:
        return "unmatched";
    case SlotAction::Refresh:
        return "refresh";
    case SlotAction::Idle:
        return "idle";
    case SlotAction::Wipe:
        return "wipe";
    case SlotAction::Unchanged:
        return "unchanged";
    }
    return "unchanged";
}

SlotAction nextAction(ConstBytes p, ConstBytes d) {
    if (fieldIs(p, player::name, kBlankName)) return SlotAction::Free;
    if (fieldIs(d, day::name, kBlankName) || !fieldEquals(d, day::name, p, player::name))
        return SlotAction::Unmatched;
    const std::int16_t played = readInt16(d, day::played);
    if (played == 1) return SlotAction::Refresh; // the idle count is 0 afterwards
    std::int16_t idle = readInt16(d, day::idleDays);
    if (played == 0) idle = plusOne(idle);
    if (idle >= kIdleLimit) return SlotAction::Wipe;
    return played == 0 ? SlotAction::Idle : SlotAction::Unchanged;
}

void maintenancePass(console::Console& con, SlotFile& players, SlotFile& days) {
    con.clearScreen();
    con.setColour(kTitleColour);
    con.writeText("Updating ZK Data File");
    // The title is the screen's first write, before any slot is touched: an output that
    // cannot be written ends the run while both files are still as they were.
    con.flush();
    con.setColour(kProgressColour);

    for (std::int32_t n = 1; n <= kSlots; ++n) {
        con.writeText(".");
        players.readSlot(n);
        const Bytes p = players.buffer();
        if (fieldIs(p, player::name, kBlankName)) continue; // free: the day slot is not read
        days.readSlot(n);
        const Bytes d = days.buffer();
        const SlotAction action = nextAction(p, d);
        const bool counted = readInt16(d, day::played) == 0;

        // A player who did not play gets the idle day first, also when it is the 31st.
        if (action == SlotAction::Idle || (action == SlotAction::Wipe && counted)) {
            setField(d, day::idleDays, plusOne(readInt16(d, day::idleDays)));
            days.writeSlot(n);
        }
        if (action == SlotAction::Refresh) {
            setField(d, day::idleDays, std::int16_t{0});
            setField(d, day::played, std::int16_t{0});
            RefreshDaily(p);
            players.writeSlot(n);
            days.writeSlot(n);
        }
        if (action == SlotAction::Wipe) {
            con.writeLine("resetting");
            ResetSlot(p, d);
            players.writeSlot(n);
            days.writeSlot(n);
        }
    }
}

void maintainSlotFiles(console::Console& con) {
    SlotFile players("player.dat", player::kRecordLength, 1);
    SlotFile days("zkday.dat", day::kRecordLength, 2);
    players.open();
    players.holdRunLock(); // until player.dat is closed: nothing is started beside another run
    days.open();
    maintenancePass(con, players, days);
    // A break that arrived during the last slot still stops the run before its commit point.
    con.checkBreak();
    // The commit point: both files flushed to disk, then closed. After a failure both are
    // closed without further checks as they go.
    players.close();
    days.close();
}

std::string slotList(bool utf8) {
    SlotFile players("player.dat", player::kRecordLength, 1);
    SlotFile days("zkday.dat", day::kRecordLength, 2);
    const bool havePlayers = players.openToRead();
    const bool haveDays = days.openToRead();
    std::string out = "Slot  Name                            Played   Idle  Next run\n";
    for (std::int32_t n = 1; n <= kSlots; ++n) {
        if (havePlayers) players.readSlot(n); // a missing file reads as zero bytes
        if (haveDays) days.readSlot(n);
        const ConstBytes p = players.buffer();
        const ConstBytes d = days.buffer();
        char number[8];
        std::snprintf(number, sizeof number, "%4d  ", n);
        out += number;
        for (std::size_t i = 0; i < player::name.width; ++i)
            console::appendFace(out, p[player::name.offset + i], utf8);
        char rest[48];
        std::snprintf(rest, sizeof rest, "  %6d %6d  %s\n", readInt16(d, day::played),
                      readInt16(d, day::idleDays), actionWord(nextAction(p, d)));
        out += rest;
    }
    players.abandon();
    days.abandon();
    return out;
}

} // namespace zk::maint
