#include "console/console.h"

#include "console/drawing.h"
#include "console/keys.h"
#include "host/dir.h"
#include "host/errors.h"
#include "host/io.h"
#include "host/locale.h"
#include "host/signals.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace zk::console {

Console::Console(ConsoleOptions options)
    : screen_(options.textLines), keyboard_(options.inFd), inFd_(options.inFd),
      outFd_(options.outFd), outputIsTerminal_(::isatty(options.outFd) == 1), utf8_(localeIsUtf8()),
      drawsScreens_(options.drawsScreens),
      sizeWatcher_(outputIsTerminal_ && drawsScreens_ ? std::move(options.sizeWatcher) : "") {
    host::signals::install();
    installCrashRescue();
    if (outputIsTerminal_) rescueScreen(outFd_);
    shown_.colour = 7; // the terminal's own colour, until a colour is set
    askLineEnd();
    askTerminalSize();
}

Console::~Console() {
    restore();
}

void Console::become(State next) {
    // Ending and Restored are for good; a broken output stays broken until the end.
    if (state_ == State::Restored) return;
    if (state_ == State::Ending && next != State::Restored) return;
    if (state_ == State::Broken && next != State::Ending && next != State::Restored) return;
    state_ = next;
}

bool Console::ending() const {
    return state_ == State::Ending || state_ == State::Restored;
}

void Console::checkBreak() {
    actOnStopAndContinue();
    if (ending()) return;
    if (const int sig = host::signals::pending()) throw host::Stop::bySignal(sig);
}

void Console::actOnStopAndContinue() {
    if (host::signals::takeStopRequest()) stopForTheShell();
    if (host::signals::takeContinued()) {
        // Continued after a stop that was not ours to prepare (SIGSTOP): the shell may have
        // changed the terminal meanwhile, and its size.
        if (keyboard_.isRaw()) {
            keyboard_.restore();
            keyboard_.enterRaw();
        }
        askLineEnd();
        askTerminalSize();
        drawAgain();
    }
    // A new size may have moved or wiped what the terminal showed.
    if (host::signals::takeResized()) {
        askTerminalSize();
        drawWholeNext();
    }
}

// byKey: Ctrl+Z typed in raw mode, which the terminal would have sent to the whole process
// group as SIGTSTP; a SIGTSTP has already reached whom it was sent to.
void Console::stopForTheShell(bool byKey) {
    const bool wasRaw = keyboard_.isRaw();
    const State before = state_;
    leaveScreen(Leaving::ForAStop);
    flush();
    keyboard_.restore();
    become(State::Suspended);
    host::signals::stopHere(byKey);
    (void)host::signals::takeContinued();
    if (wasRaw) keyboard_.enterRaw();
    become(before);
    // A SIGWINCH while stopped went to the shell's process group, not to this one; and the
    // shell may have changed the terminal's output processing.
    askLineEnd();
    askTerminalSize();
    drawAgain();
}

// Ctrl+Z is never a typed character: it stops the program as SIGTSTP does, and does nothing
// when SIGTSTP was ignored at start.
void Console::stopByKey() {
    if (host::signals::canStop()) stopForTheShell(true);
}

// The size decides the view of a terminal of 24 lines, and, for a console that watches it,
// whether the screen can be shown at all.
void Console::askTerminalSize() {
    if (!outputIsTerminal_) return;
    size_ = terminalSize(outFd_);
    rescueScreenShape(size_.lines, lfAlone_);
    if (sizeWatcher_.empty()) return;
    // At 24 lines the terminal shows 24 of the model's lines (viewTop).
    tooSmall_ = size_.columns < kColumns || size_.lines < kLines - 1;
}

void Console::askLineEnd() {
    lfAlone_ = outputIsTerminal_ && host::lineEndFor(outFd_).size() == 1;
    rescueScreenShape(size_.lines, lfAlone_);
}

int Console::viewTop() const {
    return size_.lines == kLines - 1 ? screen_.viewTop() : 0;
}

