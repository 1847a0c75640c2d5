#include "host/signals.h"

#include <cerrno>
#include <fcntl.h>
#include <initializer_list>
#include <unistd.h>

namespace zk::host::signals {

namespace {

constexpr int kEnding[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kRecorded[] = {SIGINT, SIGTERM, SIGHUP, SIGTSTP, SIGCONT};
constexpr int kIgnored[] = {SIGPIPE, SIGXFSZ};

volatile sig_atomic_t g_pending = 0;
volatile sig_atomic_t g_arrivals[3] = {0, 0, 0};
volatile sig_atomic_t g_stopRequest = 0;
volatile sig_atomic_t g_continued = 0;
int g_wake[2] = {-1, -1};
bool g_installed = false;
sigset_t g_ignoredAtStart;

int endingIndex(int sig) {
    for (int i = 0; i < 3; ++i)
        if (kEnding[i] == sig) return i;
    return -1;
}

void onSignal(int sig) {
    const int saved = errno;
    if (sig == SIGTSTP) {
        g_stopRequest = 1;
    } else if (sig == SIGCONT) {
        g_continued = 1;
    } else {
        if (g_pending == 0) g_pending = sig;
        const int i = endingIndex(sig);
        if (i >= 0) g_arrivals[i] = g_arrivals[i] + 1;
    }
    const char byte = 1;
    if (g_wake[1] >= 0) (void)!::write(g_wake[1], &byte, 1);
    errno = saved;
}

struct sigaction action(void (*handler)(int)) {
    struct sigaction sa {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0; // no SA_RESTART: a blocked call returns and its caller looks again
    return sa;
}

// Sets sig's disposition, unless it was ignored at start; records that it was.
void take(int sig, void (*handler)(int)) {
    const struct sigaction ours = action(handler);
    struct sigaction old {};
    ::sigaction(sig, &ours, &old);
    if (old.sa_handler == SIG_IGN) {
        sigaddset(&g_ignoredAtStart, sig);
        ::sigaction(sig, &old, nullptr);
    }
}

} // namespace

void install() {
    if (g_installed) return;
    g_installed = true;
    sigemptyset(&g_ignoredAtStart);
    if (::pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) != 0) g_wake[0] = g_wake[1] = -1;
    for (int sig : kRecorded) take(sig, onSignal);
    for (int sig : kIgnored) take(sig, SIG_IGN);
}

int pending() {
    return g_pending;
}

unsigned arrivals(int sig) {
    const int i = endingIndex(sig);
    return i < 0 ? 0u : static_cast<unsigned>(g_arrivals[i]);
}

bool takeStopRequest() {
    const bool requested = g_stopRequest != 0;
    g_stopRequest = 0;
    return requested;
}

bool takeContinued() {
    const bool continued = g_continued != 0;
    g_continued = 0;
    return continued;
}

int wakeFd() {
    return g_wake[0];
}

void drainWake() {
    char buf[64];
    if (g_wake[0] >= 0)
        while (::read(g_wake[0], buf, sizeof buf) > 0) {
        }
}

void stopHere() {
    if (sigismember(&g_ignoredAtStart, SIGTSTP) == 1) return;
    struct sigaction dfl = action(SIG_DFL);
    struct sigaction ours {};
    ::sigaction(SIGTSTP, &dfl, &ours);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, SIGTSTP);
    sigset_t before;
    ::sigprocmask(SIG_UNBLOCK, &only, &before);
    ::raise(SIGTSTP); // stops here; returns once continued
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
    ::sigaction(SIGTSTP, &ours, nullptr);
}

sigset_t childDefaults() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGTSTP, SIGCONT, SIGPIPE, SIGXFSZ})
        if (sigismember(&g_ignoredAtStart, sig) != 1) sigaddset(&set, sig);
    // SIGQUIT is only ever changed while a companion runs, so its disposition now is the one
    // found at start.
    struct sigaction quit {};
    if (::sigaction(SIGQUIT, nullptr, &quit) != 0 || quit.sa_handler != SIG_IGN)
        sigaddset(&set, SIGQUIT);
    return set;
}

WhileCompanionRuns::WhileCompanionRuns() {
    const struct sigaction ignore = action(SIG_IGN);
    ::sigaction(SIGINT, &ignore, &savedInt_);
    ::sigaction(SIGQUIT, &ignore, &savedQuit_);
    ::sigaction(SIGTSTP, nullptr, &savedStop_);
    if (savedStop_.sa_handler != SIG_IGN) {
        const struct sigaction dfl = action(SIG_DFL);
        ::sigaction(SIGTSTP, &dfl, nullptr);
    }
}

WhileCompanionRuns::~WhileCompanionRuns() {
    ::sigaction(SIGINT, &savedInt_, nullptr);
    ::sigaction(SIGQUIT, &savedQuit_, nullptr);
    ::sigaction(SIGTSTP, &savedStop_, nullptr);
}

} // namespace zk::host::signals
