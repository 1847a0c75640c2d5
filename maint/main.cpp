// zkmaint: the daily maintenance run of the Zelkarn player files.
#include "console/console.h"
#include "host/command_line.h"
#include "host/io.h"
#include "maint/maintenance.h"

#include <clocale>

int main(int argc, char** argv) {
    zk::host::openClosedStandardDescriptors();
    std::setlocale(LC_CTYPE, "");
    const zk::host::CommandLine line = zk::host::parseCommandLine(zk::maint::kProgram, argc, argv);
    if (const int status = zk::host::settleCommandLine(zk::maint::kProgram, line); status >= 0)
        return status;
    if (line.action == zk::host::CommandLine::Action::List)
        return zk::maint::listSlots(zk::console::localeIsUtf8());
    zk::console::Console con(zk::console::ConsoleOptions{.textLines = 24});
    return zk::maint::runMaintenance(con);
}
