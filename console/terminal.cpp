#include "console/terminal.h"

#include <unistd.h>

namespace zk::console {

TerminalMode::TerminalMode(int fd) : fd_(fd), isTerminal_(::isatty(fd) == 1) {
    if (isTerminal_ && ::tcgetattr(fd_, &saved_) != 0) isTerminal_ = false;
}

TerminalMode::~TerminalMode() {
    restore();
}

// The switches take effect at once (TCSANOW): keys typed ahead stay to be read, and a way out
// never waits behind output that a stalled terminal does not take.
void TerminalMode::enterRaw() {
    if (!isTerminal_ || raw_) return;
    termios raw = saved_;
    raw.c_iflag &= ~static_cast<tcflag_t>(BRKINT | ICRNL | INPCK | ISTRIP | IXON);
    raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    raw.c_cflag |= CS8;
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | IEXTEN | ISIG);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (::tcsetattr(fd_, TCSANOW, &raw) == 0) raw_ = true;
}

void TerminalMode::restore() {
    if (!raw_) return;
    ::tcsetattr(fd_, TCSANOW, &saved_);
    raw_ = false;
}

void TerminalMode::discardPending() {
    if (isTerminal_) ::tcflush(fd_, TCIFLUSH);
}

} // namespace zk::console