Screen Console::shownLines() const {
    if (size_.lines != kLines - 1 || screen_.textLines() != kLines) return screen_;
    return screen_.view(screen_.viewTop());
}

void Console::forgetColour() {
    shown_.colour = colourSet_ ? -1 : 7;
}

namespace {

// A text broken into lines of at most width cells, between words; a word longer than a line
// is broken where the line ends.
std::vector<std::string> brokenBetweenWords(std::string_view text, std::size_t width) {
    std::vector<std::string> lines(1);
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = std::min(text.find(' ', at), text.size());
        std::string_view word = text.substr(at, end - at);
        at = end + 1;
        while (!word.empty()) {
            std::string& line = lines.back();
            const std::size_t room = line.empty() ? width : line.size() + 1 + word.size();
            if (!line.empty() && room > width) {
                lines.emplace_back();
                continue;
            }
            if (line.empty() && word.size() > width) {
                line = word.substr(0, width);
                word.remove_prefix(width);
                lines.emplace_back();
                continue;
            }
            if (!line.empty()) line += ' ';
            line += word;
            word = {};
        }
    }
    if (lines.back().empty() && lines.size() > 1) lines.pop_back();
    return lines;
}

} // namespace

// The terminal cleared, and the one line that says what it lacks, broken between words where
// the terminal is narrower, with the cursor on the line below it; the terminal's scrolling
// region and colour are its own again.
void Console::showSizeLine() {
    if (colourSet_) sequence::resetAttributes(out_);
    sequence::resetScrollingRegion(out_);
    sequence::cursorTo(out_, 0, 0);
    sequence::eraseBelow(out_);
    const std::string line = "The terminal is " + std::to_string(size_.columns) + " x " +
                             std::to_string(size_.lines) + "; " + sizeWatcher_ + " needs " +
                             std::to_string(kColumns) + " x " + std::to_string(kLines - 1) +
                             ". Make it larger, or press Ctrl+C.";
    for (const std::string& part :
         brokenBetweenWords(line, static_cast<std::size_t>(std::max(size_.columns, 1)))) {
        out_ += part;
        // A part that fills the line leaves the cursor at the margin; the line end follows
        // it as on any terminal.
        sequence::lineEnd(out_);
    }
    regionSet_ = false;
    forgetColour();
    shown_.row = -1;
    shown_.atMargin = false;
    sizeLineShown_ = true;
}

// The terminal's scrolling region is the model's text area (lines 1 to 24 or 25).
void Console::setScrollingRegion() {
    sequence::scrollingRegion(out_, screen_.textLines());
    regionSet_ = true;
}

void Console::drawWholeNext() {
    if (!outputIsTerminal_ || !cleared_ || !drawsScreens_) return;
    drawing_ = true;
    wholeNext_ = true;
    sizeLineShown_ = false; // a terminal still too small gets its line again
}

// The model's lines are the screen; the terminal's content is not known.
void Console::drawAgain() {
    if (!outputIsTerminal_ || !cleared_) return;
    if (drawsScreens_) {
        drawWholeNext();
    } else {
        forgetColour();
        drawWhole(out_, shown_, screen_, utf8_);
        regionSet_ = true;
    }
    flush();
}

// While drawing, the terminal is brought to the model here, before every wait: everything
// drawn since the last wait goes out as one difference.
void Console::present() {
    if (!drawing_) return;
    if (tooSmall_) {
        if (!sizeLineShown_) showSizeLine();
        wholeNext_ = true; // the screen, once it can be shown
        return;
    }
    sizeLineShown_ = false;
    // A terminal of 24 lines shows a view of the model; a view that goes back to line 1 is
    // drawn whole, one that moves down is a scroll.
    const int top = viewTop();
    const Screen lines = shownLines();
    if (wholeNext_ || top < shownTop_) {
        forgetColour(); // whatever set the terminal's colour meanwhile is not known
        drawWhole(out_, shown_, lines, utf8_);
        regionSet_ = true;
        wholeNext_ = false;
    } else {
        // The terminal can scroll as the model did, unless the model was cleared since.
        const unsigned long scrolls =
            screen_.scrolls() - shownScrolls_ + static_cast<unsigned long>(top - shownTop_);
        const int scrolled =
            screen_.clears() == shownClears_ && scrolls < kLines ? static_cast<int>(scrolls) : 0;
        drawDifference(out_, shown_, lines, scrolled, utf8_);
    }
    shownTop_ = top;
    shownScrolls_ = screen_.scrolls();
    shownClears_ = screen_.clears();
}

