/* Preloaded into sanitized runs: dlclose leaves every library loaded, so the
   GL driver and the window system's libraries are still mapped when
   LeakSanitizer looks at the end of the run, and what they leak is traced to
   a library by name rather than to "<unknown module>". */
#include <dlfcn.h>

int dlclose(void *handle) {
    (void)handle;
    return 0;
}
