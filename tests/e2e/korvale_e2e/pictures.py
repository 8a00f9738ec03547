"""Pictures as arrays: height x width x 3 RGB levels (numpy uint8), the top row
first. Screenshots are taken with ImageMagick's import; from there on Pillow
reads and writes them and numpy compares them."""

import io
import os
import subprocess
import tempfile
from pathlib import Path

import numpy
from PIL import Image

from .facts import BUILD, REPO, WAIT_LIMIT

# The picture the program is meant to show, also the one the README opens with.
# scripts/update-picture makes it anew when the picture is meant to change.
REFERENCE_PICTURE = REPO / "docs/korvale.png"
# Where a failed comparison leaves its difference image and the screenshot.
PICTURE_DIFFERENCES = BUILD / "picture-differences"

BLACK = (0, 0, 0)
GREEN = (0, 0xFF, 0)


def capture(env, window):
    """A screenshot of an X11 window (an id) on the display env names."""
    png = subprocess.run(["import", "-window", str(window), "png:-"], env=env, check=True,
                         stdout=subprocess.PIPE, timeout=WAIT_LIMIT).stdout
    return picture_of(Image.open(io.BytesIO(png)))


def picture_of(image):
    return numpy.array(image.convert("RGB"))


def read_picture(path):
    with Image.open(path) as image:
        return picture_of(image)


def read_pam(path):
    """A PAM picture (as the tests' back-buffer preload writes one), with all its
    channels."""
    header, levels = Path(path).read_bytes().split(b"ENDHDR\n", 1)
    fields = dict(line.split(None, 1) for line in header.decode().splitlines()[1:])
    shape = (int(fields["HEIGHT"]), int(fields["WIDTH"]), int(fields["DEPTH"]))
    return numpy.frombuffer(levels, numpy.uint8).reshape(shape)


def write_picture(picture, path):
    Image.fromarray(picture).save(path)


def pixel(picture, x, y):
    """The (r, g, b) of one pixel, as plain integers."""
    return tuple(int(level) for level in picture[y, x])


def differing_pixels(ours, theirs):
    """How many pixels of two pictures of one size differ in any channel."""
    return int(numpy.count_nonzero((ours != theirs).any(axis=2)))


# Shorter runs of black can be in Weston's pointer, never across a picture's row.
LONG_BLACK_RUN = 200


def black_area(picture):
    """(x, y, width, height) of the smallest rectangle holding every run of at least
    LONG_BLACK_RUN black pixels in a row, or None when there is no such run."""
    black = (picture == BLACK).all(axis=2)
    # Black pixels up to each column: a window of LONG_BLACK_RUN columns is all black
    # where the count grows by that much across it.
    counts = numpy.pad(black.cumsum(axis=1), ((0, 0), (1, 0)))
    starts = (counts[:, LONG_BLACK_RUN:] - counts[:, :-LONG_BLACK_RUN]) == LONG_BLACK_RUN
    rows = numpy.flatnonzero(starts.any(axis=1))
    if rows.size == 0:
        return None
    columns = numpy.flatnonzero(starts.any(axis=0))
    left, right = int(columns[0]), int(columns[-1]) + LONG_BLACK_RUN
    top, bottom = int(rows[0]), int(rows[-1]) + 1
    return left, top, right - left, bottom - top


# When a screenshot is the reference picture: every channel of every pixel lies
# within CHANNEL_TOLERANCE of the values that channel takes in the reference's
# block of pixels around the same pixel: the pixels within one pixel of the
# picture as drawn at scale 1, which at an output scale s is the square of
# pixels within s of it in the reference enlarged s times (3 x 3 at scale 1,
# 5 x 5 at scale 2), the block cut short at the picture's border.
# - Inside a face the block is one colour, so the pixel is that colour to within
#   2 levels: llvmpipe on another processor or in another Mesa release may round
#   the lighting by a level or two.
# - On an edge the block holds the colours that meet there, so the pixel may be
#   any mix of them, or either alone: the reference has 4 samples a pixel (Mesa
#   22's llvmpipe), and a driver that offers no multisampling (the program's 4
#   samples are a hint: softpipe, and llvmpipe and zink on Xvfb from Mesa 25 on,
#   which moves 684 edge pixels of the reference by up to 108 levels) draws each
#   edge pixel in one face's colour, at the finer pixels of scale 2 too: an edge
#   moved by at most one pixel of the picture drawn at scale 1.
# A wrong light, a wrong corner or faces lit at the wrong point recolour whole
# faces or move edges by more than a pixel: thousands of pixels break the rule.
CHANNEL_TOLERANCE = 2


