"""A terminal emulator's view of the console's output (python3-pyte), and the ideal cost of a
change of screen under a stated cost model. Shared by bench/redraw.py and the console tests.

The cells compared are the 25 x 80 of the screen model: a character and, unless it is a
blank (which shows no colour), one of the 16 PC colours.
"""
import pyte

# SGR foreground to PC colour, and the PC colour's SGR.
SGR_TO_PC = {30: 0, 34: 1, 32: 2, 36: 3, 31: 4, 35: 5, 33: 6, 37: 7,
             90: 8, 94: 9, 92: 10, 96: 11, 91: 12, 95: 13, 93: 14, 97: 15}
PC_TO_SGR = {pc: sgr for sgr, pc in SGR_TO_PC.items()}
_NAMES = {"black": 0, "blue": 1, "green": 2, "cyan": 3, "red": 4, "magenta": 5, "brown": 6,
          "white": 7}


class PcScreen(pyte.Screen):
    """pyte keeps "bold" set after SGR 90-97 even when SGR 30-37 follows; the PC's dark and
    bright colours are told apart here by the SGR that set them."""

    def select_graphic_rendition(self, *attrs, private=False):
        super().select_graphic_rendition(*attrs)
        for a in attrs:
            if 30 <= a <= 37 or a in (0, 39):
                self.cursor.attrs = self.cursor.attrs._replace(bold=False)


class Terminal:
    def __init__(self, lines=25, columns=80):
        self.screen = PcScreen(columns, lines)
        self.stream = pyte.ByteStream(self.screen)

    def feed(self, data: bytes):
        self.stream.feed(data)

    def snapshot(self):
        """(cells, cursor, pen): cells[row][col] is (char, colour) with colour None for a
        blank; cursor is (row, col), col 80 while the last column was just written; pen is the
        colour the terminal writes in (None when no SGR has set it)."""
        rows = []
        for y in range(self.screen.lines):
            line = self.screen.buffer[y]
            row = []
            for x in range(self.screen.columns):
                ch = line[x]
                if ch.data in (" ", ""):
                    row.append((" ", None))
                    continue
                colour = _NAMES.get(ch.fg, 7) + (8 if ch.bold else 0)
                row.append((ch.data, colour))
            rows.append(tuple(row))
        attrs = self.screen.cursor.attrs
        pen = None if attrs.fg == "default" else _NAMES.get(attrs.fg, 7) + (8 if attrs.bold else 0)
        return tuple(rows), (self.screen.cursor.y, self.screen.cursor.x), pen


# The cost model of the ideal, in bytes:
# - a changed cell costs its character's bytes (UTF-8 at a UTF-8 terminal);
# - a line whose text ends earlier than before may instead pay 3 (erase to end of line) for
#   its blanked tail;
# - a colour change costs its SGR (5 bytes) whenever a written non-blank cell's colour differs
#   from the last colour set;
# - everything after the model's last text may instead be erased at once, for 3 (ED);
# - each run of changed cells costs the cheapest move to its first cell from wherever any
#   other run ends or the cursor starts (a lower bound of any order of drawing the runs),
#   and so does the cursor's final place; runs closer than a move are joined by rewriting
#   the cells between them. The moves are CR (1), CR LF (2 a line), BS (1 a cell), CUU, CUD,
#   CUF, CUB, CHA and CUP with their digits, the count 1 left out.


def _csi_len(n):
    return 2 + (len(str(n)) if n != 1 else 0) + 1


def move_cost(frm, to):
    (r0, c0), (r1, c1) = frm, to
    if frm == to and c0 < 80:
        return 0
    cup = 3 + (len(str(r1 + 1)) if (r1, c1) != (0, 0) else 0) + (1 + len(str(c1 + 1)) if c1 else 0)
    best = cup
    margin = c0 >= 80
    col = min(c0, 79)
    dr = r1 - r0
    vert = 0 if dr == 0 else _csi_len(abs(dr))
    along = 1 if c1 == 0 else min(2 + len(str(c1 + 1)) + 1, 1 + _csi_len(c1))
    if not margin and col == c1:
        along = 0
    elif not margin:
        along = min(along, _csi_len(c1 - col) if c1 > col else min(col - c1, _csi_len(col - c1)))
    best = min(best, vert + along)
    if dr > 0:
        best = min(best, 2 * dr + (0 if c1 == 0 else min(2 + len(str(c1 + 1)) + 1, _csi_len(c1))))
    return best


def ideal_cost(before, after, utf8=True):
    """The cheaper of drawing the changed cells and erasing the text area (13 bytes) to draw
    on blank lines."""
    cells0, cur0, pen = before
    cells1 = after[0]
    blank_line = tuple((" ", None) for _ in range(80))
    blank = tuple(blank_line for _ in cells0)
    costs = [_cells_cost(cells0, cur0, pen, after, utf8),
             13 + _cells_cost(blank, (0, 0), pen, after, utf8) + 3]
    # Or everything after the last text erased at once (3), the rest drawn.
    last = max([(r, c) for r in range(len(cells1)) for c in range(80) if cells1[r][c][0] != " "],
               default=(0, -1))
    cut = [list(row) for row in cells0]
    for r in range(last[0], len(cut)):
        for c in range(last[1] + 1 if r == last[0] else 0, 80):
            cut[r][c] = (" ", None)
    cut = tuple(tuple(row) for row in cut)
    if cut != cells0:
        start = (last[0], last[1] + 1) if last[1] < 79 else (last[0] + 1, 0)
        costs.append(_cells_cost(cut, cur0, pen, after, utf8, extra_run=start) + 3)
    return min(costs)


def _cells_cost(cells0, cur0, pen, after, utf8, extra_run=None):
    cells1, cur1, _ = after
    runs = []          # (row, first, last)
    written = 0
    colours = 0
    for r, (old, new) in enumerate(zip(cells0, cells1)):
        changed = [c for c in range(80) if old[c] != new[c]]
        if not changed:
            continue
        last_text = max([c for c in range(80) if new[c][0] != " "], default=-1)
        head = [c for c in changed if c <= last_text]
        tail = [c for c in changed if c > last_text]
        row_runs = []
        for c in head + ([] if len(tail) > 3 else tail):
            if row_runs and c - row_runs[-1][1] - 1 <= 2:
                row_runs[-1][1] = c
            else:
                row_runs.append([c, c])
        for first, last in row_runs:
            for c in range(first, last + 1):
                ch = new[c][0]
                written += len(ch.encode("utf-8")) if utf8 else 1
            runs.append((r, first, last + 1))
        if len(tail) > 3:
            written += 3
            runs.append((r, tail[0], tail[0]))
    # Colour changes, in reading order of the runs.
    for r, first, end in runs:
        for c in range(first, end):
            ch, colour = cells1[r][c]
            if colour is not None and colour != pen:
                colours += 5
                pen = colour
    if extra_run is not None:
        runs.append((extra_run[0], extra_run[1], extra_run[1]))
    ends = [cur0] + [(r, end) for r, _, end in runs]
    moves = 0
    for i, (r, first, _) in enumerate(runs):
        moves += min(move_cost(e, (r, first)) for j, e in enumerate(ends) if j != i + 1)
    moves += min(move_cost(e, cur1) for e in ends)
    return written + colours + moves
