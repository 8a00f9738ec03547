/* Preloaded into korvale by the end-to-end tests: writes every GLFW call the
   program makes (and glewInit) with its arguments and result to the file named
   by KORVALE_GLFW_LOG, one line each, then forwards the call unchanged.
   When KORVALE_AT_START names a shell command, it runs once right after sticky
   keys are switched on, before the first frame, with KORVALE_X11_WINDOW set to
   the window's X11 id, or empty when the window is not an X11 window: that is
   how a key press or close request is made to be pending when the first frame
   starts. When KORVALE_GL_ERRORS is set, every
   buffer swap first logs the GL errors raised since the last one.
   When KORVALE_BEFORE_CALL names a call and a count ("glfwSwapBuffers 2"; the
   count is 1 when left out), KORVALE_BEFORE_CALL_COMMAND runs right before
   the program's call of that number, and the call waits until it has ended:
   that is how a test holds the program at a chosen point.
   When KORVALE_LOG_EVENTS is set, what GLFW tells the window is logged too,
   as lines that start with "event:": the keyboard focus it gains or loses and
   the window and framebuffer sizes it reports, each handed on to the
   program's own callback, if it set one.
   When KORVALE_RENDERER_LOG names a file, the renderer and version strings
   (GL_RENDERER, GL_VERSION) of the first context the program makes current are
   written to it, a line each: the driver that draws, and its release. It is asked of libGL (or
   libOpenGL) itself, so that a trace of the program's GL calls (apitrace's preload) does not see
   the question. */
#define _GNU_SOURCE
#include <GL/glew.h>
#include <GLFW/glfw3.h>

#include <dlfcn.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* GLFW calls its own exported functions too (glfwCreateWindow makes the new
   context current and restores the old one); only the program's calls count,
   so nothing is logged while a logged call is under way. */
static int depth;

static FILE *logFile(void) {
    static FILE *file;
    if (file == NULL) {
        const char *path = getenv("KORVALE_GLFW_LOG");
        file = fopen(path != NULL ? path : "/dev/null", "w");
        if (file == NULL) {
            fprintf(stderr, "glfw_call_log: cannot write %s\n", path);
            abort();
        }
        setvbuf(file, NULL, _IOLBF, 0);
    }
    return file;
}

static void logCall(const char *format, ...) {
    if (depth > 0) {
        return;
    }
    va_list arguments;
    va_start(arguments, format);
    vfprintf(logFile(), format, arguments);
    va_end(arguments);
    fputc('\n', logFile());
}

/* Events come inside glfwPollEvents and the like, while a logged call is under
   way, so they are logged whatever the depth. */
static void logEvent(const char *format, ...) {
    va_list arguments;
    va_start(arguments, format);
    fputs("event: ", logFile());
    vfprintf(logFile(), format, arguments);
    va_end(arguments);
    fputc('\n', logFile());
}

static int loggingEvents(void) {
    return getenv("KORVALE_LOG_EVENTS") != NULL;
}

static void *next(const char *name) {
    void *function = dlsym(RTLD_NEXT, name);
    if (function == NULL) {
        fprintf(stderr, "glfw_call_log: no %s\n", name);
        abort();
    }
    return function;
}

/* Runs KORVALE_BEFORE_CALL_COMMAND if this is the program's call that
   KORVALE_BEFORE_CALL names; GLFW's calls of its own functions do not count. */
static void runCommandBefore(const char *name) {
    static int calls;
    const char *chosen = getenv("KORVALE_BEFORE_CALL");
    const char *command = getenv("KORVALE_BEFORE_CALL_COMMAND");
    if (depth > 0 || chosen == NULL || command == NULL) {
        return;
    }
    char chosenName[64];
    int count = 1;
    if (sscanf(chosen, "%63s %d", chosenName, &count) < 1 || strcmp(chosenName, name) != 0 ||
        ++calls != count) {
        return;
    }
    if (system(command) != 0) {
        fprintf(stderr, "glfw_call_log: the command before %s failed: %s\n", chosen, command);
    }
}

/* Finds the real function, once, then runs the command chosen to run before
   this call, if any. */
