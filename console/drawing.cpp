#include "console/drawing.h"

#include "console/charset.h"

#include <cstddef>

namespace zk::console {

namespace {

// PC text colour to SGR foreground.
constexpr int kSgr[16] = {30, 34, 32, 36, 31, 35, 33, 37, 90, 94, 92, 96, 91, 95, 93, 97};

// A move is never longer than an absolute position ("\x1b[25;80H"): rewriting more unchanged
// cells than this to get past them never pays.
constexpr int kLongestHop = 8;

void csi(std::string& out, int n, char final) {
    out += "\x1b[";
    out += std::to_string(n);
    out += final;
}

// A relative move by n; a count of 1 is the sequence's default and is left out.
void relative(std::string& out, int n, char final) {
    if (n == 1) {
        out += "\x1b[";
        out += final;
    } else {
        csi(out, n, final);
    }
}

} // namespace

namespace sequence {

void lineEnd(std::string& out) {
    out += "\r\n";
}

void cursorTo(std::string& out, int row, int column) {
    out += "\x1b[";
    if (row != 0 || column != 0) out += std::to_string(row + 1);
    if (column != 0) {
        out += ';';
        out += std::to_string(column + 1);
    }
    out += 'H';
}

void toLineOnWayOut(std::string& out, int row) {
    csi(out, row + 1, ';');
    out += "1H";
}

std::string crashReset(int lines, bool lfAlone) {
    std::string out;
    resetAttributes(out);
    resetScrollingRegion(out);
    toLineOnWayOut(out, lines - 1);
    if (lfAlone)
        out += '\n';
    else
        lineEnd(out);
    return out;
}

void colour(std::string& out, int colour) {
    csi(out, kSgr[colour & 15], 'm');
}

void resetAttributes(std::string& out) {
    out += "\x1b[0m";
}

void showCursor(std::string& out) {
    out += "\x1b[?25h";
}

void hideCursor(std::string& out) {
    out += "\x1b[?25l";
}

void eraseToLineEnd(std::string& out) {
    out += "\x1b[K";
}

void eraseBelow(std::string& out) {
    out += "\x1b[J";
}

void scrollingRegion(std::string& out, int lines) {
    out += "\x1b[1;";
    out += std::to_string(lines);
    out += 'r';
}

void resetScrollingRegion(std::string& out) {
    out += "\x1b[r";
}

void eraseTextArea(std::string& out, int lines) {
    out += "\x1b[";
    out += std::to_string(lines);
    out += ";999H\x1b[1J";
}

void cursorUp(std::string& out, int n) {
    relative(out, n, 'A');
}

void toColumn(std::string& out, int column) {
    csi(out, column + 1, 'G');
}

void back(std::string& out) {
    out += '\b';
}

void lineStart(std::string& out) {
    out += '\r';
}

} // namespace sequence

bool looksTheSame(const Cell& a, const Cell& b) {
    return a.ch == b.ch && (a.ch == ' ' || a.colour == b.colour);
}

namespace {

using Cells = std::array<std::array<Cell, kColumns>, kLines>;

// The cheapest bytes that take the cursor to a column on its own line, when nothing is
// rewritten on the way.
std::string alongTheLine(int from, bool atMargin, int to) {
    std::string best;
    if (to == 0) {
        sequence::lineStart(best);
    } else {
        sequence::toColumn(best, to);
        std::string viaReturn;
        sequence::lineStart(viaReturn);
        relative(viaReturn, to, 'C');
        if (viaReturn.size() < best.size()) best = viaReturn;
    }
    if (atMargin) return best; // only a move to an absolute column leaves the margin safely
    if (from == to) return {};
    std::string rel;
    if (to > from) {
        relative(rel, to - from, 'C');
    } else if (from - to <= 3) {
        for (int i = to; i < from; ++i) sequence::back(rel);
    } else {
        relative(rel, from - to, 'D');
    }
    return rel.size() < best.size() ? rel : best;
}

// One way of drawing: the bytes so far and the terminal's state after them.
struct Pen {
    std::string out;
    int row = -1;
    int column = 0;
    bool atMargin = false;
    int colour = -1;
    int bottom = kLines - 1; // the last line of the scrolling region
    int moves = 0; // how often the cursor was taken to another line than the text leads it

