// zkconfig: the menu-driven configuration program of the Zelkarn door game.
#include "config/menus.h"
#include "console/console.h"
#include "host/command_line.h"
#include "host/io.h"
#include "host/names.h"

#include <clocale>

extern char** environ;

int main(int argc, char** argv) {
    zk::host::openClosedStandardDescriptors();
    std::setlocale(LC_CTYPE, "");
    const zk::host::CommandLine line = zk::host::parseCommandLine(zk::config::kProgram, argc, argv);
    if (const int status = zk::host::settleCommandLine(zk::config::kProgram, line); status >= 0)
        return status;
    if (const auto complaint = zk::host::driveMap().load(environ))
        return zk::host::refuseStart(zk::config::kProgram, *complaint);
    zk::console::Console con;
    return zk::config::runConfig(con);
}
