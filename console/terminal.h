// The keyboard side of the host terminal: raw mode for the console's own reads.
#pragma once

#include <termios.h>

namespace zk::console {

// Raw mode: no echo, no line editing, no signals from keys (Ctrl+C arrives as byte 3), 8-bit
// input. The output flags are never changed. The mode found is put back by restore().
class TerminalMode {
public:
    explicit TerminalMode(int fd);
    ~TerminalMode();
    TerminalMode(const TerminalMode&) = delete;
    TerminalMode& operator=(const TerminalMode&) = delete;

    bool isTerminal() const { return isTerminal_; }
    bool isRaw() const { return raw_; }
    void enterRaw();
    void restore();
    // Drops every key that has been typed but not read yet.
    void discardPending();

private:
    int fd_;
    bool isTerminal_;
    bool raw_ = false;
    termios saved_{};
};

// The size a terminal says it has, asked of its descriptor (TIOCGWINSZ). One that cannot say
// (not a terminal, a failed call) or says 0 (a pty made by a script) counts as the screen's own
// 80 x 25.
struct TerminalSize {
    int columns;
    int lines;
};
TerminalSize terminalSize(int fd);

// A crash must not leave the sysop's terminal raw. Once installed, SIGSEGV, SIGABRT and
// std::terminate (an exception nothing caught, a throw out of a destructor) first give the
// terminal back, with async-signal-safe calls only: the keyboard's mode as found, and on a
// screen the colour and scrolling region reset and the cursor on a line below. Then the
// program ends as it would have (the default action, a core dump where enabled). Safe to
// call more than once.
void installCrashRescue();
// The screen a crash resets: outFd while the console draws on a terminal, -1 while it does
// not (a transcript, a companion program's turn, after the end).
void rescueScreen(int outFd);
// The terminal that reset is for: 24 lines or more (the last line it goes to), and whether its
// output processing adds the CR to a line end.
void rescueScreenShape(int lines, bool lfAlone);

} // namespace zk::console