def _block_extremes(picture, scale):
    """The least and the greatest value of each channel in each pixel's block (the pixels
    within scale of it, cut short at the border): two arrays of the picture's shape.
    Repeating the border rows and columns adds no value that the cut-short block lacks."""
    height, width = picture.shape[:2]
    padded = numpy.pad(picture, ((scale, scale), (scale, scale), (0, 0)), mode="edge")
    shifts = [padded[dy:dy + height, dx:dx + width]
              for dy in range(2 * scale + 1) for dx in range(2 * scale + 1)]
    return numpy.minimum.reduce(shifts), numpy.maximum.reduce(shifts)


def pixels_off_the_picture(ours, reference, scale=1):
    """A height x width array, true at each pixel of ours that breaks the rule above
    against reference (a picture of the same size, enlarged scale times)."""
    least, greatest = (extreme.astype(numpy.int16)
                       for extreme in _block_extremes(reference, scale))
    levels = ours.astype(numpy.int16)
    below = levels < least - CHANNEL_TOLERANCE
    above = levels > greatest + CHANNEL_TOLERANCE
    return (below | above).any(axis=2)


def enlarged(picture, factor):
    """The picture enlarged by a whole factor, each pixel repeated (nearest neighbour): what
    the rule above holds a window drawn at an output scale of that factor to. Faces
    keep their colours; an edge, drawn there at the finer pixels, stays within the
    colours that meet in the enlarged block."""
    return numpy.repeat(numpy.repeat(picture, factor, axis=0), factor, axis=1)


def anchored_bottom_left(picture, width, height):
    """What a window of width x height shows when it draws picture through a viewport
    of the picture's size that stays at the window's bottom-left corner (GL's origin),
    over a black clear: cut off at the top and right, or bordered with black there."""
    shown = numpy.zeros((height, width, 3), numpy.uint8)
    rows, columns = min(height, picture.shape[0]), min(width, picture.shape[1])
    shown[height - rows:, :columns] = picture[picture.shape[0] - rows:, :columns]
    return shown


def background(picture, scale=1):
    """A height x width array, true at each pixel whose block (as in the rule above, for a
    picture enlarged scale times) is black: where no face comes within a pixel of the
    picture as drawn at scale 1, so that no edge, moved as the rule allows, reaches it."""
    return (_block_extremes(picture, scale)[1] == 0).all(axis=2)


def reference_picture():
    return read_picture(REFERENCE_PICTURE)


def check_picture(ours, name, expected=None, scale=1):
    """Fails unless ours is the expected picture (the reference picture, unless told;
    enlarged scale times) by the rule above. The failure names a difference image: the
    expected picture dimmed to a quarter, each pixel that breaks the rule in pure green;
    the screenshot is saved beside it."""
    reference = reference_picture() if expected is None else expected
    if ours.shape != reference.shape:
        raise AssertionError("the screenshot is %d x %d, the expected picture %d x %d"
                             % (ours.shape[1], ours.shape[0], reference.shape[1],
                                reference.shape[0]))
    off = pixels_off_the_picture(ours, reference, scale)
    if not off.any():
        return
    difference_picture = reference // 4
    difference_picture[off] = GREEN
    PICTURE_DIFFERENCES.mkdir(parents=True, exist_ok=True)
    handle, difference = tempfile.mkstemp(prefix=name + "-", suffix="-difference.png",
                                          dir=PICTURE_DIFFERENCES)
    os.close(handle)
    difference = Path(difference)
    write_picture(difference_picture, difference)
    screenshot = difference.with_name(difference.name.replace("-difference", "-screenshot"))
    write_picture(ours, screenshot)
    ys, xs = numpy.nonzero(off)
    raise AssertionError(
        "%d pixels are off the expected picture (more than %d levels outside the colours of "
        "its %d x %d block around them), within x %d-%d, y %d-%d; difference image: %s "
        "(off pixels in green), screenshot: %s"
        % (len(xs), CHANNEL_TOLERANCE, 2 * scale + 1, 2 * scale + 1, xs.min(), xs.max(),
           ys.min(), ys.max(), difference, screenshot))
