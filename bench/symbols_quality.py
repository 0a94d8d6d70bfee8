#!/usr/bin/python3
"""How close character-cell pictures come to the picture they were made from.

usage: symbols_quality.py REFERENCE.rgba WIDTHxHEIGHT CELLWxCELLH CELLS.txt...

REFERENCE.rgba is the fitted picture as raw RGBA (what orva --backend kitty sends, decoded);
each CELLS.txt is the output of a character-cell encoder (SGR colours, block characters, one
line per row of cells). Every cell is drawn back to pixels as a terminal draws it (block
elements and quadrants as their exact shapes, which kitty, Konsole and xterm draw themselves;
any other character with DejaVu Sans Mono), and compared with the reference resized to the same
cells: PSNR over RGB and the mean CIE76 colour difference (CIELAB, D65).
Needs Debian's python3 with PIL (python3-pil) and numpy (python3-numpy)."""
import re
import sys

import numpy as np
from PIL import Image, ImageDraw, ImageFont

SGR = re.compile(r"\x1b\[([0-9;]*)m")
OTHER_ESC = re.compile(r"\x1b(\[[0-9;?]*[A-Za-ln-z]|[78])")


def shape(ch, cw, chh):
    """The cell's foreground mask for a block element or quadrant, or None."""
    c = ord(ch)
    m = np.zeros((chh, cw), bool)
    if c == 0x20:
        return m
    if 0x2581 <= c <= 0x2588:  # lower eighths, full block
        m[chh - round(chh * (c - 0x2580) / 8):, :] = True
    elif c == 0x2580:
        m[: chh // 2, :] = True
    elif 0x2589 <= c <= 0x258F:  # left seven eighths .. one eighth
        m[:, : round(cw * (0x2590 - c) / 8)] = True
    elif c == 0x2590:
        m[:, cw // 2:] = True
    elif c == 0x2594:
        m[: round(chh / 8), :] = True
    elif c == 0x2595:
        m[:, cw - round(cw / 8):] = True
    elif 0x2596 <= c <= 0x259F:
        quads = {0x2596: 4, 0x2597: 8, 0x2598: 1, 0x2599: 13, 0x259A: 9, 0x259B: 7, 0x259C: 11,
                 0x259D: 2, 0x259E: 6, 0x259F: 14}[c]
        h2, w2 = chh // 2, cw // 2
        if quads & 1: m[:h2, :w2] = True
        if quads & 2: m[:h2, w2:] = True
        if quads & 4: m[h2:, :w2] = True
        if quads & 8: m[h2:, w2:] = True
    else:
        return None
    return m


def render(text, cols, rows, cw, chh, font):
    img = np.zeros((rows * chh, cols * cw, 3), float)
    fg, bg = (255, 255, 255), (0, 0, 0)
    glyphs = {}
    lines = text.split("\n")
    for y, line in enumerate(lines[:rows]):
        x = 0
        pos = 0
        line = OTHER_ESC.sub("", line)
        while pos < len(line) and x < cols:
            m = SGR.match(line, pos)
            if m:
                p = [int(v) if v else 0 for v in m.group(1).split(";")]
                i = 0
                while i < len(p):
                    if p[i] in (38, 48) and p[i + 1] == 2:
                        rgb = tuple(p[i + 2:i + 5])
                        if p[i] == 38: fg = rgb
                        else: bg = rgb
                        i += 5
                    elif p[i] in (38, 48) and p[i + 1] == 5:
                        rgb = palette(p[i + 2])
                        if p[i] == 38: fg = rgb
                        else: bg = rgb
                        i += 3
                    else:
                        if p[i] == 0: fg, bg = (255, 255, 255), (0, 0, 0)
                        i += 1
                pos = m.end()
                continue
            ch = line[pos]
            pos += 1
            mask = shape(ch, cw, chh)
            if mask is None:
                if ch not in glyphs:
                    g = Image.new("L", (cw, chh))
                    ImageDraw.Draw(g).text((0, 0), ch, fill=255, font=font)
                    glyphs[ch] = np.asarray(g, float)[..., None] / 255.0
                a = glyphs[ch]
            else:
                a = mask[..., None].astype(float)
            img[y * chh:(y + 1) * chh, x * cw:(x + 1) * cw] = a * fg + (1 - a) * np.array(bg)
            x += 1
    return img


def palette(i):
    if i >= 232:
        v = 8 + 10 * (i - 232)
        return (v, v, v)
    if i >= 16:
        i -= 16
        lv = [0, 95, 135, 175, 215, 255]
        return (lv[i // 36], lv[i // 6 % 6], lv[i % 6])
    return (128, 128, 128)


def lab(rgb):
    c = rgb / 255.0
    c = np.where(c <= 0.04045, c / 12.92, ((c + 0.055) / 1.055) ** 2.4)
    xyz = c @ np.array([[0.4124, 0.3576, 0.1805], [0.2126, 0.7152, 0.0722],
                        [0.0193, 0.1192, 0.9505]]).T / np.array([0.95047, 1.0, 1.08883])
    f = np.where(xyz > 216 / 24389, np.cbrt(xyz), (24389 / 27 * xyz + 16) / 116)
    return np.stack([116 * f[..., 1] - 16, 500 * (f[..., 0] - f[..., 1]),
                     200 * (f[..., 1] - f[..., 2])], -1)


def main():
    if len(sys.argv) < 5:
        sys.exit(__doc__)
    w, h = (int(v) for v in sys.argv[2].split("x"))
    cw, chh = (int(v) for v in sys.argv[3].split("x"))
    ref = Image.frombytes("RGBA", (w, h), open(sys.argv[1], "rb").read()).convert("RGB")
    font = ImageFont.truetype("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf", chh - 3)
    for path in sys.argv[4:]:
        text = open(path, encoding="utf-8", errors="replace").read()
        # A move to a row's first cell starts a row, as a line feed does.
        text = OTHER_ESC.sub("", re.sub(r"\x1b\[\d+;\d+H", "\n", text)).strip("\n")
        lines = [OTHER_ESC.sub("", SGR.sub("", l)) for l in text.split("\n")]
        rows, cols = len(lines), max(len(l) for l in lines)
        got = render(text, cols, rows, cw, chh, font)
        want = np.asarray(ref.resize((cols * cw, rows * chh), Image.BOX), float)
        mse = ((got - want) ** 2).mean()
        psnr = 10 * np.log10(255 ** 2 / mse) if mse > 0 else float("inf")
        de = np.sqrt(((lab(got) - lab(want)) ** 2).sum(-1)).mean()
        print(f"{path}: {cols}x{rows} cells, PSNR {psnr:.2f} dB, mean CIE76 {de:.2f}")


if __name__ == "__main__":
    main()
