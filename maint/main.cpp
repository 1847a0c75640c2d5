// zkmaint: the daily maintenance run of the Zelkarn player files.
#include "console/console.h"
#include "host/errors.h"
#include "host/io.h"
#include "host/locale.h"
#include "host/signals.h"
#include "maint/command_line.h"
#include "maint/door.h"
#include "maint/failure.h"
#include "maint/maintenance.h"
#include "maint/report.h"

#include <cerrno>
#include <exception>
#include <optional>
#include <string>

namespace zk::maint {

namespace {

// A failure of the program itself (an exception of the C++ library): reported as a failure
// of access, at 0000:0000, with what the library said on standard error.
SlotFailure unforeseen() {
    return SlotFailure{MaintMessage::PathFileAccess, {}, {}, {}, {}};
}

// The cause line of a failure: the host file and the cause, in words where the host's text
// for the errno would not say it.
std::string causeLineOf(const SlotFailure& failure) {
    const std::string why = failure.why.empty() ? host::causeText(failure.cause) : failure.why;
    return host::causeLine(kProgram, failure.path, why);
}

// A failure of the program itself outside the run (an exception of the C++ library): what
// the library said on standard error, and the status of a failure of access.
int internalFailure(const char* what) {
    host::writeInternalErrorLine(kProgram, what);
    return static_cast<int>(MaintMessage::PathFileAccess);
}

// A line on standard output after the screen is done with. A break signal that arrives while
// it cannot be written gives it up (EINTR), so that the program still ends.
int writeLineOut(const std::string& text) {
    return host::writeWhole(1, text, host::OnBreak::GiveUpWhenBlocked).cause.value;
}

// The exit boundary of a run. Returns the exit status: 0, the message's code after a fatal
// error, 75 when the screen cannot be written, or 128 + the signal number after SIGINT,
// SIGTERM or SIGHUP. The first of these causes decides. Once both files are flushed (the
// commit point) the night is counted and the status is 0, whatever the screen or a signal
// does afterwards: a wrapper that retries a failed run must not count a night twice. Given
// --summary, every end writes its dated line last.
int runMaintenance(console::Console& con, const NightPlan& plan, bool utf8) {
    std::optional<SlotFailure> failure;
    std::optional<std::string> internalError;
    int endedBy = 0; // the signal
    int outputError = 0;
    NightProgress progress;
    try {
        maintainSlotFiles(con, plan, progress);
        // The screen is part of the run: a blocked write still ends on a signal. A night
        // skipped by --once-a-day has drawn nothing, but a signal still ends it.
        if (progress.skipped.empty())
            con.finish();
        else
            con.checkBreak();
    } catch (const SlotFailure& f) {
        failure = f;
    } catch (const host::Stop& stop) {
        // Only a signal can stop a pass that reads no keys.
        endedBy = stop.signal;
    } catch (const console::OutputFailed& failed) {
        outputError = failed.err;
    } catch (const std::exception& e) {
        failure = unforeseen();
        internalError = e.what();
    } catch (...) {
        failure = unforeseen();
        internalError = "an exception of unknown type";
    }
    con.beginExit();
    std::string cause;
    if (failure) {
        cause = internalError ? host::internalErrorLine(kProgram, *internalError)
                              : causeLineOf(*failure);
        reportFailure(con, *failure, cause);
    }
    const int restoreError = con.restore();

    RunEnd end;
    std::optional<std::string> failed; // the summary's failure: the cause line after "zkmaint: "
    const auto endedBySignal = [&](int sig) {
        failed = "ended by signal " + std::to_string(sig);
        return RunEnd{RunEnd::Kind::Signalled, {}, sig};
    };
    if (failure) {
        // Earlier slots may have been written: the way back is named.
        if (progress.generation != 0 && !progress.committed) {
            const std::string n = std::to_string(progress.generation);
            tell("generation " + n +
                 " holds the files from before this run (zkmaint --restore=" + n + ")");
        }
        end = RunEnd{RunEnd::Kind::Failed, failure->message, 0};
        failed = cause.substr(std::string(kProgram).size() + 2);
    } else if (endedBy != 0 && !progress.committed) {
        end = endedBySignal(endedBy);
    } else {
        // A screen that cannot be written (a closed pipe, a full disk behind a redirection):
        // told on standard error; before the commit point (the title) no slot has changed and
        // the run failed, after it the night is done and only the transcript is missing.
        if (outputError == 0) outputError = restoreError;
        // The skipped night's one line.
        if (outputError == 0 && !progress.skipped.empty())
            outputError = writeLineOut(progress.skipped + "\n");
        if (outputError == EINTR) {
            // A signal ended a line that could not go out: the night stands as it is.
            if (!progress.committed) end = endedBySignal(host::signals::pending());
        } else {
            // Told on standard error also at a terminal: the screen did not show it.
            if (outputError != 0)
                host::writeCauseLine(kProgram, "standard output", host::Errno{outputError});
            // A skipped night changed nothing: its line not written is a failure like the
            // title's.
            if (!progress.committed && (progress.skipped.empty() || outputError != 0)) {
                end = RunEnd{RunEnd::Kind::OutputLost, {}, 0};
                failed = "standard output: " + host::causeText(host::Errno{outputError});
            }
        }
    }
    // Every night given --summary ends with its dated line, after the commit: it never
    // changes the status. Standard error takes it when standard output cannot.
    if (plan.summary) {
        const std::string line = summaryLine(progress, failed, utf8);
        if (outputError != 0 || writeLineOut(line) != 0)
            host::writeErrorLine(std::string_view(line).substr(0, line.size() - 1));
    }
    return exitStatus(end);
}

// The exit boundary of --list: the slots on standard output. Returns the exit status, the
// message's code after a failure, which is told on standard error.
int listSlots(bool utf8) {
    std::string text;
    // The slots first; a failure in zkmaint.d is told after them.
    std::optional<SlotFailure> stateFailure;
    try {
        text = slotList(utf8);
        try {
            text += stateList();
        } catch (const SlotFailure& f) {
            stateFailure = f;
        }
    } catch (const SlotFailure& f) {
        host::writeErrorLine(causeLineOf(f));
        return static_cast<int>(f.message);
    } catch (const std::exception& e) {
        return internalFailure(e.what());
    } catch (...) {
        return internalFailure("an exception of unknown type");
    }
    if (const int err = host::writeWhole(1, text, host::OnBreak::GoOn).cause.value) {
        host::writeCauseLine(kProgram, "standard output", host::Errno{err});
        return static_cast<int>(MaintMessage::PathFileAccess);
    }
    if (stateFailure) {
        host::writeErrorLine(causeLineOf(*stateFailure));
        return static_cast<int>(stateFailure->message);
    }
    return 0;
}

// The exit boundary of --restore: the line that tells it on standard output. Returns the exit
// status: 0 once both files are back (also when that line cannot be written: a retry would
// restore another generation), the message's code after a failure, told on standard error,
// 64 when the generation does not exist, 128 + the signal that ended a wait.
int restoreFiles(int from, std::optional<int> waitSeconds) {
    host::signals::install();
    std::string line;
    try {
        line = restoreGeneration(from, waitSeconds);
    } catch (const NoGeneration& missing) {
        tell(missing.number == 0
                 ? std::string("no generation that a night took (zkmaint --list shows them)")
                 : "no generation " + std::to_string(missing.number) +
                       " (zkmaint --list shows them)");
        return kUsage;
    } catch (const SlotFailure& f) {
        host::writeErrorLine(causeLineOf(f));
        return static_cast<int>(f.message);
    } catch (const host::Stop& stop) {
        return 128 + stop.signal;
    } catch (const std::exception& e) {
        return internalFailure(e.what());
    } catch (...) {
        return internalFailure("an exception of unknown type");
    }
    if (const int err = writeLineOut(line); err != 0 && err != EINTR)
        host::writeCauseLine(kProgram, "standard output", host::Errno{err});
    return 0;
}

// The exit boundary of --door: the command's status, or that of the wait before it.
int doorRun(const Request& request) {
    try {
        return runDoor(request.gameDirectory, request.doorCommand);
    } catch (const std::exception& e) {
        return internalFailure(e.what());
    } catch (...) {
        return internalFailure("an exception of unknown type");
    }
}

} // namespace

} // namespace zk::maint

int main(int argc, char** argv) {
    using namespace zk;
    host::openClosedStandardDescriptors();
    const host::CommandLine line = host::parseCommandLine(maint::kSyntax, argc, argv);
    const maint::Settled settled = maint::settleCommandLine(line);
    if (settled.status) return *settled.status;
    const maint::Request& request = settled.request;
    // Only the list and the summary show the game's 8-bit text; the run's screen is plain
    // ASCII and needs no locale.
    if (request.work == maint::Request::Work::List || request.night.summary) host::takeLocale();
    if (request.work == maint::Request::Work::List)
        return maint::listSlots(console::localeIsUtf8());
    if (request.work == maint::Request::Work::Door) return maint::doorRun(request);
    if (request.work == maint::Request::Work::Restore)
        return maint::restoreFiles(request.restoreFrom, request.night.waitSeconds);
    console::Console con(console::ConsoleOptions{.textLines = 24, .drawsScreens = false});
    return maint::runMaintenance(con, request.night, console::localeIsUtf8());
}
