// The console both programs talk through: an 80 x 25 text screen in the 16 PC colours and
// a line-oriented keyboard. On a terminal the screen is drawn with ECMA-48 sequences; when
// standard output is a pipe or a file it becomes a plain transcript without escape bytes.
#pragma once

#include "console/screen.h"
#include "console/terminal.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace zk::console {

// Thrown by a console operation when the program has to stop: the break key (byte 3 or
// SIGINT), SIGTERM or SIGHUP, or the end of input.
struct Interrupted {
    enum class Cause { BreakKey, EndOfInput, Signal };
    Cause cause;
    int signal = 0; // for Cause::Signal
};

// Thrown when the screen's output cannot be written (errno of the failed write).
struct OutputFailed {
    int err;
};

struct ConsoleOptions {
    int textLines = kLines; // 24 leaves line 25 as it was
    int inFd = 0;
    int outFd = 1;
};

class Console {
public:
    explicit Console(ConsoleOptions options = {});
    ~Console();
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    void clearScreen();
    void setColour(int colour);
    void writeText(std::string_view text);
    void writeLine(std::string_view text);
    // One typed line, at most maxLen of its characters; the line itself holds at most 126.
    std::string readLine(std::size_t maxLen);
    // The first character of one typed line, or 13 for an empty line.
    unsigned char readCommandChar();
    void pause(int milliseconds);
    // Waits a short moment, drops the keys already typed and waits for one more, without
    // echo. Returns at the end of input too.
    void waitForKey();

    // Writes what has been drawn so far.
    void flush();
    // Hands the terminal to a started program as it was found, and takes it back.
    void suspend();
    void resume();
    // Writes what is left, and leaves the terminal as it was found; safe to call more than
    // once. Returns 0, or the errno of an output that could not be written.
    int restore();

    bool inputIsTerminal() const { return keyboard_.isTerminal(); }
    bool outputIsTerminal() const { return outputIsTerminal_; }
    const Screen& screen() const { return screen_; }

    // The longest line the keyboard takes.
    static constexpr std::size_t kMaxLine = 126;

private:
    void checkSignal();
    int readByte();
    void skipEscapeSequence();
    void emit(unsigned char ch);
    void emitLineEnd();
    void emitColour();
    void eraseBack();
    void leaveScreen();

    Screen screen_;
    TerminalMode keyboard_;
    int inFd_;
    int outFd_;
    bool outputIsTerminal_;
    std::string out_;
    int colour_ = 7;
    int shownColour_ = -1; // colour the terminal is set to; -1 while still its own
    bool regionSet_ = false;
    static constexpr int kNothingPushed = -2;
    int pushedBack_ = kNothingPushed; // a key read ahead, or -1 for the end of input
    bool skipLineFeed_ = false; // a CR ended the last line; an LF right after it belongs to it
    bool signalReported_ = false;
    bool outputBroken_ = false;
};

} // namespace zk::console
