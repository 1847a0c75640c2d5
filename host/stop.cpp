#include "host/stop.h"

#include "host/signals.h"

#include <csignal>

namespace zk::host {

Stop Stop::bySignal(int sig) {
    return Stop{sig == SIGINT ? Cause::BreakKey : Cause::Signal, sig};
}

void stopIfBreakPending() {
    if (const int sig = signals::pending()) throw Stop::bySignal(sig);
}

} // namespace zk::host
