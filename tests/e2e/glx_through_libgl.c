/* Preloaded into korvale behind apitrace, so that the trace holds the GLX calls
   of GLFW 3.4 as it does those of GLFW 3.3. GLFW 3.3 loads GLX from libGL.so.1,
   which apitrace stands in for; GLFW 3.4 asks for libGLX.so.0 first, whose
   functions apitrace never sees, and the trace then has no glXMakeCurrent, no
   glXSwapBuffers and no GLX tear-down. Both libraries export the same GLX
   functions, so GLFW is handed libGL.so.1 instead, through the process's first
   dlopen (apitrace's), which gives back apitrace's stand-in. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef void *(*Open)(const char *, int);

static Open find(void *where) {
    Open function = (Open)dlsym(where, "dlopen");
    if (function == NULL) {
        fprintf(stderr, "glx_through_libgl: no dlopen\n");
        abort();
    }
    return function;
}

void *dlopen(const char *filename, int flags) {
    if (filename != NULL && strcmp(filename, "libGLX.so.0") == 0) {
        return find(RTLD_DEFAULT)("libGL.so.1", flags);
    }
    static Open next;
    if (next == NULL) {
        next = find(RTLD_NEXT);
    }
    return next(filename, flags);
}
