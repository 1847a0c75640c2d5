#include "maint/door.h"

#include "host/errors.h"
#include "host/io.h"
#include "host/names.h"
#include "host/process.h"
#include "host/run_lock.h"
#include "host/signals.h"
#include "maint/maintenance.h"
#include "maint/slot_file.h"

#include <cerrno>

namespace zk::maint {

namespace {

// Why the door holds nothing, in the words of its stderr line.
std::string lackingText(const host::NightHold& hold) {
    using Lacking = host::NightHold::Lacking;
    switch (hold.lacking) {
    case Lacking::FromBelow:
        return lockHolderText(*hold.lock, player::kRecordLength);
    case Lacking::NightWorked:
        return "a zkmaint run held it for " + std::to_string(host::kDoorPatience.count() / 1000) +
               " s";
    case Lacking::QueryFailed:
        if (host::noRecordLocks(hold.cause)) return "its file system takes no record locks";
        break;
    case Lacking::NoGame:
    case Lacking::CannotRead:
    case Lacking::None:
    case Lacking::BrokenOff:
        break;
    }
    return host::causeText(hold.cause);
}

} // namespace

int runDoor(const std::string& gameDirectory, const std::vector<std::string>& command) {
    host::signals::install();
    const host::Located found = host::fixedFileIn(gameDirectory, "player.dat");
    host::NightHold hold;
    if (found.cause.value != 0) {
        hold.lacking = host::NightHold::Lacking::CannotRead;
        hold.cause = found.cause;
    } else {
        hold = host::holdNightOff(found.path, host::kDoorPatience);
    }
    if (hold.lacking == host::NightHold::Lacking::BrokenOff) return 128 + hold.signal;
    if (hold.lacking != host::NightHold::Lacking::None)
        warn(found.path, lackingText(hold) + "; the door runs without holding the night off");

    // The command inherits the hold: it lasts while the command, or what the command started,
    // keeps it, also after the door has ended.
    host::ProgramStart start{command.front(), command, {}, true, hold.fd ? &hold : nullptr};
    const host::ProgramEnd end = host::runProgram(start);
    if (end.failedStart.value != 0) {
        tellCause(command.front(), end.failedStart);
        return end.failedStart.value == ENOENT ? 127 : 126;
    }
    // An end that could not be learnt is never taken for a success: 125, as tools that run a
    // command (timeout, nice) end when they fail themselves.
    if (end.endUnknown.value != 0) {
        tellCause(command.front(),
                  "how it ended could not be learnt (" + host::causeText(end.endUnknown) + ")");
        return 125;
    }
    if (end.signal != 0) return 128 + end.signal;
    return end.status;
}

} // namespace zk::maint