    // Takes the cursor to row, column by moves alone.
    void moveTo(int r, int c) {
        std::string best;
        sequence::cursorTo(best, r, c);
        if (row >= 0) {
            const int down = r - row;
            std::string vertical;
            if (down > 0) relative(vertical, down, 'B');
            if (down < 0) relative(vertical, -down, 'A');
            // Across the margin the column is set first: a relative move could leave it.
            const std::string along = alongTheLine(column, atMargin, c);
            const std::string direct = atMargin ? along + vertical : vertical + along;
            if (direct.size() < best.size()) best = direct;
            if (down > 0 && r <= bottom) {
                // Line ends, which never scroll above the region's last line.
                std::string ends;
                for (int i = 0; i < down; ++i) sequence::lineEnd(ends);
                ends += alongTheLine(0, false, c);
                if (ends.size() < best.size()) best = ends;
            }
        }
        // A move to another line is a jump the eye sees; one along the line is not.
        if (!best.empty() && r != row) ++moves;
        out += best;
        row = r;
        column = c;
        atMargin = false;
    }

    // What the bytes so far cost once the cursor is taken on to row, column.
    std::size_t costTo(int r, int c) const {
        Pen then = *this;
        then.moveTo(r, c);
        return then.out.size();
    }

    void put(const Cell& cell, bool utf8) {
        if (cell.ch != ' ' && cell.colour != colour) {
            sequence::colour(out, cell.colour);
            colour = cell.colour;
        }
        appendFace(out, cell.ch, utf8);
        if (column + 1 < kColumns)
            ++column;
        else
            atMargin = true;
    }

