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
#include "maint/state_dir.h"

#include <cerrno>
#include <ctime>
#include <exception>
#include <optional>
#include <string>

namespace zk::maint {

namespace {

// How the work ended, as the exit boundary caught it.
struct Ending {
    int status = 0; // the work's own status, when it returned
    std::optional<SlotFailure> failure;
    std::optional<std::string> internalError; // what the C++ library said, for a failure of
                                              // the program itself
    std::optional<NoGeneration> missing;      // a restore's generation that is not there
    bool noGame = false;                      // --list where neither data file is
    int signal = 0;                           // the break signal that stopped the work
    int outputError = 0;                      // the screen could not be written
};

// The one exit boundary: runs the work and catches every way out of it. A failure of the
// program itself (an exception of the C++ library) is reported as a failure of access, at
// 0000:0000, with what the library said on standard error.
template <typename Work> Ending guarded(Work&& work) {
    Ending ending;
    const auto unforeseen = [&](std::string what) {
        ending.failure = SlotFailure{MaintMessage::PathFileAccess, {}, {}, {}, {}};
        ending.internalError = std::move(what);
    };
    try {
        ending.status = work();
    } catch (const SlotFailure& f) {
        ending.failure = f;
    } catch (const NoGeneration& missing) {
        ending.missing = missing;
    } catch (const NoGame&) {
        ending.noGame = true;
    } catch (const host::Stop& stop) {
        // Only a signal can stop work that reads no keys.
        ending.signal = stop.signal;
    } catch (const console::OutputFailed& failed) {
        ending.outputError = failed.err;
    } catch (const std::exception& e) {
        unforeseen(e.what());
    } catch (...) {
        unforeseen("an exception of unknown type");
    }
    return ending;
}

// The cause line of a failure: the host file and the cause, in words where the host's text
// for the errno would not say it; for a failure of the program itself, what the library said.
std::string causeLineOf(const Ending& ending) {
    if (ending.internalError) return host::internalErrorLine(kProgram, *ending.internalError);
    const SlotFailure& failure = *ending.failure;
    const std::string why = failure.why.empty() ? host::causeText(failure.cause) : failure.why;
    return host::causeLine(kProgram, failure.path, why);
}

// A failure outside a night's screen: its cause line on standard error, and its status.
int toldFailure(const Ending& ending) {
    host::writeErrorLine(causeLineOf(ending));
    return static_cast<int>(ending.failure->message);
}

// A line on standard output after the screen is done with. A break signal that arrives while
// it cannot be written gives it up (EINTR), so that the program still ends.
int writeLineOut(const std::string& text) {
    return host::writeWhole(1, text, host::OnBreak::GiveUpWhenBlocked).cause.value;
}

// A line of standard output as it goes there: with its priority in the journal.
std::string outLine(const std::string& line, host::LinePriority priority) {
    return host::forStream(1, line, priority);
}

// The dated summary line, on standard output or, when that cannot take it, standard error; a
// failed run's is an error in the journal, one that warns (a door's player came in beside the
// night) a warning.
void writeSummary(const std::string& line, bool onStderr, bool failed, bool warns = false) {
    const auto priority = failed  ? host::LinePriority::Error
                          : warns ? host::LinePriority::Warning
                                  : host::LinePriority::Info;
    if (onStderr || writeLineOut(outLine(line, priority)) != 0)
        host::writeErrorLine(std::string_view(line).substr(0, line.size() - 1), priority);
}

// The exit status of a run: 0, the message's code after a fatal error, 75 when the screen
// cannot be written, or 128 + the signal number after SIGINT, SIGTERM or SIGHUP. The first of
// these causes decides. Once both files are flushed (the commit point) the night is counted
// and the status is 0, whatever the screen or a signal does afterwards: a wrapper that retries
// a failed run must not count a night twice. Given --summary, every end writes its dated line
// last.
int runMaintenance(console::Console& con, const NightPlan& plan, bool utf8) {
    NightProgress progress;
    Ending ending = guarded([&] {
        maintainSlotFiles(con, plan, progress);
        // The files are let go: what the pass kept for the screen goes out now.
        showPass(con, progress.tally);
        // The screen is part of the run: a blocked write still ends on a signal. A night
        // skipped by --once-a-day has drawn nothing, but a signal still ends it.
        if (progress.skipped.empty())
            con.finish();
        else
            con.checkBreak();
        return 0;
    });
    con.beginExit();
    // Whatever ended the run, the files were let go on the way here: the slots' dots that were
    // not shown yet, then the report and its key wait.
    showPass(con, progress.tally);
    std::string cause;
    if (ending.failure) {
        cause = causeLineOf(ending);
        // Below a screen at a terminal the line is the sysop's; elsewhere it may be the
        // journal's, which takes its priority.
        reportFailure(
            con, *ending.failure,
            con.outputIsTerminal() ? cause : host::forStream(2, cause, host::LinePriority::Error));
    }
    const int restoreError = con.restore();

    RunEnd end;
    std::optional<std::string> failed; // the summary's failure: the cause line after "zkmaint: "
    const auto endedBySignal = [&](int sig) {
        failed = "ended by signal " + std::to_string(sig);
        return RunEnd{RunEnd::Kind::Signalled, {}, sig};
    };
    int outputError = ending.outputError;
    if (ending.failure) {
        if (!progress.putBackFailure.empty())
            tell("putting the files back failed: " + progress.putBackFailure);
        // Earlier slots were written: the way back is named (not after both files were put
        // back: nothing changed).
        if (progress.generation != 0 && !progress.committed && progress.tally.firstChanged != 0 &&
            !progress.putBack)
            tell(restoreHint(progress.generation, " this run"));
        end = RunEnd{RunEnd::Kind::Failed, ending.failure->message, 0};
        failed = cause.substr(std::string(kProgram).size() + 2);
    } else if (ending.signal != 0 && !progress.committed) {
        end = endedBySignal(ending.signal);
    } else {
        // A screen that cannot be written (a closed pipe, a full disk behind a redirection):
        // told on standard error; before the commit point (the title) no slot has changed and
        // the run failed, after it the night is done and only the transcript is missing.
        if (outputError == 0) outputError = restoreError;
        // The skipped night's one line.
        if (outputError == 0 && !progress.skipped.empty())
            outputError = writeLineOut(outLine(progress.skipped + "\n", host::LinePriority::Info));
        if (outputError == EINTR) {
            // A signal ended a line that could not go out: the night stands as it is.
            if (!progress.committed) end = endedBySignal(host::signals::pending());
        } else {
            // Told on standard error also at a terminal: the screen did not show it.
            if (outputError != 0) tellCause("standard output", host::Errno{outputError});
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
    if (plan.summary)
        writeSummary(summaryLine(progress, failed, plan.gameDirectory, utf8), outputError != 0,
                     failed.has_value(), !progress.doorCameIn.empty());
    return exitStatus(end);
}

// The exit status of --list: the slots on standard output, the message's code after a
// failure, which is told on standard error.
int listSlots(const std::string& directory, bool utf8) {
    std::string text;
    // The slots first; a failure in zkmaint.d is told after them.
    std::optional<SlotFailure> stateFailure;
    const Ending ending = guarded([&] {
        const SlotListing slots = slotList(utf8);
        text = slots.text;
        try {
            text += stateList();
        } catch (const SlotFailure& f) {
            stateFailure = f;
        }
        if (slots.doorHolds)
            text += "a player is in the game (zkmaint --door holds the night off)\n";
        return 0;
    });
    if (ending.noGame) {
        tell("no player.dat or zkday.dat in " + host::shownPath(directory, utf8) +
             "; no game here");
        return kNoGame;
    }
    if (ending.failure) return toldFailure(ending);
    if (const int err = host::writeWhole(1, text, host::OnBreak::GoOn).cause.value) {
        tellCause("standard output", host::Errno{err});
        return static_cast<int>(MaintMessage::PathFileAccess);
    }
    if (stateFailure) {
        Ending state;
        state.failure = stateFailure;
        return toldFailure(state);
    }
    return 0;
}

// The exit status of --restore, whose line tells it on standard output: 0 once both files are
// back (also when that line cannot be written: a retry would restore another generation), the
// message's code after a failure, told on standard error, 64 when the generation does not
// exist, 128 + the signal that ended a wait.
int restoreFiles(int from, std::optional<int> waitSeconds) {
    host::signals::install();
    std::string line;
    const Ending ending = guarded([&] {
        line = restoreGeneration(from, waitSeconds);
        return 0;
    });
    if (ending.missing) {
        tell(ending.missing->number == 0
                 ? std::string("no generation that a night took (zkmaint --list shows them)")
                 : "no generation " + std::to_string(ending.missing->number) +
                       " (zkmaint --list shows them)");
        return kUsage;
    }
    if (ending.failure) return toldFailure(ending);
    if (ending.signal != 0) return 128 + ending.signal;
    if (const int err = writeLineOut(outLine(line, host::LinePriority::Info));
        err != 0 && err != EINTR)
        tellCause("standard output", host::Errno{err});
    return 0;
}

// The exit status of --door: the command's status, or that of the wait before it.
int doorRun(const Request& request) {
    const Ending ending =
        guarded([&] { return runDoor(request.gameDirectory, request.doorCommand); });
    if (ending.failure) return toldFailure(ending);
    if (ending.signal != 0) return 128 + ending.signal;
    return ending.status;
}

// A bad command line that holds --summary: its dated line, so that a typo in a crontab shows
// in the log.
void summariseBadCommandLine(const std::string& directory, const std::string& failure) {
    const bool utf8 = console::localeIsUtf8();
    writeSummary(localTimeText(std::time(nullptr), TimeForm::Second) + " " + std::string(kProgram) +
                     ": " + host::shownPath(directory, utf8) +
                     ": failed: " + host::shownPath(failure, utf8) + "\n",
                 false, true);
}

} // namespace

} // namespace zk::maint

int main(int argc, char** argv) {
    using namespace zk;
    host::openClosedStandardDescriptors();
    const host::CommandLine line = host::parseCommandLine(maint::kSyntax, argc, argv);
    maint::Settled settled = maint::settleCommandLine(line, argc, argv);
    if (settled.status) {
        if (settled.summaryFailure)
            maint::summariseBadCommandLine(settled.gameDirectory, *settled.summaryFailure);
        return *settled.status;
    }
    maint::Request& request = settled.request;
    request.night.gameDirectory = settled.gameDirectory;
    // Only the list and the summary show the game's 8-bit text; the run's screen is plain
    // ASCII and needs no locale.
    if (request.work == maint::Request::Work::List || request.night.summary) host::takeLocale();
    if (request.work == maint::Request::Work::List)
        return maint::listSlots(settled.gameDirectory, console::localeIsUtf8());
    if (request.work == maint::Request::Work::Door) return maint::doorRun(request);
    if (request.work == maint::Request::Work::Restore)
        return maint::restoreFiles(request.restoreFrom, request.night.waitSeconds);
    console::Console con(console::ConsoleOptions{.textLines = 24, .drawsScreens = false});
    return maint::runMaintenance(con, request.night, console::localeIsUtf8());
}