void Console::emitColour() {
    if (!outputIsTerminal_ || shown_.colour == colour_) return;
    sequence::colour(out_, colour_);
    shown_.colour = colour_;
}

void Console::emit(unsigned char ch) {
    if (drawing_) {
        (void)screen_.put(ch, static_cast<std::uint8_t>(colour_));
        return;
    }
    emitColour();
    appendFace(out_, ch, utf8_);
    // A wrap is an explicit line end, so a wider terminal wraps where the model does.
    if (screen_.put(ch, static_cast<std::uint8_t>(colour_)) == Screen::Effect::Wrapped)
        appendLineEnd();
}

// CR LF on a terminal, whose output processing is off; LF in a transcript, as logs have it.
void Console::appendLineEnd() {
    if (outputIsTerminal_)
        sequence::lineEnd(out_);
    else
        out_ += '\n';
}

void Console::emitLineEnd() {
    if (!drawing_) appendLineEnd();
    screen_.lineEnd();
}

void Console::clearScreen() {
    checkBreak();
    if (outputIsTerminal_ && drawsScreens_) {
        // The screen is drawn at the next wait: whole the first time, and after the terminal
        // was left to something else; otherwise as its difference from what it shows.
        if (!drawing_) {
            drawing_ = true;
            wholeNext_ = true;
        }
    } else if (outputIsTerminal_) {
        // Scrolling region of the text area, then everything up to its last cell erased.
        setScrollingRegion();
        sequence::eraseTextArea(out_, screen_.textLines());
        sequence::cursorTo(out_, 0, 0);
    } else if (screen_.column() != 0 || lineStartUnknown_) {
        appendLineEnd();
    }
    lineStartUnknown_ = false;
    screen_.clear();
    cleared_ = true;
}

void Console::setColour(int colour) {
    checkBreak();
    colour_ = colour & 15;
    if (!colourSet_) {
        // The first colour set is sent, whatever it is; before it the terminal's own colour.
        colourSet_ = true;
        shown_.colour = -1;
    }
}

void Console::writeText(std::string_view text) {
    checkBreak();
    for (char c : text) emit(static_cast<unsigned char>(c));
}

void Console::writeLine(std::string_view text) {
    writeText(text);
    emitLineEnd();
}

void Console::writeHostLine(std::string_view text) {
    if (!utf8_) {
        writeLine(text);
        return;
    }
    // Under UTF-8 a host character is one cell: the code page's byte where it has one.
    std::string cells;
    Utf8Reader reader;
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        const auto character = reader.feed(byte);
        if (!character) continue;
        if (*character < 0x80) {
            cells += static_cast<char>(*character);
        } else {
            const auto stored = cp437ByteOf(*character);
            cells += stored ? static_cast<char>(*stored) : '?';
        }
    }
    writeLine(cells);
}

namespace {

// Whether two descriptors are the same terminal.
bool sameTerminal(int a, int b) {
    struct stat sa {
    }, sb{};
    return ::isatty(a) == 1 && ::isatty(b) == 1 && host::statusOf(a, sa).value == 0 &&
           host::statusOf(b, sb).value == 0 && sa.st_rdev == sb.st_rdev;
}

} // namespace

void Console::writeCauseLine(std::string_view line) {
    const std::string shown = host::shownLine(line);
    if (outputIsTerminal_) writeHostLine(shown);
    if (outputIsTerminal_ && sameTerminal(outFd_, 2)) return;
    std::string withEnd(shown);
    withEnd += host::lineEndFor(2);
    (void)host::writeWhole(
        2, withEnd, host::OnBreak::GoOn); // nothing is left to tell if even this cannot be written
}

