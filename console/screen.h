// The model of the 80-column, 25-line text screen: a cursor, and a character and a colour
// in every cell. It alone decides wrapping, scrolling and what clearing blanks.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace zk::console {

inline constexpr int kColumns = 80;
inline constexpr int kLines = 25;

struct Cell {
    unsigned char ch = ' ';
    std::uint8_t colour = 7;
};

class Screen {
public:
    // textLines is the part of the screen that clearing and scrolling work on, from line 1:
    // 25 for the whole screen, 24 to leave line 25 as it was.
    explicit Screen(int textLines = kLines);

    // What putting a character did besides filling a cell.
    enum class Effect { None, Wrapped };

    Effect put(unsigned char ch, std::uint8_t colour);
    void lineEnd();
    void clear();
    // Moves the cursor back over the last cell written and blanks it; false at line 1,
    // column 1, where there is nothing to go back to.
    bool eraseBack();

    // Cursor, 0-based.
    int row() const { return row_; }
    int column() const { return col_; }
    int textLines() const { return textLines_; }
    const Cell& at(int row, int column) const { return cells_[index(row)][index(column)]; }
    // The characters of one line, trailing blanks kept (80 characters).
    std::string lineText(int row) const;
    // How many times the text area has scrolled up, and been cleared, since the start.
    unsigned long scrolls() const { return scrolls_; }
    unsigned long clears() const { return clears_; }
    // The first of the 24 lines a terminal of 24 lines shows: 0 (lines 1 to 24) until line 25
    // is written or the cursor goes there, then 1 (lines 2 to 25) until the next clear or a
    // write on line 1. Always 0 when the text area has 24 lines.
    int viewTop() const { return viewTop_; }
    // Those 24 lines as a screen of their own (a text area of 24 lines, the cursor in it).
    Screen view(int top) const;

private:
    void scrollUp();
    void wrote(); // the cursor's line was written on: the view follows it
    // Rows and columns are counted in int like the cursor; they are never negative.
    static constexpr std::size_t index(int i) { return static_cast<std::size_t>(i); }

    std::array<std::array<Cell, kColumns>, kLines> cells_{};
    int textLines_;
    int row_;
    int col_ = 0;
    unsigned long scrolls_ = 0;
    unsigned long clears_ = 0;
    int viewTop_ = 0;
};

} // namespace zk::console
