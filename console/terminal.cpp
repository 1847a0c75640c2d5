#include "console/terminal.h"

#include "console/drawing.h"
#include "host/io.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <initializer_list>
#include <sys/ioctl.h>
#include <unistd.h>

namespace zk::console {

namespace {

// What a crash gives back, readable in a signal handler: the raw keyboard's descriptor and
// its mode as found (set before the descriptor), and the screen's descriptor.
termios g_foundMode{};
volatile sig_atomic_t g_rawFd = -1;
volatile sig_atomic_t g_screenFd = -1;
std::terminate_handler g_previousTerminate = nullptr;

// The screen's resets, made before any crash (a handler may not allocate): for a terminal of 24
// lines or of 25, with a line end of CR LF or of LF alone; g_shape picks one.
char g_screenReset[4][32] = {};
std::size_t g_screenResetSize[4] = {};
volatile sig_atomic_t g_shape = 0;

void giveTerminalBack() {
    const int keyboard = g_rawFd;
    g_rawFd = -1;
    if (keyboard >= 0) (void)::tcsetattr(keyboard, TCSANOW, &g_foundMode);
    const int screen = g_screenFd;
    g_screenFd = -1;
    const auto shape = static_cast<std::size_t>(g_shape);
    // Through the table of calls: a call through a pointer is as safe in a signal handler as
    // the call itself, and allocates nothing.
    if (screen >= 0)
        (void)!host::systemCalls().write(screen, g_screenReset[shape], g_screenResetSize[shape]);
}

// SA_RESETHAND has put the default action back; the signal raised again is delivered with
// it as soon as the handler returns (a fault also recurs at its instruction).
void onCrash(int sig) {
    giveTerminalBack();
    (void)::raise(sig);
}

[[noreturn]] void onTerminate() {
    giveTerminalBack();
    if (g_previousTerminate != nullptr) g_previousTerminate(); // says what was thrown
    std::abort();
}

} // namespace

TerminalSize terminalSize(int fd) {
    winsize size{};
    if (::ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0 || size.ws_row == 0)
        return {kColumns, kLines};
    return {size.ws_col, size.ws_row};
}

void installCrashRescue() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    for (std::size_t shape = 0; shape < 4; ++shape) {
        const std::string reset = sequence::crashReset(shape & 1 ? kLines - 1 : kLines, shape >= 2);
        g_screenResetSize[shape] = std::min(reset.size(), sizeof g_screenReset[shape]);
        std::copy_n(reset.begin(), g_screenResetSize[shape], g_screenReset[shape]);
    }
    // A stack overflow is a SIGSEGV too: its handler runs on a stack of its own.
    static char altStack[64 * 1024];
    stack_t stack{};
    stack.ss_sp = altStack;
    stack.ss_size = sizeof altStack;
    (void)::sigaltstack(&stack, nullptr);
    struct sigaction crash {};
    crash.sa_handler = onCrash;
    sigemptyset(&crash.sa_mask);
    crash.sa_flags = static_cast<int>(SA_RESETHAND | SA_ONSTACK);
    for (int sig : {SIGSEGV, SIGABRT, SIGBUS, SIGILL, SIGFPE})
        (void)::sigaction(sig, &crash, nullptr);
    g_previousTerminate = std::set_terminate(onTerminate);
}

void rescueScreen(int outFd) {
    g_screenFd = outFd;
}

void rescueScreenShape(int lines, bool lfAlone) {
    g_shape = (lines == kLines - 1 ? 1 : 0) + (lfAlone ? 2 : 0);
}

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
    // The output flags stay as found: changing them would stop a run in the background
    // (SIGTTOU), and the console writes its line ends for them.
    raw.c_cflag |= CS8;
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | IEXTEN | ISIG);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    g_foundMode = saved_;
    if (::tcsetattr(fd_, TCSANOW, &raw) == 0) {
        raw_ = true;
        g_rawFd = fd_;
    }
}

void TerminalMode::restore() {
    if (!raw_) return;
    g_rawFd = -1;
    ::tcsetattr(fd_, TCSANOW, &saved_);
    raw_ = false;
}

void TerminalMode::discardPending() {
    if (isTerminal_) ::tcflush(fd_, TCIFLUSH);
}

} // namespace zk::console
