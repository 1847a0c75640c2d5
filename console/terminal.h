// The keyboard side of the host terminal: raw mode, and the break signals turned into
// something a blocking read can notice.
#pragma once

#include <termios.h>

namespace zk::console {

// Raw mode for the console's own reads: no echo, no line editing, no signals from keys
// (Ctrl+C arrives as byte 3), 8-bit input. The mode found is put back by restore().
class TerminalMode {
public:
    explicit TerminalMode(int fd);
    ~TerminalMode();
    TerminalMode(const TerminalMode&) = delete;
    TerminalMode& operator=(const TerminalMode&) = delete;

    bool isTerminal() const { return isTerminal_; }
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

// SIGINT, SIGTERM and SIGHUP: the handler records the signal and wakes any wait of the
// console through a pipe, so a signal is never lost between a check and a blocking read.
// SIGPIPE is ignored, so that a closed output is reported as a failed write.
namespace signals {
void install();
// The signal that arrived, or 0.
int pending();
// A descriptor that becomes readable once a signal has arrived.
int wakeFd();
} // namespace signals

} // namespace zk::console
