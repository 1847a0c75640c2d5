// zkconfig --check: the whole setup looked at before a player meets it, one line per check.
#pragma once

#include "host/settings.h"

#include <optional>

namespace zk::config {

// Runs every check on the settings in the current directory's zelkarn.cfg and the host
// settings in force, with the same drive-map and file look-ups as Q, M, P and R, and writes
// one line per check on standard output, "ok: " or "problem: " first. settingsComplaint is
// what loading the host settings refused, if anything. Changes and creates nothing. Returns 0, or
// 78 when a problem was found.
int checkSetup(const std::optional<host::SettingsComplaint>& settingsComplaint);

} // namespace zk::config
