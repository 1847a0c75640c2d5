#include "console/console.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <poll.h>
#include <unistd.h>

namespace zk::console {

namespace {

// PC text colour to SGR foreground.
constexpr int kSgr[16] = {30, 34, 32, 36, 31, 35, 33, 37, 90, 94, 92, 96, 91, 95, 93, 97};

constexpr int kBreakByte = 3;
constexpr int kEscape = 27;

} // namespace

Console::Console(ConsoleOptions options)
    : screen_(options.textLines), keyboard_(options.inFd), inFd_(options.inFd),
      outFd_(options.outFd), outputIsTerminal_(::isatty(options.outFd) == 1) {
    signals::install();
}

Console::~Console() {
    restore();
}

void Console::checkSignal() {
    if (signalReported_) return;
    if (const int sig = signals::pending()) {
        signalReported_ = true;
        throw Interrupted{sig == SIGINT ? Interrupted::Cause::BreakKey : Interrupted::Cause::Signal,
                          sig};
    }
}

void Console::emitColour() {
    if (!outputIsTerminal_ || shownColour_ == colour_) return;
    out_ += "\x1b[";
    out_ += std::to_string(kSgr[colour_]);
    out_ += 'm';
    shownColour_ = colour_;
}

void Console::emit(unsigned char ch) {
    emitColour();
    out_ += static_cast<char>(ch);
    if (screen_.put(ch, static_cast<std::uint8_t>(colour_)) == Screen::Effect::Wrapped)
        out_ += "\r\n"; // an explicit line end, so a wider terminal wraps where the model does
}

void Console::emitLineEnd() {
    out_ += "\r\n";
    screen_.lineEnd();
}

void Console::clearScreen() {
    checkSignal();
    if (outputIsTerminal_) {
        const std::string last = std::to_string(screen_.textLines());
        // Scrolling region of the text area, then everything up to its last cell erased.
        out_ += "\x1b[1;" + last + "r\x1b[" + last + ";999H\x1b[1J\x1b[H";
        regionSet_ = true;
    } else if (screen_.column() != 0) {
        out_ += "\r\n";
    }
    screen_.clear();
}

void Console::setColour(int colour) {
    checkSignal();
    colour_ = colour & 15;
}

void Console::writeText(std::string_view text) {
    checkSignal();
    for (char c : text) emit(static_cast<unsigned char>(c));
}

void Console::writeLine(std::string_view text) {
    writeText(text);
    emitLineEnd();
}

void Console::flush() {
    std::string_view pending(out_);
    while (!pending.empty() && !outputBroken_) {
        const ssize_t n = ::write(outFd_, pending.data(), pending.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int err = n < 0 ? errno : EIO;
            outputBroken_ = true;
            out_.clear();
            throw OutputFailed{err};
        }
        pending.remove_prefix(static_cast<std::size_t>(n));
    }
    out_.clear();
}

int Console::readByte() {
    if (pushedBack_ != kNothingPushed) {
        const int b = pushedBack_;
        pushedBack_ = kNothingPushed;
        return b;
    }
    for (;;) {
        checkSignal();
        flush();
        pollfd fds[2] = {{inFd_, POLLIN, 0}, {signals::wakeFd(), POLLIN, 0}};
        const nfds_t count = fds[1].fd >= 0 ? 2 : 1;
        if (::poll(fds, count, -1) < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        checkSignal();
        if (fds[0].revents == 0) continue;
        unsigned char byte = 0;
        const ssize_t n = ::read(inFd_, &byte, 1);
        if (n == 1) return byte;
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        return -1; // end of input, or the keyboard is gone
    }
}

void Console::skipEscapeSequence() {
    const int introducer = readByte();
    if (introducer == '[') {
        int b;
        do b = readByte();
        while (b >= 0x20 && b <= 0x3F); // parameters and intermediates, up to the final byte
    } else if (introducer == 'O') {
        (void)readByte();
    } else {
        pushedBack_ = introducer; // a lone Escape: the next key counts as typed
    }
}

void Console::eraseBack() {
    const bool lineAbove = screen_.column() == 0;
    if (!screen_.eraseBack()) return;
    if (lineAbove)
        out_ += "\x1b[A\x1b[80G \x1b[80G";
    else
        out_ += "\b \b";
}

std::string Console::readLine(std::size_t maxLen) {
    checkSignal();
    keyboard_.enterRaw();
    // On a terminal every stored key is echoed as it comes; a transcript shows the line
    // as it stands when it is ended, which is what the screen shows then.
    const bool echoNow = outputIsTerminal_;
    std::string line;
    auto endWith = [&](Interrupted::Cause cause) {
        if (!echoNow) writeText(line);
        throw Interrupted{cause, 0};
    };
    for (;;) {
        const int b = readByte();
        if (b < 0) endWith(Interrupted::Cause::EndOfInput);
        if (skipLineFeed_) {
            skipLineFeed_ = false;
            if (b == '\n') continue;
        }
        if (b == '\r' || b == '\n') {
            skipLineFeed_ = b == '\r';
            break;
        }
        if (b == kBreakByte) endWith(Interrupted::Cause::BreakKey);
        if (b == kEscape && keyboard_.isTerminal()) {
            // A cursor or function key sends a sequence; none of it is a typed character.
            skipEscapeSequence();
            continue;
        }
        if (b == 8 || b == 127) {
            if (!line.empty()) {
                line.pop_back();
                if (echoNow) eraseBack();
            }
            continue;
        }
        if (b < 32 || line.size() >= kMaxLine) continue;
        line.push_back(static_cast<char>(b));
        if (echoNow) emit(static_cast<unsigned char>(b));
    }
    if (!echoNow) writeText(line);
    emitLineEnd();
    if (line.size() > maxLen) line.resize(maxLen);
    return line;
}

unsigned char Console::readCommandChar() {
    const std::string line = readLine(kMaxLine);
    return line.empty() ? '\r' : static_cast<unsigned char>(line.front());
}

void Console::pause(int milliseconds) {
    checkSignal();
    flush();
    using clock = std::chrono::steady_clock;
    const auto until = clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - clock::now()).count();
        if (left <= 0) break;
        pollfd wake{signals::wakeFd(), POLLIN, 0};
        ::poll(&wake, wake.fd >= 0 ? 1 : 0, static_cast<int>(left));
        checkSignal();
    }
}

void Console::waitForKey() {
    pause(250);
    keyboard_.enterRaw();
    keyboard_.discardPending();
    (void)readByte();
}

void Console::leaveScreen() {
    if (!outputIsTerminal_) return;
    if (shownColour_ != -1) out_ += "\x1b[0m";
    shownColour_ = -1;
    if (regionSet_) {
        // Resetting the scrolling region homes the cursor: put it back below the last text.
        out_ += "\x1b[r";
        int line = screen_.row() + 1;
        if (screen_.column() != 0) {
            ++line;
            screen_.lineEnd();
        }
        if (line > kLines)
            out_ += "\x1b[" + std::to_string(kLines) + ";1H\r\n";
        else
            out_ += "\x1b[" + std::to_string(line) + ";1H";
        regionSet_ = false;
    } else if (screen_.column() != 0) {
        emitLineEnd();
    }
}

void Console::suspend() {
    leaveScreen();
    flush();
    keyboard_.restore();
}

void Console::resume() {
    keyboard_.enterRaw();
}

int Console::restore() {
    int err = 0;
    try {
        leaveScreen();
        flush();
    } catch (const OutputFailed& failed) {
        err = failed.err; // nothing more can be shown; the caller's exit status says it
    }
    keyboard_.restore();
    return err;
}

} // namespace zk::console
