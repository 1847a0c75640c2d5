#include "console/screen.h"

namespace zk::console {

// Output continues where the cursor stands when the program starts; nothing is known of it
// but that a program is normally started on a fresh line, at the bottom of the text area.
Screen::Screen(int textLines) : textLines_(textLines), row_(textLines - 1) {}

void Screen::wrote() {
    if (textLines_ != kLines) return;
    if (row_ == 0) viewTop_ = 0;
    if (row_ == kLines - 1) viewTop_ = 1;
}

Screen Screen::view(int top) const {
    Screen v(kLines - 1);
    for (int r = 0; r < kLines - 1; ++r) v.cells_[index(r)] = cells_[index(r + top)];
    v.row_ = row_ - top < 0 ? 0 : row_ - top;
    v.col_ = col_;
    v.scrolls_ = scrolls_;
    v.clears_ = clears_;
    return v;
}

Screen::Effect Screen::put(unsigned char ch, std::uint8_t colour) {
    cells_[index(row_)][index(col_)] = Cell{ch, colour};
    wrote();
    if (++col_ < kColumns) return Effect::None;
    lineEnd();
    return Effect::Wrapped;
}

void Screen::lineEnd() {
    col_ = 0;
    if (row_ + 1 < textLines_)
        ++row_;
    else
        scrollUp();
    // A cursor on line 25 is shown: the line is taken, written or not.
    if (row_ == kLines - 1) wrote();
}

void Screen::scrollUp() {
    for (int r = 0; r + 1 < textLines_; ++r) cells_[index(r)] = cells_[index(r + 1)];
    cells_[index(textLines_ - 1)].fill(Cell{});
    ++scrolls_;
}

void Screen::clear() {
    for (int r = 0; r < textLines_; ++r) cells_[index(r)].fill(Cell{});
    row_ = 0;
    col_ = 0;
    ++clears_;
    viewTop_ = 0;
}

bool Screen::eraseBack() {
    if (col_ > 0) {
        --col_;
    } else if (row_ > 0) {
        --row_;
        col_ = kColumns - 1;
    } else {
        return false;
    }
    cells_[index(row_)][index(col_)].ch = ' ';
    wrote();
    return true;
}

std::string Screen::lineText(int row) const {
    std::string text;
    for (const Cell& c : cells_[index(row)]) text += static_cast<char>(c.ch);
    return text;
}

} // namespace zk::console
