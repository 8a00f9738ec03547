"""The checks every screenshot of the scene passes, whichever display the
program runs on."""

import numpy

from .facts import OBJECT_COLOUR
from .pictures import check_picture, pixel
from .processes import Run


class ScenePictureChecks:
    """A screenshot of the real window: a flat-shaded object in the object colour on black.
    A TestCase that mixes these checks in names the display to run the program on
    (display: a server class, or a function that gives a server)."""

    display = None

    @classmethod
    def setUpClass(cls):
        with cls.display() as x, Run(x, log_glfw=True) as run:
            window = run.wait_for_window(x)
            run.wait_for_swaps(3)  # two frames are on screen
            cls.picture = x.screenshot(window)
            x.press("q")
            cls.status = run.finish().status
        cls.height, cls.width = cls.picture.shape[:2]
        lit = (cls.picture != 0).any(axis=2)
        cls.lit_ys, cls.lit_xs = numpy.nonzero(lit)
        cls.lit_colours = cls.picture[lit]
        # Faces are flat: each is one colour over hundreds of pixels; edges are few.
        colours, counts = numpy.unique(cls.lit_colours, axis=0, return_counts=True)
        cls.faces = {tuple(int(level) for level in colour)
                     for colour, count in zip(colours, counts) if count >= 300}

    def test_picture_is_the_reference_picture(self):
        """By the picture rule of korvale_e2e.pictures, which a wrong light or face breaks in
        thousands of pixels; a failure names a difference image."""
        check_picture(self.picture, "window")

    def test_window_size_and_exit(self):
        self.assertEqual(self.status, 0)
        self.assertEqual((self.width, self.height), (800, 450))

    def test_background_is_black_and_object_is_centred(self):
        for x, y in [(0, 0), (799, 0), (0, 449), (799, 449), (50, 225), (750, 225)]:
            self.assertEqual(pixel(self.picture, x, y), (0, 0, 0))
        xs, ys = self.lit_xs, self.lit_ys
        self.assertGreater(len(xs), 0.03 * self.width * self.height)
        self.assertAlmostEqual((xs.min() + xs.max()) / 2, 400, delta=40)
        self.assertAlmostEqual((ys.min() + ys.max()) / 2, 225, delta=40)

    def test_object_has_the_object_colours_hue(self):
        # The object colour scaled by a white light: green and blue keep their share of red.
        red, green, blue = OBJECT_COLOUR
        for r, g, b in self.faces:
            self.assertGreater(r, 20)
            self.assertAlmostEqual(g / r, green / red, delta=2.5 / r)
            self.assertAlmostEqual(b / r, blue / red, delta=2.5 / r)

    def test_faces_have_distinct_shades_brightest_towards_the_light(self):
        self.assertGreaterEqual(len(self.faces), 5)
        centre_x, centre_y = self.lit_xs.mean(), self.lit_ys.mean()

        def towards_light(colour):
            # The light at (1, 1, 1) is up and to the right of the object on screen.
            face = (self.lit_colours == colour).all(axis=1)
            mean_x, mean_y = self.lit_xs[face].mean(), self.lit_ys[face].mean()
            return (mean_x - centre_x) - (mean_y - centre_y)

        brightest = max(self.faces)
        darkest = min(self.faces)
        self.assertGreater(towards_light(brightest), 0)
        self.assertLess(towards_light(darkest), 0)
        self.assertGreater(brightest[0], 2 * darkest[0])
