// The console both programs talk through: an 80 x 25 text screen in the 16 PC colours and
// a line-oriented keyboard. On a terminal the screen is drawn with ECMA-48 sequences; when
// standard output is a pipe or a file it becomes a plain transcript without escape bytes.
//
// The console's states, and what may still throw in each:
// - Cooked: the terminal as the program found it, up to the first key read. Output is kept in
//   a buffer and written before every wait (a key, a pause, a started program) and at the end.
// - Raw: from the first key read on, the terminal echoes nothing, edits nothing and sends no
//   signals for keys; the console echoes what it stores.
// - Suspended: a started companion program (suspend() to resume()) or a stop (SIGTSTP, or
//   Ctrl+Z typed in raw mode, until SIGCONT) has the terminal. It is in the mode found and the
//   screen is left as on a way out; after a stop the console takes raw mode back and redraws the
//   screen from its model.
// Output to a terminal goes out as it is written until the first clear; from then on, in a
// console that draws screens, the model alone is written to, and before every wait the
// difference between it and what the terminal shows goes out (the whole screen when that is
// not known: the first time, after a stop, a companion program, a new terminal size, Ctrl+L,
// or drawWholeNext()). After a companion program output goes out as written again until the
// next clear, so that what follows its output stands below it.
// A terminal of exactly 24 lines shows a view of 24 model lines (Screen::viewTop): every
// position sent and every draw, whole or not, is in that view, never on a row 25 it lacks.
// Before the program sets its first colour nothing is coloured: the terminal's own colour
// counts as colour 7. A line end goes out as LF alone where the terminal's output processing
// adds the CR (asked at the start and whenever the terminal was left to something else), so
// that exactly CR LF reaches it; the output flags are never changed.
// - Too small: a console that watches the terminal's size (sizeWatcher) and draws screens finds
//   it smaller than 80 x 24 (asked at the start and at every SIGWINCH). While drawing, the
//   terminal then shows only a line that says so, the model is kept but not shown, and every key
//   but Ctrl+C (and Ctrl+Z) is dropped; as soon as the terminal is large enough the screen is
//   drawn whole. From Ending on, what is written goes out as written, below that line.
// - Broken: the output could not be written. OutputFailed was thrown once; later output is
//   dropped.
// - Ending: beginExit() was called, by the program's exit boundary or after a committed save.
//   No operation throws any more: a break signal only ends a key wait or a blocked write early
//   (what was not written is dropped), so a report can always be written and the terminal
//   always given back.
// - Restored: restore() wrote what was left and gave the terminal back as it was found.
// These are one value, state_. The rest of the console's facts are not states but what the
// terminal shows: whether it shows the model (drawing_, cleared_, wholeNext_, regionSet_), the
// line of a terminal too small (tooSmall_, sizeLineShown_), a transcript's unknown line start,
// and a CR whose LF is still to come.
// Before Ending, any operation may throw host::Stop (the break key, the end of input, SIGINT,
// SIGTERM or SIGHUP, also while a write is blocked) or OutputFailed.
#pragma once

#include "console/charset.h"
#include "console/drawing.h"
#include "console/screen.h"
#include "console/terminal.h"
#include "host/stop.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace zk::console {

// Thrown when the screen's output cannot be written (errno of the failed write).
struct OutputFailed {
    int err;
};

struct ConsoleOptions {
    int textLines = kLines; // 24 leaves line 25 as it was
    int inFd = 0;
    int outFd = 1;
    // Screens drawn again and again (a menu after every key): at a terminal each goes out as
    // its difference from what the terminal shows. Without, output goes out as it is written,
    // as a log's does.
    bool drawsScreens = true;
    // With drawsScreens, the program that needs the whole screen, as the line of a terminal
    // too small for it names it: "The terminal is 60 x 20; <name> needs 80 x 24. ...". Empty:
    // the screen goes out whatever the terminal's size (which still decides the view of a
    // terminal of 24 lines).
    std::string sizeWatcher = {};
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
    // A line of host text (a file name as the host spells it, in the locale's character set):
    // under a UTF-8 locale each character is one cell, shown by its code page 437 face, or as
    // "?" where the code page lacks it; otherwise each byte is a cell, as writeLine has it.
    void writeHostLine(std::string_view text);
    // The cause line after a report ("zkmaint: player.dat: No space left on device"): on
    // standard error, whatever that is, and at a terminal on the screen as well, right below
    // the report, so that the model holds the rows it took and what follows lands below it.
    // Standard error on the terminal the screen is on gets it once, through the screen.
    void writeCauseLine(std::string_view line);
    // One typed line, at most maxLen of its characters; the line itself holds at most 126.
    // Ctrl+Z typed at the terminal is no character: the program stops as on SIGTSTP, and the
    // line goes on as it was once continued.
    std::string readLine(std::size_t maxLen);
    // The first character of one typed line, or 13 for an empty line.
    unsigned char readCommandChar();
    void pause(int milliseconds);
    // Waits a short moment, drops the keys already typed and waits for one more, without
    // echo. Returns at the end of input, and, once ending, when a signal arrives. Ctrl+Z at the
    // terminal is no key: it stops the program, and the wait goes on once continued.
    void waitForKey();

