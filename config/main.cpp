// zkconfig: the menu-driven configuration program of the Zelkarn door game.
#include "config/command_line.h"
#include "config/config_file.h"
#include "config/failure.h"
#include "config/menus.h"
#include "config/scripts.h"
#include "config/setup_check.h"
#include "console/console.h"
#include "host/io.h"
#include "host/locale.h"
#include "host/settings.h"
#include "host/signals.h"

#include <exception>
#include <new>
#include <optional>
#include <string>

extern char** environ;

namespace zk::config {

namespace {

constexpr int kBreakStatus = 255;

// How the work ended, as the exit boundary caught it.
struct Ending {
    int status = 0; // the work's own status, when it returned
    std::optional<ConfigFailure> failure;
    bool broken = false;
    bool done = false; // the work returned: Q's save, or a task's, is past its commit point
    int outputError = 0;
};

// The one exit boundary: runs the work and catches every way out of it; the first one
// decides how the program ends.
template <typename Work> Ending guarded(Work&& work) {
    Ending ending;
    // A failure of the program itself is reported as DOS reports one, at 0000:0000, and
    // what the C++ library said goes to standard error.
    auto unforeseen = [&](DosCode code, std::string what) {
        ending.failure = ConfigFailure{
            code, {static_cast<std::uint16_t>(Area::Unforeseen), 0}, {}, {}, std::move(what)};
    };
    try {
        ending.status = work();
        ending.done = true;
    } catch (const ConfigFailure& f) {
        ending.failure = f;
    } catch (const host::Stop&) {
        ending.broken = true;
    } catch (const console::OutputFailed& failed) {
        ending.outputError = failed.err; // nothing can be reported on an output that failed
    } catch (const std::bad_alloc& e) {
        unforeseen(dos::kInsufficientMemory, e.what());
    } catch (const std::exception& e) {
        unforeseen(dos::kAccessDenied, e.what());
    } catch (...) {
        unforeseen(dos::kAccessDenied, "an exception of unknown type");
    }
    return ending;
}

// The status after the report: the failure's code, 255 after a break, the code of an output
// that could not be written, else the work's own.
int statusOf(const Ending& ending) {
    if (ending.failure) return ending.failure->code.value;
    if (ending.broken) return kBreakStatus;
    if (ending.outputError == 0) return ending.status;
    host::writeCauseLine(kProgram, "standard output", host::Errno{ending.outputError});
    // A screen that could not be written after the save changes nothing that was saved.
    if (ending.done) return ending.status;
    return dosCodeFor(host::Errno{ending.outputError}, true).value;
}

// The menus: loads the settings, runs the menu, and reports a failure. 0 after Q, the error
// code after the fatal-error report, 255 after the break key or the end of input.
int runMenus(console::Console& con) {
    Ending ending = guarded([&con] {
        ConfigRecord record;
        host::KnownFile known;
        LoadConfig(con, record, &known);
        MainMenu(con, record, known);
        return 0;
    });
    con.beginExit();
    if (ending.failure)
        reportFailure(con, *ending.failure);
    else if (ending.broken)
        con.writeLine("^C");
    const int restoreError = con.restore();
    if (ending.outputError == 0) ending.outputError = restoreError;
    return statusOf(ending);
}

// A task for scripts: no screen, no key waited for. A failure is the same report line on
// standard output, with its cause on standard error.
int runTask(const Task& task, const std::optional<host::SettingsComplaint>& settingsComplaint) {
    host::signals::install();
    const Ending ending = guarded([&] {
        switch (task.kind) {
        case Task::Kind::Show:
            return showSettings();
        case Task::Kind::Set:
            return setSettings(task);
        case Task::Kind::Batch:
            return writeBatchForScript(task);
        case Task::Kind::Check:
            return checkSetup(settingsComplaint);
        case Task::Kind::Menus:
            break;
        }
        return 0;
    });
    if (ending.failure) {
        (void)host::writeWhole(1, failureReport(*ending.failure) + "\n", host::OnBreak::GoOn);
        host::writeErrorLine(causeLineOf(*ending.failure));
    }
    return statusOf(ending);
}

} // namespace

} // namespace zk::config

int main(int argc, char** argv) {
    using namespace zk;
    host::openClosedStandardDescriptors();
    host::takeLocale();
    const host::CommandLine line = host::parseCommandLine(config::kSyntax, argc, argv);
    config::Task task;
    if (const auto status = config::settleCommandLine(line, task)) return *status;
    // A bad host setting is a problem line of the check; everything else refuses to start.
    const auto complaint = host::takeHostSettings(environ);
    if (complaint && task.kind != config::Task::Kind::Check)
        return config::refuseStart(complaint->text);
    if (task.kind != config::Task::Kind::Menus) return config::runTask(task, complaint);
    // The menus need the whole screen: a terminal too small for it says so instead.
    console::Console con(console::ConsoleOptions{.sizeWatcher = std::string(config::kProgram)});
    return config::runMenus(con);
}
