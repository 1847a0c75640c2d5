// The signals both programs handle. A handler only records what arrived and wakes any wait
// through a pipe; the console acts on it at its next operation, so a signal is never lost
// between a check and a blocking read.
#pragma once

#include <csignal>

namespace zk::host::signals {

// SIGINT, SIGTERM and SIGHUP are recorded (the first of them ends the program); SIGTSTP and
// SIGCONT are recorded for the console, which gives the terminal back before it stops and
// takes it again when continued; SIGPIPE and SIGXFSZ are ignored, so a closed output and a
// file-size limit are failed writes instead of a silent death. A signal whose disposition was
// "ignore" when the program started (nohup, a background job) stays ignored. Blocking calls
// are not restarted after a handler: they return EINTR and the caller looks again.
// Safe to call more than once.
void install();

// The first of SIGINT, SIGTERM and SIGHUP that arrived, or 0.
int pending();
// How many times sig (SIGINT, SIGTERM or SIGHUP) has arrived.
unsigned arrivals(int sig);
// Whether a SIGTSTP, or a SIGCONT, arrived since the last call.
bool takeStopRequest();
bool takeContinued();

// A descriptor that becomes readable when a signal arrives; drainWake() empties it.
int wakeFd();
void drainWake();

// Stops the process as SIGTSTP does by default, and returns once it has been continued.
// Nothing happens when SIGTSTP was ignored at start.
void stopHere();

// The signals a started program gets at their default disposition: those this program
// handles or ignores itself, except those that were ignored when it started.
sigset_t childDefaults();

// While a companion program runs: SIGINT and SIGQUIT are ignored here (a Ctrl+C ends the
// companion, not the sysop's session), and SIGTSTP is at its default, so that a Ctrl+Z stops
// this program together with the companion. The handling before comes back afterwards.
class WhileCompanionRuns {
public:
    WhileCompanionRuns();
    ~WhileCompanionRuns();
    WhileCompanionRuns(const WhileCompanionRuns&) = delete;
    WhileCompanionRuns& operator=(const WhileCompanionRuns&) = delete;

private:
    struct sigaction savedInt_ {};
    struct sigaction savedQuit_ {};
    struct sigaction savedStop_ {};
};

} // namespace zk::host::signals
