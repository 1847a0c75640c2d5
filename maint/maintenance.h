// The daily maintenance run over the 24 slots of player.dat and zkday.dat.
#pragma once

#include "console/console.h"
#include "maint/slot_file.h"

namespace zk::maint {

// The pass itself: title, one dot per slot, idle days counted, daily counters refreshed,
// slots idle for 31 runs wiped. Both files must be open. Throws SlotFailure.
void MaintenanceRun(console::Console& con, SlotFile& players, SlotFile& days);

// The whole program: opens the files, runs the pass, closes the files, and reports a
// failure. Returns the exit status: 0, the message's code after a fatal error, or
// 128 + the signal number after SIGINT, SIGTERM or SIGHUP.
int runMaintenance(console::Console& con);

} // namespace zk::maint
