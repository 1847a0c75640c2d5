// The signals both programs handle. A handler only records what arrived and wakes any wait
// through a pipe; the console acts on it at its next operation, so a signal is never lost
// between a check and a blocking read.
#pragma once

#include "host/errors.h"

#include <chrono>
#include <csignal>
#include <functional>

namespace zk::host::signals {

// SIGINT, SIGTERM and SIGHUP are recorded (the first of them ends the program); SIGTSTP and
// SIGCONT are recorded for the console, which gives the terminal back before it stops and
// takes it again when continued, and SIGWINCH, after which it draws the screen whole (a call
// blocked when it arrives goes on); SIGPIPE and SIGXFSZ are ignored, so a closed output and a
// file-size limit are failed writes instead of a silent death. A signal whose disposition was
// "ignore" when the program started (nohup, a background job) stays ignored: each
// disposition is asked for before a handler is set, so no handler is ever set for one that
// is ignored, not even for a moment. Blocking calls are not restarted after a handler: they
// return EINTR and the caller looks again. Safe to call more than once.
void install();

// The first of SIGINT, SIGTERM and SIGHUP that arrived, or 0.
int pending();
// How many times sig (SIGINT, SIGTERM or SIGHUP) has arrived.
unsigned arrivals(int sig);
// Whether a SIGTSTP, or a SIGCONT, arrived since the last call.
bool takeStopRequest();
bool takeContinued();
// Whether the terminal's size changed (SIGWINCH) since the last call.
bool takeResized();

// Forgets every signal recorded so far and empties the wake pipe, as if none had arrived. Only
// for tests that send their own process a signal and then go on to the next test in it; a
// program never forgets a signal it was sent.
void forgetForTests();

// A descriptor that becomes readable when a signal arrives; drainWake() empties it.
int wakeFd();
void drainWake();

// Asks ready() until it holds, at least every `every`, up to the deadline. A break signal
// (SIGINT, SIGTERM, SIGHUP) ends the wait at once; one that arrived before is seen first. A
// stop (SIGTSTP) stops the process at once, as its default action would: a caller that waits
// holds nothing of the terminal. The time stopped counts towards the deadline.
enum class Waited { Ready, TimedOut, BrokenOff };
Waited waitUntil(std::chrono::steady_clock::time_point deadline, std::chrono::milliseconds every,
                 const std::function<bool()>& ready);

// Holds SIGINT, SIGTERM and SIGHUP back for the rest of the scope, for work that must be done
// whole once begun: one that arrives meanwhile is delivered, and recorded, at its end.
class BreaksHeld {
public:
    BreaksHeld();
    ~BreaksHeld();
    BreaksHeld(const BreaksHeld&) = delete;
    BreaksHeld& operator=(const BreaksHeld&) = delete;

private:
    sigset_t before_;
};

// Holds SIGTSTP back for the rest of the scope: a stop that arrives meanwhile is delivered,
// and recorded, at its end. A night holds it while it holds the run lock (milliseconds), so
// that a night stopped by Ctrl+Z never holds the doors off.
class StopsHeld {
public:
    StopsHeld();
    ~StopsHeld();
    StopsHeld(const StopsHeld&) = delete;
    StopsHeld& operator=(const StopsHeld&) = delete;

private:
    sigset_t before_;
};

// The signal mask the program was started with (as install() found it).
const sigset_t& maskAtStart();

// Stops the process as SIGTSTP does by default, and returns once it has been continued.
// Nothing happens when SIGTSTP was ignored at start. wholeGroup: the process group stops with
// it, as it does when the terminal's suspend key sends SIGTSTP, so that a script that started
// the program stops too and its shell gets the terminal back; for a stop the console asks for
// itself when Ctrl+Z is typed in raw mode, where the terminal sends no signal.
void stopHere(bool wholeGroup = false);
// Whether a stop can happen: not when SIGTSTP was ignored at start.
bool canStop();

// The signal handling of a companion run, kept in one place as system(3) keeps it. While
// `run` starts the companion and waits for it, SIGINT and SIGQUIT are ignored here (a Ctrl+C
// ends the companion, not the sysop's session), SIGTSTP is at its default, so that a Ctrl+Z
// stops this program together with the companion, and SIGCHLD is at its default whatever
// this program inherited: with SIGCHLD ignored the kernel would reap the companion itself and
// its end could not be learnt. `run` is given the signals the companion is to start with at
// their default dispositions: those this program handles or ignores itself, and SIGQUIT,
// except those that were ignored when it started (a SIGCHLD ignored at start reaches the
// companion at its default: a start can set a default, not an "ignore"). The handling before
// comes back afterwards, also when `run` throws.
Errno duringCompanionRun(const std::function<Errno(const sigset_t& childDefaults)>& run);

} // namespace zk::host::signals
