"""Replays a console's terminal output in a terminal emulator and checks it against the
console's model after every screen.

    replay_check.py BASE...

BASE.bytes holds what the terminal received, a NUL after each screen; BASE.models one JSON
line a screen: the lines the terminal is to show (25, or the 24 of the view a terminal of 24
lines shows), their colours (a hex digit a cell) and the cursor; the terminal has as many
lines. Blanks are
compared without colour: a blank shows none. Exit status 1 on the first difference.
"""
import json
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "bench"))
import replay  # noqa: E402


def check(base):
    with open(base + ".bytes", "rb") as f:
        segments = f.read().split(b"\0")
    with open(base + ".models", encoding="utf-8") as f:
        models = [json.loads(line) for line in f]
    if len(segments) != len(models) + 1:
        return f"{base}: {len(segments) - 1} screens received, {len(models)} drawn"
    term = replay.Terminal(lines=len(models[0]["lines"]) if models else 25)
    for n, (segment, model) in enumerate(zip(segments, models)):
        term.feed(segment)
        cells, cursor, _ = term.snapshot()
        problems = []
        for r, (text, colours) in enumerate(zip(model["lines"], model["colours"])):
            for c, (ch, colour) in enumerate(zip(text, colours)):
                shown_ch, shown_colour = cells[r][c]
                if ch == " ":
                    if shown_ch != " ":
                        problems.append(f"({r}, {c}) shows {shown_ch!r}, not a blank")
                elif shown_ch != ch or shown_colour != int(colour, 16):
                    problems.append(f"({r}, {c}) shows {shown_ch!r} in {shown_colour}, "
                                    f"not {ch!r} in {int(colour, 16)}")
        if list(cursor) != model["cursor"]:
            problems.append(f"cursor at {list(cursor)}, not {model['cursor']}")
        if problems:
            shown = "\n".join(f"  {r:2} |{line}|" for r, line in enumerate(term.screen.display))
            wanted = "\n".join(f"  {r:2} |{line}|" for r, line in enumerate(model["lines"]))
            return (f"{base}: screen {n}: " + "; ".join(problems[:8]) +
                    f"\nthe terminal:\n{shown}\nthe model:\n{wanted}\n"
                    f"its bytes: {segment!r}")
    return None


def main():
    failed = False
    for base in sys.argv[1:]:
        problem = check(base)
        if problem:
            print(problem)
            failed = True
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