    // Takes the cursor to column c of its row, rewriting the cells on the way when that is
    // cheaper than a move; the cells from the cursor to c must already show what `line` holds.
    void reach(int r, int c, const std::array<Cell, kColumns>& line, bool utf8) {
        if (r == row && !atMargin && c >= column && c - column <= kLongestHop) {
            Pen hop = *this;
            while (hop.column < c) hop.put(line[static_cast<std::size_t>(hop.column)], utf8);
            Pen move = *this;
            move.moveTo(r, c);
            *this = hop.out.size() <= move.out.size() ? hop : move;
            return;
        }
        moveTo(r, c);
    }
};

using Line = std::array<Cell, kColumns>;

Line lineOf(const Screen& model, int r) {
    Line line{};
    for (int c = 0; c < kColumns; ++c) line[static_cast<std::size_t>(c)] = model.at(r, c);
    return line;
}

bool isChanged(const Line& base, const Line& wanted, int c) {
    const auto i = static_cast<std::size_t>(c);
    return !looksTheSame(base[i], wanted[i]);
}

// Draws the cells of row r before column end that differ from what `base` shows.
void drawCells(Pen& pen, const Line& base, const Line& wanted, int r, int end, bool utf8) {
    for (int c = 0; c < end; ++c) {
        if (!isChanged(base, wanted, c)) continue;
        pen.reach(r, c, wanted, utf8);
        pen.put(wanted[static_cast<std::size_t>(c)], utf8);
    }
}

// Takes the cursor to a place from which an erase blanks what it must: from (r, c), which
// follows the last text, to the first changed cell (fr, fc) after it; the cheapest of the
// cursor where it stands (when inside), (r, c), and (fr, fc).
void reachErasePoint(Pen& pen, int r, int c, int fr, int fc, const Line& wanted, bool utf8) {
    const bool inside = pen.row >= 0 && !pen.atMargin &&
                        (pen.row > r || (pen.row == r && pen.column >= c)) &&
                        (pen.row < fr || (pen.row == fr && pen.column <= fc));
    if (inside) return;
    Pen atStart = pen;
    atStart.reach(r, c, wanted, utf8);
    Pen atFirst = pen;
    atFirst.moveTo(fr, fc);
    pen = atStart.out.size() <= atFirst.out.size() ? atStart : atFirst;
}

// The last column of a line that holds text, or -1.
int lastText(const Line& line) {
    int last = -1;
    for (int c = 0; c < kColumns; ++c)
        if (line[static_cast<std::size_t>(c)].ch != ' ') last = c;
    return last;
}

// A place the cursor goes to next: where the drawing of a row is judged to end.
struct Place {
    int row;
    int column;
};

// Draws the cells of row r that differ from what `base` shows: each one, or the text and then
// an erase for a blanked tail, whichever costs less on the way to `next`.
void drawRow(Pen& pen, const Cells& base, const Screen& model, int r, Place next, bool utf8) {
    const Line& line = base[static_cast<std::size_t>(r)];
    const Line wanted = lineOf(model, r);
    const int last = lastText(wanted);
    int firstTail = -1; // the first changed cell beyond the model's text: a tail to blank
    bool changed = false;
    for (int c = 0; c < kColumns; ++c) {
        if (!isChanged(line, wanted, c)) continue;
        changed = true;
        if (c > last && firstTail < 0) firstTail = c;
    }
    if (!changed) return;
    Pen cells = pen;
    drawCells(cells, line, wanted, r, kColumns, utf8);
    if (firstTail < 0) {
        pen = cells;
        return;
    }
    Pen erase = pen;
    drawCells(erase, line, wanted, r, last + 1, utf8);
    reachErasePoint(erase, r, last + 1, r, firstTail, wanted, utf8);
    sequence::eraseToLineEnd(erase.out);
    pen = erase.costTo(next.row, next.column) < cells.costTo(next.row, next.column) ? erase : cells;
}

// Draws the model over what `base` shows and ends with the model's cursor. When the text area
// is the whole screen, everything after the model's last text may be erased at once.
void drawOver(Pen& pen, const Cells& base, const Screen& model, bool utf8) {
    const int lines = model.textLines();
    // Where the cursor goes after each row: the next row's first change, or its last place.
    std::array<Place, kLines> next{};
    Place after{model.row(), model.column()};
    for (int r = lines - 1; r >= 0; --r) {
        next[static_cast<std::size_t>(r)] = after;
        const Line wanted = lineOf(model, r);
        for (int c = 0; c < kColumns; ++c)
            if (isChanged(base[static_cast<std::size_t>(r)], wanted, c)) {
                after = Place{r, c};
                break;
            }
    }
    Pen rows = pen;
    for (int r = 0; r < lines; ++r)
        drawRow(rows, base, model, r, next[static_cast<std::size_t>(r)], utf8);

    int textRow = lines - 1; // the last row with text, and the column after its text
    int textEnd = -1;
    for (; textRow >= 0; --textRow) {
        textEnd = lastText(lineOf(model, textRow));
        if (textEnd >= 0) break;
    }
    int tailRow = textRow < 0 ? 0 : textRow; // where the blank rest of the screen starts
    int tailColumn = textEnd + 1;
    if (tailColumn == kColumns) {
        ++tailRow;
        tailColumn = 0;
    }
    int firstRow = -1; // the first changed cell in the blank rest
    int firstColumn = 0;
    for (int r = tailRow; r < lines && firstRow < 0; ++r) {
        const Line wanted = lineOf(model, r);
        for (int c = r == tailRow ? tailColumn : 0; c < kColumns; ++c)
            if (isChanged(base[static_cast<std::size_t>(r)], wanted, c)) {
                firstRow = r;
                firstColumn = c;
                break;
            }
    }
    if (lines == kLines && firstRow >= 0) {
        Pen below = pen;
        for (int r = 0; r < tailRow; ++r)
            drawRow(below, base, model, r, next[static_cast<std::size_t>(r)], utf8);
        const Line wanted = tailRow < lines ? lineOf(model, tailRow) : Line{};
        if (tailRow < lines)
            drawCells(below, base[static_cast<std::size_t>(tailRow)], wanted, tailRow, tailColumn,
                      utf8);
        reachErasePoint(below, tailRow, tailColumn, firstRow, firstColumn, wanted, utf8);
        sequence::eraseBelow(below.out);
        if (below.costTo(model.row(), model.column()) < rows.costTo(model.row(), model.column()))
            rows = below;
    }
    pen = rows;
    if (pen.row != model.row() || pen.column != model.column() || pen.atMargin)
        pen.reach(model.row(), model.column(), lineOf(model, model.row()), utf8);
}

Pen penFor(const Shown& shown, const Screen& model) {
    Pen pen;
    pen.row = shown.row;
    pen.column = shown.column;
    pen.atMargin = shown.atMargin;
    pen.colour = shown.colour;
    pen.bottom = model.textLines() - 1;
    return pen;
}

// The terminal after drawing: the model, and the pen's cursor and colour.
void takeModel(Shown& shown, const Screen& model, const Pen& pen) {
    for (int r = 0; r < kLines; ++r)
        for (int c = 0; c < kColumns; ++c)
            shown.cells[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)] = model.at(r, c);
    shown.row = pen.row;
    shown.column = pen.column;
    shown.atMargin = pen.atMargin;
    shown.colour = pen.colour;
}

// A pen's bytes, with the cursor hidden while they are drawn when they take it from line to
// line more than once: a redraw never shows it jumping.
void drawHidingTheCursor(std::string& out, const Pen& pen) {
    if (pen.moves <= 1) {
        out += pen.out;
        return;
    }
    sequence::hideCursor(out);
    out += pen.out;
    sequence::showCursor(out);
}

// The text area erased, then the model drawn on the blank lines.
Pen drawnOnBlank(Pen pen, const Cells& shownCells, const Screen& model, bool utf8) {
    sequence::eraseTextArea(pen.out, model.textLines());
    pen.row = -1; // the erase leaves the cursor in the terminal's last column, whatever it is
    pen.atMargin = false;
    Cells blank = shownCells;
    for (int r = 0; r < model.textLines(); ++r) blank[static_cast<std::size_t>(r)].fill(Cell{});
    drawOver(pen, blank, model, utf8);
    return pen;
}

} // namespace

