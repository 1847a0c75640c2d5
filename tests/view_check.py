"""Checks what a terminal of 24 lines shows against the 24-line view of the model, with the same
session on a terminal of 25 lines, which shows the whole model, as the reference.

    view_check.py BASE24 BASE25 TOPS

BASE.bytes holds what each terminal received, BASE.marks the byte count after each screen (one
a line); TOPS the first model line (0 or 1) of the view after each screen, comma-separated.
After every screen the 24 lines must show model lines TOP to TOP + 23 of the 25-line terminal,
cell for cell, colour for colour (blanks compared without colour), cursor included. Exit status
1 on the first difference.
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "bench"))
import replay  # noqa: E402


def screens(base, lines):
    with open(base + ".bytes", "rb") as f:
        data = f.read()
    with open(base + ".marks") as f:
        marks = [int(m) for m in f.read().split()]
    term = replay.Terminal(lines=lines)
    done = 0
    for mark in marks:
        term.feed(data[done:mark])
        done = mark
        yield term.snapshot()[:2], term.screen.display


def main():
    base24, base25, tops = sys.argv[1], sys.argv[2], [int(t) for t in sys.argv[3].split(",")]
    shown = list(screens(base24, 24))
    model = list(screens(base25, 25))
    if not (len(shown) == len(model) == len(tops)):
        print(f"{len(shown)} screens at 24 lines, {len(model)} at 25, {len(tops)} views")
        sys.exit(1)
    for n, (((cells24, cursor24), text24), ((cells25, cursor25), text25), top) in enumerate(
            zip(shown, model, tops)):
        problems = []
        for r in range(24):
            for c in range(80):
                ch, colour = cells24[r][c]
                want, want_colour = cells25[r + top][c]
                if ch != want or (ch != " " and colour != want_colour):
                    problems.append(f"({r}, {c}) shows {ch!r} in {colour}, "
                                    f"not {want!r} in {want_colour}")
        if cursor24 != (cursor25[0] - top, cursor25[1]):
            problems.append(f"cursor at {cursor24}, not {(cursor25[0] - top, cursor25[1])}")
        if problems:
            print(f"screen {n} (view from line {top + 1}): " + "; ".join(problems[:8]))
            print("the terminal of 24 lines:")
            print("\n".join(f"  {r:2} |{line}|" for r, line in enumerate(text24)))
            print("the model:")
            print("\n".join(f"  {r:2} |{line}|" for r, line in enumerate(text25)))
            sys.exit(1)
    sys.exit(0)


if __name__ == "__main__":
    main()
