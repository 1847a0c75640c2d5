// A run that was cut short (SIGKILL, the OOM killer, a power cut) after it marked itself under
// way: the next run finishes it before anything else, so that each run counts exactly one
// night and no slot gets a night twice.
#pragma once

#include "maint/maintenance.h"
#include "maint/slot_file.h"
#include "maint/state_dir.h"

#include <optional>
#include <string>
#include <vector>

namespace zk::maint {

// What became of a run that was cut short, once it is finished.
struct FinishedNow {
    std::string day;     // the local day it started, "YYYY-MM-DD": the day it is recorded on
    std::string summary; // for the summary line: "the run of ... was cut short after slot 13
                         // and is finished now"
    // What it tells on standard error ("the run of ... was cut short ...", "slot 7 changed
    // since ..."): kept until the run has let go of the files, as every line after a first
    // slot write is.
    std::vector<KeptLine> lines;
};

// Every first write of the finishing goes through here, before any slot is changed: the
// night's one give-way point (beforeFirstWrite), so that a door that waits makes the night
// give way (throws GaveWay) before the finishing touches the game. A break signal that has
// arrived ends the run here, with no slot changed.
void beforeFinishingWrites(FirstWrite& first);

// Finishes the night or the restore whose mark is in zkmaint.d, if any, on the files open for
// work (the run lock held). A night: each slot is compared with the states that the killed
// run's pass goes through there, computed from the generation it took; at one of them the
// writes that remain are made, at none the slot is left and named on standard error. A
// restore: its generation is put back whole. Then both files are flushed and the cut-short
// run is recorded as finished on the day it started; its mark goes. Says on standard error
// what it did (FinishedNow::lines). Returns nothing when there was nothing to finish. first
// is the night's give-way point, passed before the first write. Throws SlotFailure or GaveWay.
std::optional<FinishedNow> finishCutShortRun(StateDir& state, SlotFile& players, SlotFile& days,
                                             FirstWrite& first);

} // namespace zk::maint
