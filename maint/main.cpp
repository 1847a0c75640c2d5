// zkmaint: the daily maintenance run of the Zelkarn player files.
#include "console/console.h"
#include "host/command_line.h"
#include "host/io.h"
#include "maint/maintenance.h"

#include <clocale>

int main(int argc, char** argv) {
    zk::host::openClosedStandardDescriptors();
    const zk::host::CommandLine line = zk::host::parseCommandLine(zk::maint::kProgram, argc, argv);
    if (const int status = zk::host::settleCommandLine(zk::maint::kProgram, line); status >= 0)
        return status;
    // Only the list shows the game's 8-bit text; the run's screen is plain ASCII and needs
    // no locale.
    if (line.action == zk::host::CommandLine::Action::List) {
        std::setlocale(LC_CTYPE, "");
        return zk::maint::listSlots(zk::console::localeIsUtf8());
    }
    zk::console::Console con(zk::console::ConsoleOptions{.textLines = 24});
    return zk::maint::runMaintenance(con);
}