void Console::flush() {
    present();
    drain(!ending());
}

void Console::finish() {
    leaveScreen(Leaving::ForGood);
    present();
    drain(!ending(), true);
}

// Before Ending, a break signal stops a write at once and is thrown. While ending, and for the
// last write (finish), a write that cannot go on at once is given up once a signal has
// arrived, so that the way out never hangs on an output nobody reads; one that can goes out
// whole, so that a transcript keeps its last line end and a line written after it starts a
// line of its own.
void Console::drain(bool mayThrow, bool lastWrite) {
    if (out_.empty()) return;
    if (outputError_ != 0) { // broken: later output is dropped
        out_.clear();
        return;
    }
    // Where the terminal's output processing adds the CR, a line end goes out as LF alone, so
    // that exactly CR LF reaches it (the console's only LF is that of a line end).
    if (lfAlone_) {
        std::string::size_type to = 0;
        for (std::string::size_type from = 0; from < out_.size(); ++from) {
            if (out_[from] == '\r' && from + 1 < out_.size() && out_[from + 1] == '\n') continue;
            out_[to++] = out_[from];
        }
        out_.resize(to);
    }
    // Before Ending a signal that has arrived keeps the write from starting at all, but for the
    // screen's last write, which only a blocked output gives up.
    const int err =
        mayThrow && !lastWrite && host::signals::pending() != 0
            ? EINTR
            : host::writeWhole(outFd_, out_, host::OnBreak::GiveUpWhenBlocked).cause.value;
    out_.clear();
    if (err == 0) return;
    wholeNext_ = drawing_; // what reached the terminal of this screen is not known
    if (err == EINTR) {
        if (mayThrow) throw host::Stop::bySignal(host::signals::pending());
        return;
    }
    outputError_ = err;
    become(State::Broken);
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
        if (ending() && host::signals::pending()) return -1;
        flush();
        pollfd fds[2] = {{inFd_, POLLIN, 0}, {host::signals::wakeFd(), POLLIN, 0}};
        const nfds_t count = fds[1].fd >= 0 ? 2 : 1;
        if (::poll(fds, count, -1) < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (count == 2 && fds[1].revents != 0) host::signals::drainWake();
        if (fds[0].revents == 0) continue;
        // Read under the one rule: a break signal gives the read up (EINTR), to be acted on
        // by checkBreak above.
        unsigned char byte = 0;
        const host::Transfer read = host::readOnce(inFd_, &byte, 1, host::OnBreak::GiveUp);
        if (read.done == 1) return byte;
        if (read.cause.value == EINTR || read.cause.value == EAGAIN) continue;
        return -1; // end of input, or the keyboard is gone
    }
}

namespace {

// A key that no sequence may swallow: a control byte (Enter, Backspace, Ctrl+C, another
// Escape) or the end of input.
bool endsASequence(int b) {
    return b < keys::kFirstPrintable || b == keys::kDelete;
}

} // namespace

void Console::skipEscapeSequence() {
    const auto inside = [](int c) { return c >= 0x20 && c <= 0x3F; }; // parameters, intermediates
    int b = readByte();
    if (b == '[') {
        b = readByte();
        if (b == '[') {
            b = readByte(); // the Linux console's F1 to F5: ESC [ [ A to E
        } else {
            while (inside(b)) b = readByte();
        }
    } else if (b == 'O') {
        do b = readByte(); // SS3, with a modifier in some terminals (ESC O 2 P for Shift+F1)
        while (inside(b));
    } else {
        pushedBack_ = b; // a lone Escape: the next key counts as typed
        return;
    }
    // A sequence cut short by a control byte ends there, and the byte counts as the key it is.
    if (endsASequence(b)) pushedBack_ = b;
}

