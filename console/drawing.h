// The bytes the console sends to a terminal. Every control sequence it writes is made here,
// and so is the difference between what the terminal shows and the screen model: a redraw
// sends only the cells that changed, with the shortest cursor moves, an erase for a blanked
// tail, and a colour change only where the colour changes.
#pragma once

#include "console/screen.h"

#include <array>
#include <string>

namespace zk::console {

// The control sequences (ECMA-48), each appended to out.
namespace sequence {
// CR LF; the console writes the LF alone where the terminal's output processing adds the CR.
void lineEnd(std::string& out);
// Absolute cursor position, 0-based row and column, in its shortest form.
void cursorTo(std::string& out, int row, int column);
// Column 1 of a line, both coordinates given: the form the way out has always sent.
void toLineOnWayOut(std::string& out, int row);
// What a crash leaves on the screen: colour and scrolling region reset, then the cursor to the
// last line of a terminal of `lines` lines and a line end (LF alone where the terminal's output
// processing adds the CR), so that the shell's prompt comes below what the screen shows.
std::string crashReset(int lines, bool lfAlone);
// Foreground colour of a PC text colour (0 to 15); the background is never set.
void colour(std::string& out, int colour);
void resetAttributes(std::string& out);
// The cursor shown (DECTCEM), as a program that hid it may have left it, and hidden.
void showCursor(std::string& out);
void hideCursor(std::string& out);
void eraseToLineEnd(std::string& out);
// From the cursor to the end of the screen, lines below the text area included.
void eraseBelow(std::string& out);
// The scrolling region of lines 1 to lines, and its reset (both home the cursor).
void scrollingRegion(std::string& out, int lines);
void resetScrollingRegion(std::string& out);
// Blanks lines 1 to lines, whatever the terminal's width; the cursor is left on the last.
void eraseTextArea(std::string& out, int lines);
// Relative moves up by n lines, and to a 0-based column of the cursor's line.
void cursorUp(std::string& out, int n);
void toColumn(std::string& out, int column);
// One cell back (BS), and to column 1 of the cursor's line (CR).
void back(std::string& out);
void lineStart(std::string& out);
} // namespace sequence

// What the terminal shows, as far as the console knows: the cells last drawn, the cursor and
// the colour it writes in.
struct Shown {
    std::array<std::array<Cell, kColumns>, kLines> cells{};
    int row = -1; // -1: the cursor's place is not known; only an absolute move finds it again
    int column = 0;
    // The last column has just been written: the terminal keeps the cursor there until the
    // next character wraps it, and terminals differ in how a relative move leaves that state.
    bool atMargin = false;
    int colour = -1; // -1: not known
};

// Whether a terminal showing cell a shows cell b: a blank shows no colour.
bool looksTheSame(const Cell& a, const Cell& b);

// Appends the bytes that turn a terminal showing `shown` into one showing the model, cursor
// included, with as few bytes as it finds (the cursor hidden meanwhile when they move it more
// than once); `shown` then is the model. scrolled: how many lines
// the model has scrolled up since `shown` was the model (0 when unknown, or after a clear).
void drawDifference(std::string& out, Shown& shown, const Screen& model, int scrolled, bool utf8);

// Appends a whole draw for a terminal whose content is not known: the scrolling region, the
// text area erased, the model drawn on it, from the colour `shown` says the terminal writes in
// (-1 when that is not known either). `shown` then is the model.
void drawWhole(std::string& out, Shown& shown, const Screen& model, bool utf8);

} // namespace zk::console
