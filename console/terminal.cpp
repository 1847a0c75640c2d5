#include "console/terminal.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <initializer_list>
#include <unistd.h>

namespace zk::console {

TerminalMode::TerminalMode(int fd) : fd_(fd), isTerminal_(::isatty(fd) == 1) {
    if (isTerminal_ && ::tcgetattr(fd_, &saved_) != 0) isTerminal_ = false;
}

TerminalMode::~TerminalMode() {
    restore();
}

void TerminalMode::enterRaw() {
    if (!isTerminal_ || raw_) return;
    termios raw = saved_;
    raw.c_iflag &= ~static_cast<tcflag_t>(BRKINT | ICRNL | INPCK | ISTRIP | IXON);
    raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    raw.c_cflag |= CS8;
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | IEXTEN | ISIG);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    // TCSADRAIN keeps keys typed ahead: they are read as soon as the menu asks.
    if (::tcsetattr(fd_, TCSADRAIN, &raw) == 0) raw_ = true;
}

void TerminalMode::restore() {
    if (!raw_) return;
    ::tcsetattr(fd_, TCSADRAIN, &saved_);
    raw_ = false;
}

void TerminalMode::discardPending() {
    if (isTerminal_) ::tcflush(fd_, TCIFLUSH);
}

namespace signals {

namespace {

volatile sig_atomic_t g_pending = 0;
int g_wake[2] = {-1, -1};

void onSignal(int sig) {
    const int saved = errno;
    if (g_pending == 0) g_pending = sig;
    const char byte = 1;
    if (g_wake[1] >= 0) (void)!::write(g_wake[1], &byte, 1);
    errno = saved;
}

} // namespace

void install() {
    if (g_wake[0] < 0 && ::pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) != 0) g_wake[0] = g_wake[1] = -1;
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0; // no SA_RESTART: a blocked read returns and the console looks again
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(sig, &sa, nullptr);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, nullptr);
}

int pending() {
    return g_pending;
}

int wakeFd() {
    return g_wake[0];
}

} // namespace signals

} // namespace zk::console
