#!/usr/bin/python3
"""How close sixel pictures come to the picture they were made from.

usage: sixel_quality.py ORIGINAL SIXEL_OUTPUT...

Each SIXEL_OUTPUT is what a sixel encoder wrote (anything around the sixel sequence, such as
orva's header lines and cursor moves, is left out). The sixel is decoded by ImageMagick, the
ORIGINAL is fitted to the decoded size by libvips (vipsthumbnail, its own resampling), and the
two are compared: PSNR over RGB and the mean CIE76 colour difference (CIELAB, D65).
Needs Debian's python3 with PIL and numpy, ImageMagick (convert) and libvips-tools."""
import os
import subprocess
import sys
import tempfile

import numpy as np
from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from symbols_quality import lab  # noqa: E402


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    original = sys.argv[1]
    with tempfile.TemporaryDirectory() as tmp:
        for path in sys.argv[2:]:
            data = open(path, "rb").read()
            start = data.find(b"\x1bP")
            end = data.find(b"\x1b\\", start)
            if start < 0 or end < 0:
                print(f"{path}: no sixel sequence")
                continue
            six = os.path.join(tmp, "pic.six")
            open(six, "wb").write(data[start:end + 2])
            got_png = os.path.join(tmp, "got.png")
            subprocess.run(["convert", "sixel:" + six, got_png], check=True)
            got = Image.open(got_png).convert("RGB")
            w, h = got.size
            want_png = os.path.join(tmp, "want.png")
            subprocess.run(["vipsthumbnail", original, "-s", f"{w}x{h}!", "-o", want_png],
                           check=True)
            want = np.asarray(Image.open(want_png).convert("RGB"), float)
            got = np.asarray(got, float)
            mse = ((got - want) ** 2).mean()
            psnr = 10 * np.log10(255 ** 2 / mse) if mse > 0 else float("inf")
            de = np.sqrt(((lab(got) - lab(want)) ** 2).sum(-1)).mean()
            print(f"{path}: {w}x{h} pixels, PSNR {psnr:.2f} dB, mean CIE76 {de:.2f}")


if __name__ == "__main__":
    main()