#define ENTER(name)                                                                                \
    static __typeof__(&name) real_##name;                                                          \
    if (real_##name == NULL)                                                                       \
        real_##name = (__typeof__(&name))next(#name);                                              \
    runCommandBefore(#name)

/* Runs a call of the real function with logging switched off inside it. */
#define CALL(expression)                                                                           \
    (depth++, expression);                                                                         \
    depth--

int glfwInit(void) {
    ENTER(glfwInit);
    const int experimental = glewExperimental;
    const int result = CALL(real_glfwInit());
    logCall("glfwInit() = %d [glewExperimental=%d]", result, experimental);
    return result;
}

void glfwWindowHint(int hint, int value) {
    ENTER(glfwWindowHint);
    logCall("glfwWindowHint(0x%x, 0x%x)", hint, value);
    CALL(real_glfwWindowHint(hint, value));
}

/* The program's own size callbacks, called by the logger's while events are
   logged. */
static GLFWframebuffersizefun programFramebufferSize;
static GLFWwindowsizefun programWindowSize;

static void noteFocus(GLFWwindow *window, int focused) {
    (void)window;
    logEvent("window %s", focused ? "focused" : "unfocused");
}

static void noteFramebufferSize(GLFWwindow *window, int width, int height) {
    logEvent("framebuffer size %d x %d", width, height);
    if (programFramebufferSize != NULL) {
        programFramebufferSize(window, width, height);
    }
}

static void noteWindowSize(GLFWwindow *window, int width, int height) {
    logEvent("window size %d x %d", width, height);
    if (programWindowSize != NULL) {
        programWindowSize(window, width, height);
    }
}

/* The logger's callbacks, set through the real GLFW calls, so that the program's
   later calls to set its own only change what they hand on to. */
static void watchWindowEvents(GLFWwindow *window) {
    GLFWwindowfocusfun (*setFocus)(GLFWwindow *, GLFWwindowfocusfun) =
        (GLFWwindowfocusfun(*)(GLFWwindow *, GLFWwindowfocusfun))next("glfwSetWindowFocusCallback");
    GLFWframebuffersizefun (*setFramebufferSize)(GLFWwindow *, GLFWframebuffersizefun) =
        (GLFWframebuffersizefun(*)(GLFWwindow *, GLFWframebuffersizefun))next(
            "glfwSetFramebufferSizeCallback");
    GLFWwindowsizefun (*setWindowSize)(GLFWwindow *, GLFWwindowsizefun) =
        (GLFWwindowsizefun(*)(GLFWwindow *, GLFWwindowsizefun))next("glfwSetWindowSizeCallback");
    setFocus(window, noteFocus);
    setFramebufferSize(window, noteFramebufferSize);
    setWindowSize(window, noteWindowSize);
    /* A focus that came while the window was being made reached no callback. */
    int (*getAttribute)(GLFWwindow *, int) =
        (int (*)(GLFWwindow *, int))next("glfwGetWindowAttrib");
    if (getAttribute(window, GLFW_FOCUSED)) {
        noteFocus(window, GLFW_TRUE);
    }
}

GLFWwindow *glfwCreateWindow(int width, int height, const char *title, GLFWmonitor *monitor,
                             GLFWwindow *share) {
    ENTER(glfwCreateWindow);
    GLFWwindow *window = CALL(real_glfwCreateWindow(width, height, title, monitor, share));
    logCall("glfwCreateWindow(%d, %d, \"%s\", %s, %s) = %s", width, height, title,
            monitor ? "monitor" : "NULL", share ? "share" : "NULL", window ? "window" : "NULL");
    if (window != NULL && loggingEvents()) {
        watchWindowEvents(window);
    }
    return window;
}

/* Writes the current context's renderer and version strings to
   KORVALE_RENDERER_LOG, once. */
static void logRenderer(void) {
    static int logged;
    const char *path = getenv("KORVALE_RENDERER_LOG");
    if (logged || path == NULL) {
        return;
    }
    logged = 1;
    void *library = dlopen("libGL.so.1", RTLD_LAZY | RTLD_NOLOAD);
    if (library == NULL) {
        library = dlopen("libOpenGL.so.0", RTLD_LAZY | RTLD_NOLOAD);
    }
    const GLubyte *(*getString)(GLenum) =
        library != NULL ? (const GLubyte *(*)(GLenum))dlsym(library, "glGetString") : NULL;
    FILE *file = fopen(path, "w");
    if (file == NULL) {
        fprintf(stderr, "glfw_call_log: cannot write %s\n", path);
        abort();
    }
    const GLenum names[] = {GL_RENDERER, GL_VERSION};
    for (size_t i = 0; i < sizeof names / sizeof names[0]; i++) {
        const GLubyte *text = getString != NULL ? getString(names[i]) : NULL;
        fprintf(file, "%s\n", text != NULL ? (const char *)text : "");
    }
    fclose(file);
}

void glfwMakeContextCurrent(GLFWwindow *window) {
    ENTER(glfwMakeContextCurrent);
    logCall("glfwMakeContextCurrent(%s)", window ? "window" : "NULL");
    CALL(real_glfwMakeContextCurrent(window));
    if (window != NULL && depth == 0) {
        logRenderer();
    }
}

GLenum GLEWAPIENTRY glewInit(void) {
    ENTER(glewInit);
    const int experimental = glewExperimental;
    const GLenum result = CALL(real_glewInit());
    logCall("glewInit() = %u [glewExperimental=%d]", result, experimental);
    return result;
}

/* GLFW 3.4's glfwGetPlatform value for X11; GLFW 3.3 has no such call. */
#define PLATFORM_X11 0x00060004

/* GLFW 3.3 built for Wayland alone has no glfwGetX11Window; GLFW 3.4 has it on
   every platform, and raises an error and gives 0 for a window that is not an
   X11 one. So the platform is asked first, where it can be. */
static void windowX11Id(GLFWwindow *window, char *id, size_t size) {
    int (*getPlatform)(void) = (int (*)(void))dlsym(RTLD_NEXT, "glfwGetPlatform");
    unsigned long (*getX11Window)(GLFWwindow *) =
        (unsigned long (*)(GLFWwindow *))dlsym(RTLD_NEXT, "glfwGetX11Window");
    id[0] = '\0';
    if (getX11Window != NULL && (getPlatform == NULL || getPlatform() == PLATFORM_X11)) {
        snprintf(id, size, "%lu", getX11Window(window));
    }
}

static void runStartAction(GLFWwindow *window) {
    const char *command = getenv("KORVALE_AT_START");
    if (command == NULL) {
        return;
    }
    char id[32];
    windowX11Id(window, id, sizeof id);
    setenv("KORVALE_X11_WINDOW", id, 1);
    if (system(command) != 0) {
        fprintf(stderr, "glfw_call_log: start action failed: %s\n", command);
    }
}

void glfwSetInputMode(GLFWwindow *window, int mode, int value) {
    ENTER(glfwSetInputMode);
    logCall("glfwSetInputMode(window, 0x%x, 0x%x)", mode, value);
    CALL(real_glfwSetInputMode(window, mode, value));
    runStartAction(window);
}

void glfwGetWindowSize(GLFWwindow *window, int *width, int *height) {
    ENTER(glfwGetWindowSize);
    CALL(real_glfwGetWindowSize(window, width, height));
    logCall("glfwGetWindowSize(window) = %d x %d", *width, *height);
}

GLFWframebuffersizefun glfwSetFramebufferSizeCallback(GLFWwindow *window,
                                                      GLFWframebuffersizefun callback) {
    ENTER(glfwSetFramebufferSizeCallback);
    GLFWframebuffersizefun previous = programFramebufferSize;
    if (loggingEvents()) {
        programFramebufferSize = callback;
    } else {
        previous = CALL(real_glfwSetFramebufferSizeCallback(window, callback));
    }
    logCall("glfwSetFramebufferSizeCallback(window, %s) = %s", callback ? "callback" : "NULL",
            previous ? "callback" : "NULL");
    return previous;
}

GLFWwindowsizefun glfwSetWindowSizeCallback(GLFWwindow *window, GLFWwindowsizefun callback) {
    ENTER(glfwSetWindowSizeCallback);
    GLFWwindowsizefun previous = programWindowSize;
    if (loggingEvents()) {
        programWindowSize = callback;
    } else {
        previous = CALL(real_glfwSetWindowSizeCallback(window, callback));
    }
    logCall("glfwSetWindowSizeCallback(window, %s) = %s", callback ? "callback" : "NULL",
            previous ? "callback" : "NULL");
    return previous;
}

void glfwGetFramebufferSize(GLFWwindow *window, int *width, int *height) {
    ENTER(glfwGetFramebufferSize);
    CALL(real_glfwGetFramebufferSize(window, width, height));
    logCall("glfwGetFramebufferSize(window) = %d x %d", *width, *height);
}

GLFWwindow *glfwGetCurrentContext(void) {
    ENTER(glfwGetCurrentContext);
    GLFWwindow *window = CALL(real_glfwGetCurrentContext());
    logCall("glfwGetCurrentContext() = %s", window ? "window" : "NULL");
    return window;
}

static void logGlErrors(void) {
    if (getenv("KORVALE_GL_ERRORS") == NULL) {
        return;
    }
    for (GLenum error = glGetError(); error != GL_NO_ERROR; error = glGetError()) {
        logCall("glGetError() = 0x%x", error);
    }
}

void glfwSwapBuffers(GLFWwindow *window) {
    ENTER(glfwSwapBuffers);
    logGlErrors();
    logCall("glfwSwapBuffers(window)");
    CALL(real_glfwSwapBuffers(window));
}

void glfwPollEvents(void) {
    ENTER(glfwPollEvents);
    logCall("glfwPollEvents()");
    CALL(real_glfwPollEvents());
}

int glfwGetKey(GLFWwindow *window, int key) {
    ENTER(glfwGetKey);
    const int state = CALL(real_glfwGetKey(window, key));
    logCall("glfwGetKey(window, %d) = %d", key, state);
    return state;
}

int glfwWindowShouldClose(GLFWwindow *window) {
    ENTER(glfwWindowShouldClose);
    const int result = CALL(real_glfwWindowShouldClose(window));
    logCall("glfwWindowShouldClose(window) = %d", result);
    return result;
}

void glfwTerminate(void) {
    ENTER(glfwTerminate);
    logCall("glfwTerminate()");
    CALL(real_glfwTerminate());
}
