// zkconfig: the menu-driven configuration program of the Zelkarn door game.
#include "config/command_line.h"
#include "config/config_file.h"
#include "config/failure.h"
#include "config/menus.h"
#include "console/console.h"
#include "host/io.h"
#include "host/names.h"

#include <clocale>
#include <exception>
#include <new>
#include <optional>

extern char** environ;

namespace zk::config {

namespace {

constexpr int kBreakStatus = 255;

// The one exit boundary: loads the settings, runs the menu, and reports a failure. Every
// way out reaches it and the first one decides the status: 0 after Q, the error code after
// the fatal-error report, 255 after the break key or the end of input.
int runConfig(console::Console& con) {
    std::optional<ConfigFailure> failure;
    std::optional<std::string> internalError;
    bool broken = false;
    bool saved = false; // Q's save is done: past its commit point the status is 0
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
        saved = true;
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
        host::writeInternalErrorLineForLogs(kProgram, *internalError);
    else if (failure)
        host::writeCauseLineForLogs(kProgram, failure->path, failure->cause);
    const int restoreError = con.restore();

    if (failure) return failure->code.value;
    if (broken) return kBreakStatus;
    if (outputError == 0) outputError = restoreError;
    if (outputError == 0) return 0;
    host::writeCauseLineForLogs(kProgram, "standard output", host::Errno{outputError});
    // A screen that could not be written after the save changes nothing that was saved.
    if (saved) return 0;
    return dosCodeFor(host::Errno{outputError}, true).value;
}

} // namespace

} // namespace zk::config

int main(int argc, char** argv) {
    using namespace zk;
    host::openClosedStandardDescriptors();
    std::setlocale(LC_CTYPE, "");
    const host::CommandLine line = host::parseCommandLine(config::kSyntax, argc, argv);
    if (const auto status = config::settleCommandLine(line)) return *status;
    if (const auto complaint = host::driveMap().load(environ))
        return config::refuseStart(*complaint);
    console::Console con;
    return config::runConfig(con);
}
