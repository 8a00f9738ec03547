/* Preloaded into korvale by the end-to-end tests: writes every GLFW call the
   program makes (and glewInit) with its arguments and result to the file named
   by KORVALE_GLFW_LOG, one line each, then forwards the call unchanged.
   When KORVALE_AT_START names a shell command, it runs once right after sticky
   keys are switched on, before the first frame, with KORVALE_X11_WINDOW set to
   the window's X11 id, or empty when the window is not an X11 window: that is
   how a key press or close request is made to be pending when the first frame
   starts. When KORVALE_GL_ERRORS is set, every
   buffer swap first logs the GL errors raised since the last one. */
#define _GNU_SOURCE
#include <GL/glew.h>
#include <GLFW/glfw3.h>

#include <dlfcn.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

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

static void *next(const char *name) {
    void *function = dlsym(RTLD_NEXT, name);
    if (function == NULL) {
        fprintf(stderr, "glfw_call_log: no %s\n", name);
        abort();
    }
    return function;
}

#define REAL(name)                                                                                 \
    static __typeof__(&name) real_##name;                                                          \
    if (real_##name == NULL)                                                                       \
    real_##name = (__typeof__(&name))next(#name)

/* Runs a call of the real function with logging switched off inside it. */
#define CALL(expression)                                                                           \
    (depth++, expression);                                                                         \
    depth--

int glfwInit(void) {
    REAL(glfwInit);
    const int experimental = glewExperimental;
    const int result = CALL(real_glfwInit());
    logCall("glfwInit() = %d [glewExperimental=%d]", result, experimental);
    return result;
}

void glfwWindowHint(int hint, int value) {
    REAL(glfwWindowHint);
    logCall("glfwWindowHint(0x%x, 0x%x)", hint, value);
    CALL(real_glfwWindowHint(hint, value));
}

GLFWwindow *glfwCreateWindow(int width, int height, const char *title, GLFWmonitor *monitor,
                             GLFWwindow *share) {
    REAL(glfwCreateWindow);
    GLFWwindow *window = CALL(real_glfwCreateWindow(width, height, title, monitor, share));
    logCall("glfwCreateWindow(%d, %d, \"%s\", %s, %s) = %s", width, height, title,
            monitor ? "monitor" : "NULL", share ? "share" : "NULL", window ? "window" : "NULL");
    return window;
}

void glfwMakeContextCurrent(GLFWwindow *window) {
    REAL(glfwMakeContextCurrent);
    logCall("glfwMakeContextCurrent(%s)", window ? "window" : "NULL");
    CALL(real_glfwMakeContextCurrent(window));
}

GLenum GLEWAPIENTRY glewInit(void) {
    REAL(glewInit);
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
    REAL(glfwSetInputMode);
    logCall("glfwSetInputMode(window, 0x%x, 0x%x)", mode, value);
    CALL(real_glfwSetInputMode(window, mode, value));
    runStartAction(window);
}

void glfwGetWindowSize(GLFWwindow *window, int *width, int *height) {
    REAL(glfwGetWindowSize);
    CALL(real_glfwGetWindowSize(window, width, height));
    logCall("glfwGetWindowSize(window) = %d x %d", *width, *height);
}

GLFWframebuffersizefun glfwSetFramebufferSizeCallback(GLFWwindow *window,
                                                      GLFWframebuffersizefun callback) {
    REAL(glfwSetFramebufferSizeCallback);
    GLFWframebuffersizefun previous = CALL(real_glfwSetFramebufferSizeCallback(window, callback));
    logCall("glfwSetFramebufferSizeCallback(window, %s) = %s", callback ? "callback" : "NULL",
            previous ? "callback" : "NULL");
    return previous;
}

GLFWwindowsizefun glfwSetWindowSizeCallback(GLFWwindow *window, GLFWwindowsizefun callback) {
    REAL(glfwSetWindowSizeCallback);
    GLFWwindowsizefun previous = CALL(real_glfwSetWindowSizeCallback(window, callback));
    logCall("glfwSetWindowSizeCallback(window, %s) = %s", callback ? "callback" : "NULL",
            previous ? "callback" : "NULL");
    return previous;
}

void glfwGetFramebufferSize(GLFWwindow *window, int *width, int *height) {
    REAL(glfwGetFramebufferSize);
    CALL(real_glfwGetFramebufferSize(window, width, height));
    logCall("glfwGetFramebufferSize(window) = %d x %d", *width, *height);
}

GLFWwindow *glfwGetCurrentContext(void) {
    REAL(glfwGetCurrentContext);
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
    REAL(glfwSwapBuffers);
    logGlErrors();
    logCall("glfwSwapBuffers(window)");
    CALL(real_glfwSwapBuffers(window));
}

void glfwPollEvents(void) {
    REAL(glfwPollEvents);
    logCall("glfwPollEvents()");
    CALL(real_glfwPollEvents());
}

int glfwGetKey(GLFWwindow *window, int key) {
    REAL(glfwGetKey);
    const int state = CALL(real_glfwGetKey(window, key));
    logCall("glfwGetKey(window, %d) = %d", key, state);
    return state;
}

int glfwWindowShouldClose(GLFWwindow *window) {
    REAL(glfwWindowShouldClose);
    const int result = CALL(real_glfwWindowShouldClose(window));
    logCall("glfwWindowShouldClose(window) = %d", result);
    return result;
}

void glfwTerminate(void) {
    REAL(glfwTerminate);
    logCall("glfwTerminate()");
    CALL(real_glfwTerminate());
}
