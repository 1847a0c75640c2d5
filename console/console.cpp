#include "console/console.h"

#include "console/keys.h"
#include "host/io.h"
#include "host/signals.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <poll.h>
#include <unistd.h>

namespace zk::console {

namespace {

// PC text colour to SGR foreground.
constexpr int kSgr[16] = {30, 34, 32, 36, 31, 35, 33, 37, 90, 94, 92, 96, 91, 95, 93, 97};

std::string cursorTo(int row, int column) {
    return "\x1b[" + std::to_string(row + 1) + ";" + std::to_string(column + 1) + "H";
}

} // namespace

Console::Console(ConsoleOptions options)
    : screen_(options.textLines), keyboard_(options.inFd), inFd_(options.inFd),
      outFd_(options.outFd), outputIsTerminal_(::isatty(options.outFd) == 1),
      utf8_(localeIsUtf8()) {
    host::signals::install();
    installCrashRescue();
    if (outputIsTerminal_) rescueScreen(outFd_);
}

Console::~Console() {
    restore();
}

Interrupted Interrupted::bySignal(int sig) {
    return Interrupted{sig == SIGINT ? Cause::BreakKey : Cause::Signal, sig};
}

void Console::checkBreak() {
    actOnStopAndContinue();
    if (ending_) return;
    if (const int sig = host::signals::pending()) throw Interrupted::bySignal(sig);
}

void Console::actOnStopAndContinue() {
    if (host::signals::takeStopRequest()) stopForTheShell();
    if (host::signals::takeContinued()) {
        // Continued after a stop that was not ours to prepare (SIGSTOP): the shell may have
        // changed the terminal meanwhile.
        if (keyboard_.isRaw()) {
            keyboard_.restore();
            keyboard_.enterRaw();
        }
        redraw();
    }
}

void Console::stopForTheShell() {
    const bool wasRaw = keyboard_.isRaw();
    leaveScreen(Leaving::ForAStop);
    flush();
    keyboard_.restore();
    host::signals::stopHere();
    (void)host::signals::takeContinued();
    if (wasRaw) keyboard_.enterRaw();
    redraw();
}

// The terminal's scrolling region is the model's text area (lines 1 to 24 or 25).
void Console::setScrollingRegion() {
    out_ += "\x1b[1;" + std::to_string(screen_.textLines()) + "r";
    regionSet_ = true;
}

void Console::redraw() {
    if (!outputIsTerminal_ || !cleared_) return;
    const int lines = screen_.textLines();
    setScrollingRegion();
    shownColour_ = -1;
    for (int r = 0; r < lines; ++r) {
        out_ += cursorTo(r, 0);
        int end = kColumns;
        while (end > 0 && screen_.at(r, end - 1).ch == ' ') --end;
        for (int c = 0; c < end; ++c) {
            const Cell& cell = screen_.at(r, c);
            if (shownColour_ != cell.colour) {
                out_ += "\x1b[" + std::to_string(kSgr[cell.colour]) + "m";
                shownColour_ = cell.colour;
            }
            appendFace(out_, cell.ch, utf8_);
        }
        out_ += "\x1b[K";
    }
    out_ += cursorTo(screen_.row(), screen_.column());
    flush();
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
    appendFace(out_, ch, utf8_);
    // A wrap is an explicit line end, so a wider terminal wraps where the model does.
    if (screen_.put(ch, static_cast<std::uint8_t>(colour_)) == Screen::Effect::Wrapped)
        out_ += lineEndBytes();
}

// CR LF on a terminal, whose output processing is off; LF in a transcript, as logs have it.
const char* Console::lineEndBytes() const {
    return outputIsTerminal_ ? "\r\n" : "\n";
}

void Console::emitLineEnd() {
    out_ += lineEndBytes();
    screen_.lineEnd();
}

void Console::clearScreen() {
    checkBreak();
    if (outputIsTerminal_) {
        // Scrolling region of the text area, then everything up to its last cell erased.
        setScrollingRegion();
        out_ += "\x1b[" + std::to_string(screen_.textLines()) + ";999H\x1b[1J\x1b[H";
    } else if (screen_.column() != 0) {
        out_ += "\n";
    }
    screen_.clear();
    cleared_ = true;
}

void Console::setColour(int colour) {
    checkBreak();
    colour_ = colour & 15;
}

void Console::writeText(std::string_view text) {
    checkBreak();
    for (char c : text) emit(static_cast<unsigned char>(c));
}

void Console::writeLine(std::string_view text) {
    writeText(text);
    emitLineEnd();
}

void Console::flush() {
    drain(!ending_);
}

void Console::finish() {
    leaveScreen(Leaving::ForGood);
    flush();
}

// Before Ending, a break signal stops a write at once and is thrown. While ending, a write
// that cannot go on at once is given up once a signal has arrived, so that the way out never
// hangs on an output nobody reads.
void Console::drain(bool mayThrow) {
    if (out_.empty()) return;
    if (outputBroken_) {
        out_.clear();
        return;
    }
    const int err = host::writeAll(outFd_, out_, [this, mayThrow] {
        if (host::signals::pending() == 0) return false;
        return mayThrow || !host::canWriteNow(outFd_);
    });
    out_.clear();
    if (err == 0) return;
    if (err == EINTR) {
        if (mayThrow) throw Interrupted::bySignal(host::signals::pending());
        return;
    }
    outputBroken_ = true;
    outputError_ = err;
    if (mayThrow) throw OutputFailed{err};
}

int Console::readByte() {
    if (pushedBack_ != kNothingPushed) {
        const int b = pushedBack_;
        pushedBack_ = kNothingPushed;
        return b;
    }
    for (;;) {
        checkBreak();
        if (ending_ && host::signals::pending()) return -1;
        flush();
        pollfd fds[2] = {{inFd_, POLLIN, 0}, {host::signals::wakeFd(), POLLIN, 0}};
        const nfds_t count = fds[1].fd >= 0 ? 2 : 1;
        if (::poll(fds, count, -1) < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (count == 2 && fds[1].revents != 0) host::signals::drainWake();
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
    checkBreak();
    keyboard_.enterRaw();
    // On a terminal every stored key is echoed as it comes; a transcript shows the line
    // as it stands when it is ended, which is what the screen shows then.
    const bool echoNow = outputIsTerminal_;
    // A UTF-8 terminal sends a character as several bytes; piped keys stay bytes.
    const bool decode = utf8_ && keyboard_.isTerminal();
    Utf8Reader typed;
    std::string line;
    auto endWith = [&](Interrupted::Cause cause) {
        if (!echoNow) writeText(line);
        throw Interrupted{cause, 0};
    };
    for (;;) {
        int b = readByte();
        if (b < 0) endWith(Interrupted::Cause::EndOfInput);
        if (skipLineFeed_) {
            skipLineFeed_ = false;
            if (b == keys::kLineFeed) continue;
        }
        if (decode && b >= 0x80) {
            const auto character = typed.feed(static_cast<unsigned char>(b));
            if (!character) continue;
            const auto stored = cp437ByteOf(*character);
            if (!stored) continue; // a character code page 437 lacks is dropped
            b = *stored;
        } else {
            typed.reset();
        }
        if (b == keys::kReturn || b == keys::kLineFeed) {
            skipLineFeed_ = b == keys::kReturn;
            break;
        }
        if (b == keys::kBreak) endWith(Interrupted::Cause::BreakKey);
        if (b == keys::kEscape && keyboard_.isTerminal()) {
            // A cursor or function key sends a sequence; none of it is a typed character.
            skipEscapeSequence();
            continue;
        }
        if (b == keys::kBackspace || b == keys::kDelete) {
            if (!line.empty()) {
                line.pop_back();
                if (echoNow) eraseBack();
            }
            continue;
        }
        if (b < keys::kFirstPrintable || line.size() >= kMaxLine) continue;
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
    return line.empty() ? keys::kReturn : static_cast<unsigned char>(line.front());
}

void Console::pause(int milliseconds) {
    checkBreak();
    flush();
    using clock = std::chrono::steady_clock;
    const auto until = clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - clock::now()).count();
        if (left <= 0) break;
        pollfd wake{host::signals::wakeFd(), POLLIN, 0};
        if (::poll(&wake, wake.fd >= 0 ? 1 : 0, static_cast<int>(left)) > 0)
            host::signals::drainWake();
        checkBreak();
        if (ending_ && host::signals::pending()) return;
    }
}

void Console::waitForKey() {
    pause(250);
    keyboard_.enterRaw();
    keyboard_.discardPending();
    (void)readByte();
}

void Console::leaveScreen(Leaving how) {
    if (!outputIsTerminal_) {
        // A transcript always ends with a line end, so the next run starts on a line of its own.
        if (how == Leaving::ForGood && screen_.column() != 0) emitLineEnd();
        return;
    }
    // The model follows the cursor to its new line, unless a redraw will put it back.
    const bool modelFollows = how != Leaving::ForAStop || !cleared_;
    if (shownColour_ != -1) out_ += "\x1b[0m";
    shownColour_ = -1;
    if (regionSet_) {
        // Resetting the scrolling region homes the cursor: put it back below the last text.
        out_ += "\x1b[r";
        int line = screen_.row() + 1;
        if (screen_.column() != 0) ++line;
        if (line > kLines)
            out_ += "\x1b[" + std::to_string(kLines) + ";1H\r\n";
        else
            out_ += "\x1b[" + std::to_string(line) + ";1H";
        regionSet_ = false;
        if (modelFollows && screen_.column() != 0) screen_.lineEnd();
    } else if (screen_.column() != 0) {
        out_ += "\r\n";
        if (modelFollows) screen_.lineEnd();
    }
}

void Console::suspend() {
    leaveScreen(Leaving::ForAWhile);
    flush();
    keyboard_.restore();
    rescueScreen(-1); // the companion program's screen is its own
}

void Console::resume() {
    if (outputIsTerminal_) rescueScreen(outFd_);
    keyboard_.enterRaw();
    (void)host::signals::takeContinued(); // the caller draws its screen afresh
}

void Console::beginExit() {
    ending_ = true;
}

int Console::restore() {
    if (restored_) return outputError_;
    restored_ = true;
    ending_ = true;
    leaveScreen(Leaving::ForGood);
    drain(false);
    keyboard_.restore();
    rescueScreen(-1);
    return outputError_;
}

} // namespace zk::console
