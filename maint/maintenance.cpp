#include "maint/maintenance.h"

#include <cstdio>

namespace zk::maint {

namespace {

constexpr int kTitleColour = 4;
constexpr int kProgressColour = 15;

// The fatal-error report: the message, the module and where it happened, then, when a
// sysop sits at the console, a wait for one key.
void reportFailure(console::Console& con, const SlotFailure& failure, SlotFile& players,
                   SlotFile& days) {
    char location[10];
    std::snprintf(location, sizeof location, "%04X:%04X", failure.segment, failure.offset);
    con.writeLine("");
    con.writeLine(std::string(host::messageText(failure.message)) + " in module ZKMAINT " +
                  " at address " + location);
    players.abandon();
    days.abandon();
    if (con.inputIsTerminal() && con.outputIsTerminal()) {
        con.writeLine("");
        con.writeText("Hit any key to return to system");
        con.waitForKey();
        con.writeLine("");
    }
}

} // namespace

void MaintenanceRun(console::Console& con, SlotFile& players, SlotFile& days) {
    con.clearScreen();
    con.setColour(kTitleColour);
    con.writeText("Updating ZK Data File");
    con.setColour(kProgressColour);

    for (std::int32_t n = 1; n <= kSlots; ++n) {
        con.writeText(".");
        players.readSlot(n);
        const Bytes p = players.buffer();
        if (fieldIs(p, player::name, kBlankName)) continue;
        days.readSlot(n);
        const Bytes d = days.buffer();
        if (fieldIs(d, day::name, kBlankName) || !fieldEquals(d, day::name, p, player::name))
            continue;

        if (readInt16(d, day::played) == 0) {
            // Counted in 16 bits with no overflow check: 32767 + 1 is -32768.
            setField(d, day::idleDays, static_cast<std::int16_t>(readInt16(d, day::idleDays) + 1));
            days.writeSlot(n);
        }
        if (readInt16(d, day::played) == 1) {
            setField(d, day::idleDays, std::int16_t{0});
            setField(d, day::played, std::int16_t{0});
            RefreshDaily(p);
            players.writeSlot(n);
            days.writeSlot(n);
        }
        if (readInt16(d, day::idleDays) >= kIdleLimit) {
            con.writeLine("resetting");
            ResetSlot(p, d);
            players.writeSlot(n);
            days.writeSlot(n);
        }
    }
    players.close();
    days.close();
}

int runMaintenance(console::Console& con) {
    SlotFile players("player.dat", player::kRecordLength, 1);
    SlotFile days("zkday.dat", day::kRecordLength, 2);
    int status = 0;
    try {
        try {
            players.open();
            days.open();
            MaintenanceRun(con, players, days);
        } catch (const SlotFailure& failure) {
            reportFailure(con, failure, players, days);
            status = static_cast<int>(failure.message);
        }
    } catch (const console::Interrupted& stop) {
        // Only a signal can stop a pass that reads no keys; the files close behind us.
        status = 128 + stop.signal;
    } catch (const console::OutputFailed&) {
        status = static_cast<int>(host::MaintMessage::PathFileAccess);
    }
    players.abandon();
    days.abandon();
    // A screen that cannot be written (a closed pipe, a full disk behind a redirection)
    // leaves the slots stored, but the run did not end as it should have.
    if (con.restore() != 0 && status == 0)
        status = static_cast<int>(host::MaintMessage::PathFileAccess);
    return status;
}

} // namespace zk::maint
