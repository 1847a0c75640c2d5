// The daily maintenance run over the 24 slots of player.dat and zkday.dat.
#pragma once

#include "console/console.h"
#include "maint/slot_file.h"

#include <string>

namespace zk::maint {

// What the next run does to a slot, as --list names it.
enum class SlotAction {
    Free,      // the player slot is free: nothing is read beyond it
    Unmatched, // the day record is free or names someone else: nothing is written
    Refresh,   // played: the mark and the idle count cleared, the daily counters refreshed
    Idle,      // did not play: one more idle day
    Wipe,      // idle for 31 runs (or an odd played mark at the limit): the slot is wiped
    Unchanged, // an odd played mark below the limit: nothing is written
};
const char* actionWord(SlotAction action);

// The one place of the slot rules: what the run does to a slot with these two records. The
// day record is not looked at for a free player slot.
SlotAction nextAction(ConstBytes playerRecord, ConstBytes dayRecord);

// The pass itself: title, one dot per slot, idle days counted, daily counters refreshed,
// slots idle for 31 runs wiped. Both files must be open, and stay open. Throws SlotFailure.
void maintenancePass(console::Console& con, SlotFile& players, SlotFile& days);

// The night's work on player.dat and zkday.dat in the current directory: the one place that
// opens them, holds the run lock on player.dat, runs the pass and, as the commit point,
// flushes them to disk and closes them. Throws SlotFailure (the files are then closed
// without further checks), or what the console throws before the commit point.
void maintainSlotFiles(console::Console& con);

// The lines of zkmaint --list: a heading, then per slot its number, the player's name (as the
// console shows it), played, idleDays and the next run's word. Both files are opened
// read-only; a missing file reads as empty and nothing is created. Throws SlotFailure.
std::string slotList(bool utf8);
} // namespace zk::maint
