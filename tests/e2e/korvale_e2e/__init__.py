"""The end-to-end harness: the real korvale binary, run and watched from
outside, one concern a module.

- facts: what the tests take as given, each read from its one home;
- processes: one run of the program (Run) and the one way to wait;
- servers: the private Xvfb screens and Weston the program runs on;
- session_compositor: what sway, mutter and KWin share; sway, mutter, kwin: each of them;
- wayland_input, wayland_proxy: keys sent, and a compositor's messages held back, over
  Wayland's wire protocol;
- display_proxy: a display that stops taking the program's requests on cue;
- traces: the GL calls apitrace records;
- pictures: screenshots as arrays, and the rule that holds them to the reference;
- skips: the mark of tests that may skip on a machine that lacks something."""
