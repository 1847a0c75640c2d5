// The stop of the whole program: the break key (byte 3 at the keyboard, or SIGINT), SIGTERM or
// SIGHUP, or the end of input. It is thrown where the program learns of it (the I/O layer
// between two pieces of work and after an interrupted call, the console at its next
// operation), and caught at the program's one exit boundary, which ends the program as the
// break key ends it. Nothing else catches it, but to put back what it must before it goes on.
#pragma once

namespace zk::host {

struct Stop {
    enum class Cause { BreakKey, EndOfInput, Signal };
    Cause cause;
    int signal = 0; // the signal's number, when one ended the program

    // SIGINT is the break key's signal; SIGTERM and SIGHUP are signals of their own.
    static Stop bySignal(int sig);
};

// Throws Stop when a break signal (SIGINT, SIGTERM, SIGHUP) has arrived.
void stopIfBreakPending();

} // namespace zk::host
