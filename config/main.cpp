// zkconfig: the menu-driven configuration program of the Zelkarn door game.
#include "config/config_file.h"
#include "config/failure.h"
#include "config/menus.h"
#include "console/console.h"
#include "host/command_line.h"
#include "host/io.h"
#include "host/names.h"

#include <clocale>
#include <exception>
#include <new>
#include <optional>

extern char** environ;

namespace zk::config {

namespace {

// zkconfig's name, options and help text.
const host::ProgramInfo kProgram{
    "zkconfig", "[-C DIR]",
    "The configuration program of the Zelkarn door game: menus for the settings in\n"
    "zelkarn.cfg (loaded from the current directory, saved into the game directory), the\n"
    "door batch file, the player editor and the game reset.\n"
    "\n"
    "  -C, --directory=DIR  work in DIR, as if started there\n"
    "  -h, --help           show this help and end\n"
    "  -V, --version        show the version and end\n"
    "\n"
    "Environment: ZK_DRIVE_<L>=DIR maps the DOS drive L: to a host directory;\n"
    "ZK_DOS_RUNNER is the command line that runs the game's DOS programs in an emulator.\n"
    "Exit status: 0 after Q; the DOS error code after a failure (see zkconfig(1)); 255 after\n"
    "Ctrl+C, a signal or the end of input; 64 for a bad command line or setting.\n",
    false};

constexpr int kBreakStatus = 255;

// The one exit boundary: loads the settings, runs the menu, and reports a failure. Every
// way out reaches it and the first one decides the status: 0 after Q, the error code after
// the fatal-error report, 255 after the break key or the end of input.
int runConfig(console::Console& con) {
    std::optional<ConfigFailure> failure;
    std::optional<std::string> internalError;
    bool broken = false;
    int outputError = 0;
    // A failure of the program itself is reported as DOS reports one, at 0000:0000, and
    // what the C++ library said goes to standard error.
    auto unforeseen = [&](DosCode code, std::string what) {
        failure = ConfigFailure{code, {static_cast<std::uint16_t>(Area::Unforeseen), 0}, {}, {}};
        internalError = std::move(what);
    };
    try {
        ConfigRecord record;
        LoadConfig(con, record);
        MainMenu(con, record);
    } catch (const ConfigFailure& f) {
        failure = f;
    } catch (const console::Interrupted&) {
        broken = true;
    } catch (const console::OutputFailed& failed) {
        outputError = failed.err; // nothing can be reported on a screen that cannot be written
    } catch (const std::bad_alloc& e) {
        unforeseen(dos::kInsufficientMemory, e.what());
    } catch (const std::exception& e) {
        unforeseen(dos::kAccessDenied, e.what());
    } catch (...) {
        unforeseen(dos::kAccessDenied, "an exception of unknown type");
    }
    con.beginExit();
    if (failure)
        reportFailure(con, *failure);
    else if (broken)
        con.writeLine("^C");
    if (internalError)
        host::writeInternalErrorLineForLogs(kProgram.name, *internalError);
    else if (failure)
        host::writeCauseLineForLogs(kProgram.name, failure->path, failure->cause);
    const int restoreError = con.restore();

    if (failure) return failure->code.value;
    if (broken) return kBreakStatus;
    if (outputError == 0) outputError = restoreError;
    if (outputError == 0) return 0;
    host::writeCauseLineForLogs(kProgram.name, "standard output", host::Errno{outputError});
    return dosCodeFor(host::Errno{outputError}, true).value;
}

} // namespace

} // namespace zk::config

int main(int argc, char** argv) {
    using namespace zk;
    host::openClosedStandardDescriptors();
    std::setlocale(LC_CTYPE, "");
    const host::CommandLine line = host::parseCommandLine(config::kProgram, argc, argv);
    if (const int status = host::settleCommandLine(config::kProgram, line); status >= 0)
        return status;
    if (const auto complaint = host::driveMap().load(environ))
        return host::refuseStart(config::kProgram, *complaint);
    console::Console con;
    return config::runConfig(con);
}
