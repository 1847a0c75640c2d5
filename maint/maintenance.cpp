#include "maint/maintenance.h"

#include "host/errors.h"
#include "host/io.h"
#include "host/signals.h"

#include <cstdio>
#include <optional>

namespace zk::maint {

namespace {

constexpr int kTitleColour = 4;
constexpr int kProgressColour = 15;

// The fatal-error report: the message, the module and where it happened, then, when a
// sysop sits at the console, a wait for one key. Written while the console is ending, so
// nothing here throws: a signal only cuts the key wait short.
void reportFailure(console::Console& con, const SlotFailure& failure) {
    con.writeLine("");
    con.writeLine(std::string(messageText(failure.message)) + " in module ZKMAINT " +
                  " at address " + host::locationText(failure.where));
    if (con.inputIsTerminal() && con.outputIsTerminal()) {
        con.writeLine("");
        con.writeText("Hit any key to return to system");
        con.waitForKey();
        con.writeLine("");
    }
}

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

void MaintenanceRun(console::Console& con, SlotFile& players, SlotFile& days) {
    con.clearScreen();
    con.setColour(kTitleColour);
    con.writeText("Updating ZK Data File");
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
    players.close();
    days.close();
}

int runMaintenance(console::Console& con) {
    SlotFile players("player.dat", player::kRecordLength, 1);
    SlotFile days("zkday.dat", day::kRecordLength, 2);
    // The one exit boundary: the first way out that reaches it decides the status.
    std::optional<SlotFailure> failure;
    int endedBy = 0; // the signal
    int outputError = 0;
    try {
        players.open();
        days.open();
        MaintenanceRun(con, players, days);
        con.finish(); // the screen is part of the run: a blocked write still ends on a signal
    } catch (const SlotFailure& f) {
        failure = f;
    } catch (const console::Interrupted& stop) {
        // Only a signal can stop a pass that reads no keys.
        endedBy = stop.signal;
    } catch (const console::OutputFailed& failed) {
        outputError = failed.err;
    }
    players.abandon();
    days.abandon();
    con.beginExit();
    if (failure) reportFailure(con, *failure);
    const int restoreError = con.restore();

    if (failure) {
        host::noteOnStandardError("zkmaint", failure->path, failure->cause);
        return static_cast<int>(failure->message);
    }
    if (endedBy != 0) return 128 + endedBy;
    // A screen that cannot be written (a closed pipe, a full disk behind a redirection)
    // leaves the slots stored, but the run did not end as it should have.
    if (outputError == 0) outputError = restoreError;
    if (outputError != 0) {
        host::noteOnStandardError("zkmaint", "standard output", host::Errno{outputError});
        return static_cast<int>(MaintMessage::PathFileAccess);
    }
    if (const int late = host::signals::pending()) return 128 + late;
    return 0;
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

namespace zk::maint {

int listSlots(bool utf8) {
    std::string text;
    try {
        text = slotList(utf8);
    } catch (const SlotFailure& f) {
        host::tellOnStandardError("zkmaint", f.path, f.cause);
        return static_cast<int>(f.message);
    }
    if (const int err = host::writeAll(1, text)) {
        host::noteOnStandardError("zkmaint", "standard output", host::Errno{err});
        return static_cast<int>(MaintMessage::PathFileAccess);
    }
    return 0;
}

const host::ProgramInfo kProgram{
    "zkmaint", "[-C DIR] [--list]",
    "The daily maintenance run of the Zelkarn door game: one pass over the 24 player slots of\n"
    "player.dat and zkday.dat in the current directory, which must be the game directory.\n"
    "\n"
    "  -C, --directory=DIR  work in DIR, as if started there\n"
    "      --list           show every slot and what the next run will do to it;\n"
    "                       open both files read-only and change nothing\n"
    "  -h, --help           show this help and end\n"
    "  -V, --version        show the version and end\n"
    "\n"
    "Exit status: 0 after a finished run; 53, 61, 63, 67, 70, 75 or 76 after a failure\n"
    "(see zkmaint(1)); 128 + n when ended by signal n; 64 for a bad command line.\n",
    true};

} // namespace zk::maint