void drawDifference(std::string& out, Shown& shown, const Screen& model, int scrolled, bool utf8) {
    Pen best = penFor(shown, model);
    drawOver(best, shown.cells, model, utf8);
    if (scrolled > 0 && scrolled < model.textLines() && shown.row >= 0) {
        // The terminal scrolls its text area as the model did: line ends on the region's
        // last line.
        Pen scroll = penFor(shown, model);
        scroll.moveTo(scroll.bottom, 0);
        for (int i = 0; i < scrolled; ++i) sequence::lineEnd(scroll.out);
        Cells moved = shown.cells;
        const auto lines = static_cast<std::size_t>(model.textLines());
        const auto by = static_cast<std::size_t>(scrolled);
        for (std::size_t r = 0; r < lines; ++r) {
            if (r + by < lines)
                moved[r] = shown.cells[r + by];
            else
                moved[r].fill(Cell{});
        }
        drawOver(scroll, moved, model, utf8);
        if (scroll.out.size() < best.out.size()) best = scroll;
    }
    Pen blank = drawnOnBlank(penFor(shown, model), shown.cells, model, utf8);
    if (blank.out.size() < best.out.size()) best = blank;
    drawHidingTheCursor(out, best);
    takeModel(shown, model, best);
}

void drawWhole(std::string& out, Shown& shown, const Screen& model, bool utf8) {
    Pen pen = penFor(shown, model);
    sequence::scrollingRegion(pen.out, model.textLines());
    pen = drawnOnBlank(pen, shown.cells, model, utf8);
    ++pen.moves; // the scrolling region homes the cursor
    drawHidingTheCursor(out, pen);
    takeModel(shown, model, pen);
}

} // namespace zk::console
