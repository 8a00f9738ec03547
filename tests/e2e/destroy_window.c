/* Destroys a window from a connection other than its owner's, as a window
   manager's frame taken down with its children would: the owner's next request
   on it then fails with an X error. Usage: destroy_window <X11 window id> */
#include <X11/Xlib.h>

#include <stdio.h>
#include <stdlib.h>

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s <window id>\n", argv[0]);
        return 64;
    }
    Display *display = XOpenDisplay(NULL);
    if (display == NULL) {
        fprintf(stderr, "destroy_window: cannot open display\n");
        return 69;
    }
    XDestroyWindow(display, (Window)strtoul(argv[1], NULL, 0));
    XSync(display, False);
    XCloseDisplay(display);
    return 0;
}
