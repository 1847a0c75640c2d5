// zkconfig's tasks for scripts: the settings shown and changed, and the door batch file
// written, with no menu and no key waited for. They load, change and save through the same
// record, field rules, batch writer and save as the menus.
#pragma once

#include "config/command_line.h"

#include <string_view>

namespace zk::config {

inline constexpr int kNoConfigStatus = 2; // no zelkarn.cfg where one is needed
inline constexpr int kRefusedStatus = 65; // a value refused (EX_DATAERR)
inline constexpr int kProblemStatus = 78; // --check found a problem (EX_CONFIG)

// The stop a long load or a save asks for: throws host::Stop once a break signal
// has arrived.
void stopOnBreak();

// --show: the four settings as name=value lines on standard output; 2 without zelkarn.cfg.
int showSettings();
// --set: each pair stored by the editor's rules, then saved as Q saves; 65 for a value that
// cannot be stored. A missing zelkarn.cfg starts from empty settings.
int setSettings(const Task& task);
// --batch: the door batch file as M writes it with the task's answers; 2 without
// zelkarn.cfg, 65 for an answer that cannot be stored.
int writeBatchForScript(const Task& task);

} // namespace zk::config
