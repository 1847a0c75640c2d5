#include "host/signals.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <span>
#include <unistd.h>

namespace zk::host::signals {

namespace {

constexpr int kEnding[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kRecorded[] = {SIGINT, SIGTERM, SIGHUP, SIGTSTP, SIGCONT};
// Recorded too, but a call blocked when it arrives goes on: a new terminal size only asks for
// a redraw at the next wait, which the wake pipe ends.
constexpr int kRecordedRestarting[] = {SIGWINCH};
constexpr int kIgnored[] = {SIGPIPE, SIGXFSZ};
// Left as found, but ignored while a companion runs: the companion starts with it at its
// default unless it was ignored at start.
constexpr int kLeftAlone[] = {SIGQUIT};

volatile sig_atomic_t g_pending = 0;
volatile sig_atomic_t g_arrivals[3] = {0, 0, 0};
volatile sig_atomic_t g_stopRequest = 0;
volatile sig_atomic_t g_continued = 0;
volatile sig_atomic_t g_resized = 0;
int g_wake[2] = {-1, -1};
bool g_installed = false;
sigset_t g_ignoredAtStart;
sigset_t g_maskAtStart;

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
    } else if (sig == SIGWINCH) {
        g_resized = 1;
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

// Whether sig was ignored at start (nohup, a background job); records it when it was. The
// disposition is only asked for, never changed, so that an ignored signal is never caught.
bool ignoredAtStart(int sig) {
    struct sigaction old {};
    if (::sigaction(sig, nullptr, &old) != 0 || old.sa_handler != SIG_IGN) return false;
    sigaddset(&g_ignoredAtStart, sig);
    return true;
}

// Sets sig's disposition, unless it was ignored at start.
void take(int sig, void (*handler)(int), int flags = 0) {
    if (ignoredAtStart(sig)) return;
    struct sigaction ours = action(handler);
    ours.sa_flags = flags;
    ::sigaction(sig, &ours, nullptr);
}

// Sets sig's disposition for the rest of the scope; the one before comes back at its end.
class Held {
public:
    Held(int sig, void (*handler)(int)) : sig_(sig) {
        const struct sigaction sa = action(handler);
        ::sigaction(sig_, &sa, &saved_);
    }
    ~Held() { ::sigaction(sig_, &saved_, nullptr); }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

private:
    int sig_;
    struct sigaction saved_ {};
};

} // namespace

void install() {
    if (g_installed) return;
    g_installed = true;
    sigemptyset(&g_ignoredAtStart);
    ::sigprocmask(SIG_SETMASK, nullptr, &g_maskAtStart);
    if (::pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) != 0) g_wake[0] = g_wake[1] = -1;
    for (int sig : kRecorded) take(sig, onSignal);
    for (int sig : kIgnored) take(sig, SIG_IGN);
    for (int sig : kLeftAlone) (void)ignoredAtStart(sig);
    for (int sig : kRecordedRestarting) take(sig, onSignal, SA_RESTART);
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

bool takeResized() {
    const bool resized = g_resized != 0;
    g_resized = 0;
    return resized;
}

bool takeContinued() {
    const bool continued = g_continued != 0;
    g_continued = 0;
    return continued;
}

void forgetForTests() {
    g_pending = 0;
    for (auto& count : g_arrivals) count = 0;
    g_stopRequest = 0;
    g_continued = 0;
    g_resized = 0;
    drainWake();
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

Waited waitUntil(std::chrono::steady_clock::time_point deadline, std::chrono::milliseconds every,
                 const std::function<bool()>& ready) {
    using Clock = std::chrono::steady_clock;
    for (;;) {
        if (pending() != 0) return Waited::BrokenOff;
        if (takeStopRequest()) {
            stopHere();
            (void)takeContinued();
        }
        if (ready()) return Waited::Ready;
        const auto now = Clock::now();
        if (now >= deadline) return Waited::TimedOut;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
        pollfd wake{wakeFd(), POLLIN, 0};
        // Without a wake pipe the signal still cuts the poll short (EINTR).
        (void)::poll(&wake, wake.fd >= 0 ? 1 : 0, static_cast<int>(std::min(left, every).count()));
        drainWake();
    }
}

BreaksHeld::BreaksHeld() {
    sigset_t breaks;
    sigemptyset(&breaks);
    for (int sig : kEnding) sigaddset(&breaks, sig);
    ::sigprocmask(SIG_BLOCK, &breaks, &before_);
}

BreaksHeld::~BreaksHeld() {
    ::sigprocmask(SIG_SETMASK, &before_, nullptr);
}

StopsHeld::StopsHeld() {
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTSTP);
    ::sigprocmask(SIG_BLOCK, &stop, &before_);
}

StopsHeld::~StopsHeld() {
    ::sigprocmask(SIG_SETMASK, &before_, nullptr);
}

const sigset_t& maskAtStart() {
    return g_maskAtStart;
}

bool canStop() {
    return sigismember(&g_ignoredAtStart, SIGTSTP) != 1;
}

void stopHere(bool wholeGroup) {
    if (!canStop()) return;
    struct sigaction dfl = action(SIG_DFL);
    struct sigaction ours {};
    ::sigaction(SIGTSTP, &dfl, &ours);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, SIGTSTP);
    sigset_t before;
    ::sigprocmask(SIG_UNBLOCK, &only, &before);
    // Stops here (the signal to this process is delivered before the call returns), and
    // returns once continued.
    if (!wholeGroup || ::kill(0, SIGTSTP) != 0) ::raise(SIGTSTP);
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
    ::sigaction(SIGTSTP, &ours, nullptr);
}

Errno duringCompanionRun(const std::function<Errno(const sigset_t& childDefaults)>& run) {
    sigset_t defaults;
    sigemptyset(&defaults);
    for (const auto& list :
         {std::span<const int>(kRecorded), std::span<const int>(kRecordedRestarting),
          std::span<const int>(kIgnored), std::span<const int>(kLeftAlone)})
        for (int sig : list)
            if (sigismember(&g_ignoredAtStart, sig) != 1) sigaddset(&defaults, sig);
    const Held interrupt(SIGINT, SIG_IGN);
    const Held quit(SIGQUIT, SIG_IGN);
    const Held child(SIGCHLD, SIG_DFL);
    std::optional<Held> stop;
    if (sigismember(&g_ignoredAtStart, SIGTSTP) != 1) stop.emplace(SIGTSTP, SIG_DFL);
    return run(defaults);
}

} // namespace zk::host::signals
