#!/usr/bin/python3
"""The screen a terminal shows after a byte stream, as JSON, for the terminal tests.

Usage: pyte_screen.py COLS ROWS < bytes
Prints {"cursor": [x, y], "title": str, "rows": [{"text": str, "fg": [...], "bg": [...],
"blink": [...]}]}, coordinates from 1, colours as pyte names them ("blue", "brightyellow") or
"rrggbb", the title as the last OSC 0 or 2 set it.

pyte stands for xterm here. It folds SGR 90-97 into bold and has no blink, so this screen
reads SGR itself: 90-97 and 100-107 as the bright colours they are, 5 and 25 as blink.
"""
import json
import sys

import pyte
from pyte import graphics as g

NAMES = ["black", "red", "green", "brown", "blue", "magenta", "cyan", "white"]


class XtermScreen(pyte.Screen):
    def __init__(self, cols, rows):
        super().__init__(cols, rows)
        self.blink_now = False
        self.blink = {}

    def select_graphic_rendition(self, *attrs):
        attrs = list(attrs) or [0]
        a = self.cursor.attrs
        i = 0
        while i < len(attrs):
            n = attrs[i]
            if n == 0:
                a = self.default_char
                self.blink_now = False
            elif n == 5:
                self.blink_now = True
            elif n == 25:
                self.blink_now = False
            elif 30 <= n <= 37:
                a = a._replace(fg=NAMES[n - 30])
            elif n == 39:
                a = a._replace(fg="default")
            elif 40 <= n <= 47:
                a = a._replace(bg=NAMES[n - 40])
            elif n == 49:
                a = a._replace(bg="default")
            elif 90 <= n <= 97:
                a = a._replace(fg="bright" + NAMES[n - 90])
            elif 100 <= n <= 107:
                a = a._replace(bg="bright" + NAMES[n - 100])
            elif n in (38, 48) and i + 1 < len(attrs):
                key = "fg" if n == 38 else "bg"
                if attrs[i + 1] == 5 and i + 2 < len(attrs):
                    a = a._replace(**{key: g.FG_BG_256[attrs[i + 2]]})
                    i += 2
                elif attrs[i + 1] == 2 and i + 4 < len(attrs):
                    r, gr, b = attrs[i + 2:i + 5]
                    a = a._replace(**{key: "%02x%02x%02x" % (r, gr, b)})
                    i += 4
            i += 1
        self.cursor.attrs = a

    # Blink is kept beside pyte's cells: set where a character is drawn or erased.
    def draw(self, data):
        for ch in data:
            x, y = self.cursor.x, self.cursor.y
            if x >= self.columns and pyte.modes.DECAWM in self.mode:
                x, y = 0, min(y + 1, self.lines - 1)
            super().draw(ch)
            self.blink[(y, x)] = self.blink_now

    # pyte erases only cells written before; a terminal erases every cell of the range
    # with the current background.
    def erase_in_line(self, how=0, private=False):
        y = self.cursor.y
        cols = {0: range(self.cursor.x, self.columns), 1: range(0, self.cursor.x + 1),
                2: range(self.columns)}[how]
        self.erase_cells([(y, x) for x in cols])

    def erase_in_display(self, how=0, *args, **kwargs):
        y0 = self.cursor.y
        if how == 0:
            self.erase_in_line(0)
            rows = range(y0 + 1, self.lines)
        elif how == 1:
            self.erase_in_line(1)
            rows = range(0, y0)
        else:
            rows = range(self.lines)
        self.erase_cells([(y, x) for y in rows for x in range(self.columns)])

    def erase_cells(self, cells):
        for y, x in cells:
            self.dirty.add(y)
            self.buffer[y][x] = self.cursor.attrs
            self.blink[(y, x)] = False

    def index(self):
        bottom = self.margins.bottom if self.margins else self.lines - 1
        if self.cursor.y == bottom:
            self.blink = {(y - 1, x): v for (y, x), v in self.blink.items() if y > 0}
        super().index()


def main():
    cols, rows = int(sys.argv[1]), int(sys.argv[2])
    screen = XtermScreen(cols, rows)
    stream = pyte.ByteStream(screen)
    stream.feed(sys.stdin.buffer.read())
    out = {"cursor": [screen.cursor.x + 1, screen.cursor.y + 1], "title": screen.title,
           "rows": []}
    for y in range(rows):
        line = screen.buffer[y]
        cells = [line[x] for x in range(cols)]
        out["rows"].append({
            "text": "".join(c.data for c in cells),
            "fg": [c.fg for c in cells],
            "bg": [c.bg for c in cells],
            "blink": [screen.blink.get((y, x), False) for x in range(cols)],
        })
    json.dump(out, sys.stdout, ensure_ascii=False)


if __name__ == "__main__":
    main()
