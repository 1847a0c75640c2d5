// The menus of zkconfig and the commands they start.
#pragma once

#include "config/batch_file.h"
#include "config/config_file.h"
#include "config/settings_table.h"
#include "console/console.h"

#include <string_view>

namespace zk::config {

inline constexpr int kMenuColour = 8;
inline constexpr int kValueColour = 15;

// The top-level menu: C edits the record itself; M, P and R work on copies; Q saves a copy
// and returns. At a terminal a failed Q or M is reported and the menu comes back with the
// record as it was; otherwise the failure ends the program. known is what the session knows
// of the zelkarn.cfg it read: a Q that finds it changed since saves nothing and says so, and
// the next menu command, when it is Q, saves over it.
void MainMenu(console::Console& con, ConfigRecord& record, host::KnownFile known = {});

// Shows the four editable settings and changes them in the record, until Q.
void SettingsEditor(console::Console& con, ConfigRecord& record);
// Asks for the batch file's name and the drop file, and writes the door batch file into
// the game directory.
void BatchFileGenerator(console::Console& con, ConfigRecord record);

// Starts gameDir\programFile and waits for it; a failed start shows "Dos error #n", and a
// DOS runner that failed shows how it ended, and both wait for Enter.
void RunCompanion(console::Console& con, ConfigRecord record, std::string_view programFile);
// Asks before starting the game's reset program.
void ConfirmReset(console::Console& con, ConfigRecord record);

} // namespace zk::config
