// zkmaint's fatal-error report on its screen.
#pragma once

#include "console/console.h"
#include "maint/failure.h"

#include <string_view>

namespace zk::maint {

// The fatal-error report: the message, the module and where it happened, the cause line
// (on standard error, and at a terminal right below the report), then, when a sysop sits at
// the console, a wait for one key. Written while the console is ending, so
// nothing here throws: a signal only cuts the key wait short.
void reportFailure(console::Console& con, const SlotFailure& failure, std::string_view causeLine);

} // namespace zk::maint