    // Throws host::Stop when a break signal has arrived (before Ending); acts on a stop or a
    // continue. For work that takes long without a console operation.
    void checkBreak();
    // Writes what has been drawn so far.
    void flush();
    // Something other than the console may have written on the terminal: the next screen is
    // drawn whole.
    void drawWholeNext();
    // Ends the screen as every way out does (colour and scrolling region reset, the cursor
    // below the text, a transcript's last line end) and writes it with everything before it,
    // in one write. Before Ending it may still throw, as flush() does, but a break signal
    // gives the write up only when the output cannot take it at once.
    void finish();
    // Hands the terminal to a started program as it was found, and takes it back. When a
    // program ran (programRan), what it left is not known: the terminal gets its attributes
    // reset and its cursor shown before the next screen, and in a transcript the next screen
    // starts on a line of its own, as if the program's last line had no line end.
    void suspend();
    void resume(bool programRan);
    // From here on nothing throws (see Ending above).
    void beginExit();
    // Writes what is left, and leaves the terminal as it was found; safe to call more than
    // once. Returns 0, or the errno of an output that could not be written.
    int restore();

    bool inputIsTerminal() const { return keyboard_.isTerminal(); }
    bool outputIsTerminal() const { return outputIsTerminal_; }
    const Screen& screen() const { return screen_; }

    // The longest line the keyboard takes.
    static constexpr std::size_t kMaxLine = 126;

private:
    void actOnStopAndContinue();
    void stopForTheShell(bool byKey = false);
    void stopByKey();
    void askTerminalSize();
    void askLineEnd();
    void showSizeLine();
    // The view a terminal of 24 lines shows (Screen::viewTop), 0 on any other; and the model,
    // or those 24 lines of it, as the terminal is to show it.
    int viewTop() const;
    Screen shownLines() const;
    // The colour the terminal writes in is not known any more; before the first colour it is
    // the terminal's own, which counts as colour 7.
    void forgetColour();
    void setScrollingRegion();
    void drawAgain();
    void present();
    void drain(bool mayThrow, bool lastWrite = false);
    int readByte();
    // A byte typed within ms milliseconds, or -1.
    int readByteWithin(int milliseconds);
    void skipEscapeSequence();
    // The rest of a key whose first byte was read: an escape sequence's bytes, or a UTF-8
    // character's, as far as they follow within 50 ms.
    void takeRestOfKey(int first);
    void emit(unsigned char ch);
    void appendLineEnd();
    void emitLineEnd();
    void emitColour();
    void eraseBack();
    // Leaves the terminal as it was found: for good (a transcript gets its last line end), for
    // a while (a companion program), or for a stop (the screen is redrawn after it).
    enum class Leaving { ForGood, ForAWhile, ForAStop };
    void leaveScreen(Leaving how);

    Screen screen_;
    TerminalMode keyboard_;
    int inFd_;
    int outFd_;
    bool outputIsTerminal_;
    bool utf8_; // the locale's character set is UTF-8
    bool drawsScreens_;
    std::string sizeWatcher_; // names the program in the size line; empty: no size asked
    TerminalSize size_{kColumns, kLines};
    bool tooSmall_ = false;      // the terminal is smaller than 80 x 24
    bool sizeLineShown_ = false; // the terminal shows the size line (only while drawing)
    std::string out_;
    int colour_ = 7;
    bool colourSet_ = false; // a colour was set: before, text is in the terminal's own colour
    bool lfAlone_ = false;   // the terminal's output processing turns LF into CR LF
    int shownTop_ = 0;       // the view the terminal shows (viewTop) since the last draw
    Shown shown_;            // what the terminal shows: its colour always, its cells while drawing
    bool regionSet_ = false;
    bool cleared_ = false;          // the model's lines are the terminal's lines (after a clear)
    bool lineStartUnknown_ = false; // a transcript after a program: the next clear ends a line
    // Drawing: output waits in the model and goes out as a difference from `shown_` before
    // every wait (from a clear until the terminal is left to something else).
    bool drawing_ = false;
    bool wholeNext_ = false;         // the terminal's content is not known: the next draw is whole
    unsigned long shownScrolls_ = 0; // the model's scrolls and clears when it was shown
    unsigned long shownClears_ = 0;
    static constexpr int kNothingPushed = -2;
    int pushedBack_ = kNothingPushed; // a key read ahead, or -1 for the end of input
    bool skipLineFeed_ = false; // a CR ended the last line; an LF right after it belongs to it
    // The facts above are not independent of each other or of State; these combinations are
    // the only ones that occur:
    // - drawing_ only on a terminal that draws screens (outputIsTerminal_, drawsScreens_),
    //   and only after a clear (cleared_, which once set stays set). Leaving the screen (a
    //   companion program, a stop, restore) ends it until the next clear or redraw.
    // - sizeLineShown_ only while drawing_ (present shows the line; leaving the screen and
    //   beginExit take it down); wholeNext_ is looked at only while drawing_.
    // - regionSet_ only on a terminal (outputIsTerminal_); never after leaving the screen or
    //   with the size line shown.
    // - lineStartUnknown_ only on what is no terminal (a transcript), after a program ran, until
    //   the next clear.
    // - size_ is asked only of a terminal (80 x 24 on anything else); tooSmall_ only where a
    //   program watches the size (sizeWatcher_ not empty).
    // - outputError_ is 0 in Cooked, Raw and Suspended, not 0 in Broken; in Ending and Restored
    //   it is the errno of a write that failed, or 0.
    // The state the header names, one value; a broken output's errno beside it (0 while the
    // output is whole), since Ending keeps dropping what a broken output cannot take.
    enum class State { Cooked, Raw, Suspended, Broken, Ending, Restored };
    State state_ = State::Cooked;
    int outputError_ = 0;
    void become(State next);
    bool ending() const;
};

} // namespace zk::console
