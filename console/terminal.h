// The keyboard side of the host terminal: raw mode for the console's own reads.
#pragma once

#include <termios.h>

namespace zk::console {

// Raw mode: no echo, no line editing, no signals from keys (Ctrl+C arrives as byte 3), 8-bit
// input, no output processing. The mode found is put back by restore().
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

} // namespace zk::console