void Console::eraseBack() {
    const bool lineAbove = screen_.column() == 0;
    if (!screen_.eraseBack() || drawing_) return;
    if (lineAbove) {
        // The blank written in the last column leaves the cursor there: set it again.
        sequence::cursorUp(out_, 1);
        sequence::toColumn(out_, kColumns - 1);
        out_ += ' ';
        sequence::toColumn(out_, kColumns - 1);
    } else {
        sequence::back(out_);
        out_ += ' ';
        sequence::back(out_);
    }
}

std::string Console::readLine(std::size_t maxLen) {
    checkBreak();
    keyboard_.enterRaw();
    become(State::Raw);
    // On a terminal every stored key is echoed as it comes; a transcript shows the line
    // as it stands when it is ended, which is what the screen shows then.
    const bool echoNow = outputIsTerminal_;
    // A UTF-8 terminal sends a character as several bytes; piped keys stay bytes.
    const bool decode = utf8_ && keyboard_.isTerminal();
    Utf8Reader typed;
    std::string line;
    auto endWith = [&](host::Stop::Cause cause) {
        if (!echoNow) writeText(line);
        throw host::Stop{cause, 0};
    };
    for (;;) {
        int b = readByte();
        if (b < 0) endWith(host::Stop::Cause::EndOfInput);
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
        if (b == keys::kBreak) endWith(host::Stop::Cause::BreakKey);
        if (b == keys::kStop && keyboard_.isRaw()) {
            // The line stays as it was typed, to go on with after the stop.
            stopByKey();
            continue;
        }
        if (b == keys::kRedraw) {
            // Ctrl+L: the whole screen again, now; the key itself is not part of the line.
            if (echoNow) drawAgain();
            continue;
        }
        if (b == keys::kEscape && keyboard_.isTerminal()) {
            // A cursor or function key sends a sequence; none of it is a typed character.
            skipEscapeSequence();
            continue;
        }
        if (sizeLineShown_) continue; // the screen is not shown: nothing is typed blind
        if (b == keys::kReturn || b == keys::kLineFeed) {
            skipLineFeed_ = b == keys::kReturn;
            break;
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
        if (ending() && host::signals::pending()) return;
    }
}

int Console::readByteWithin(int milliseconds) {
    if (pushedBack_ != kNothingPushed) {
        const int b = pushedBack_;
        pushedBack_ = kNothingPushed;
        return b;
    }
    pollfd in{inFd_, POLLIN, 0};
    if (::poll(&in, 1, milliseconds) <= 0 || (in.revents & POLLIN) == 0) return -1;
    unsigned char byte = 0;
    return host::readOnce(inFd_, &byte, 1, host::OnBreak::GiveUp).done == 1 ? byte : -1;
}

// A key is every byte it sends: what belongs to it is taken with it, so that nothing of it is
// left for the shell. A control byte inside ends the sequence and is a key of its own.
void Console::takeRestOfKey(int first) {
    if (!keyboard_.isTerminal()) return;
    constexpr int kWithin = 50; // a terminal sends a key's bytes together
    const auto inside = [](int c) { return c >= 0x20 && c <= 0x3F; }; // parameters, intermediates
    const auto next = [&]() {
        const int b = readByteWithin(kWithin);
        if (b >= 0 && endsASequence(b)) {
            pushedBack_ = b;
            return -1;
        }
        return b;
    };
    if (first == keys::kEscape) {
        int b = next();
        if (b == '[') {
            b = next();
            if (b == '[') {
                (void)next(); // the Linux console's F1 to F5: ESC [ [ A to E
                return;
            }
            while (inside(b)) b = next();
        } else if (b == 'O') {
            do b = next(); // SS3, with a modifier in some terminals (ESC O 2 P for Shift+F1)
            while (inside(b));
        }
        return; // the final byte, or Alt with a key: ESC and one byte
    }
    // A program that never took the locale (a night writes no code page text) still knows a
    // UTF-8 terminal by the locale's name, as the terminal's own programs do.
    const bool utf8Keys = utf8_ || host::localeNameIsUtf8(host::environmentLocaleName());
    if (!utf8Keys || first < 0xC2 || first > 0xF4) return;
    const int continuations = first >= 0xF0 ? 3 : first >= 0xE0 ? 2 : 1;
    for (int i = 0; i < continuations; ++i) {
        const int b = next();
        if (b < 0) return;
        if ((b & 0xC0) != 0x80) {
            pushedBack_ = b; // no part of this character
            return;
        }
    }
}

void Console::waitForKey() {
    pause(250);
    keyboard_.enterRaw();
    become(State::Raw);
    keyboard_.discardPending();
    for (;;) {
        const int b = readByte();
        if (b == keys::kStop && keyboard_.isRaw()) {
            stopByKey(); // the wait goes on once continued
            continue;
        }
        if (b >= 0) takeRestOfKey(b);
        if (sizeLineShown_ && b >= 0 && b != keys::kBreak) continue;
        return;
    }
}

void Console::leaveScreen(Leaving how) {
    if (!outputIsTerminal_) {
        // A transcript always ends with a line end, so the next run starts on a line of its own.
        if (how == Leaving::ForGood && screen_.column() != 0) emitLineEnd();
        return;
    }
    // What was drawn reaches the terminal first; after this the terminal is not ours to know
    // until the next clear (or the redraw after a stop).
    present();
    drawing_ = false;
    // The model follows the cursor to its new line, unless a redraw will put it back.
    const bool modelFollows = how != Leaving::ForAStop || !cleared_;
    if (sizeLineShown_) {
        // The cursor already stands below the size line, in the terminal's own colour and
        // scrolling region.
        sizeLineShown_ = false;
        if (modelFollows && screen_.column() != 0) screen_.lineEnd();
        return;
    }
    if (colourSet_ && shown_.colour != -1) sequence::resetAttributes(out_);
    forgetColour();
    if (regionSet_) {
        // Resetting the scrolling region homes the cursor: put it back below the last text, on
        // the line of the view the terminal shows.
        sequence::resetScrollingRegion(out_);
        const int lines = size_.lines == kLines - 1 ? kLines - 1 : kLines;
        int line = screen_.row() - shownTop_ + 1;
        if (screen_.column() != 0) ++line;
        if (line > lines) {
            sequence::toLineOnWayOut(out_, lines - 1);
            sequence::lineEnd(out_);
        } else {
            sequence::toLineOnWayOut(out_, line - 1);
        }
        regionSet_ = false;
        if (modelFollows && screen_.column() != 0) screen_.lineEnd();
    } else if (screen_.column() != 0) {
        sequence::lineEnd(out_);
        if (modelFollows) screen_.lineEnd();
    }
}

void Console::suspend() {
    leaveScreen(Leaving::ForAWhile);
    flush();
    keyboard_.restore();
    become(State::Suspended);
    rescueScreen(-1); // the companion program's screen is its own
}

void Console::resume(bool programRan) {
    if (programRan && outputIsTerminal_) {
        // The program may have left any attribute set and the cursor hidden: both go with the
        // whole screen that is drawn next, in the same write.
        sequence::resetAttributes(out_);
        sequence::showCursor(out_);
        forgetColour();
    } else if (programRan) {
        lineStartUnknown_ = true;
    }
    if (outputIsTerminal_) rescueScreen(outFd_);
    keyboard_.enterRaw();
    become(State::Raw);
    (void)host::signals::takeContinued(); // the caller draws its screen afresh
    askLineEnd();
    askTerminalSize(); // it may have changed while the program was stopped
}

void Console::beginExit() {
    become(State::Ending);
    if (sizeLineShown_) {
        // The screen is not drawn again: what the way out writes (the break key's "^C", a
        // report) goes out as written, below the size line, with the model's cursor where the
        // terminal's is.
        drawing_ = false;
        sizeLineShown_ = false;
        screen_.clear();
    }
}

int Console::restore() {
    if (state_ == State::Restored) return outputError_;
    become(State::Ending);
    leaveScreen(Leaving::ForGood);
    drain(false);
    keyboard_.restore();
    become(State::Restored);
    rescueScreen(-1);
    return outputError_;
}

} // namespace zk::console
