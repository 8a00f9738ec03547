/* Preloaded into korvale by the end-to-end tests where the compositor offers
   no screenshot: right before the program's buffer swap number
   KORVALE_BACK_BUFFER_SWAP (1 when unset), reads the whole back buffer, the
   frame about to be shown, in RGBA and writes it to the file that
   KORVALE_BACK_BUFFER names, as a PAM picture (top row first). The file
   appears whole: it is written under another name and then renamed. Its
   alpha channel is what a compositor that blends by alpha would use. */
#define _GNU_SOURCE
#include <GL/gl.h>
#include <GLFW/glfw3.h>

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>

static void *next(const char *name) {
    void *function = dlsym(RTLD_NEXT, name);
    if (function == NULL) {
        fprintf(stderr, "back_buffer: no %s\n", name);
        abort();
    }
    return function;
}

/* GL's rows run bottom to top; the file's run top to bottom. */
static void writePicture(const char *path, const unsigned char *pixels, int width, int height) {
    char partial[4096];
    snprintf(partial, sizeof partial, "%s.part", path);
    FILE *file = fopen(partial, "wb");
    if (file == NULL) {
        fprintf(stderr, "back_buffer: cannot write %s\n", partial);
        abort();
    }
    fprintf(file, "P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n",
            width, height);
    const size_t row = 4 * (size_t)width;
    for (int y = height - 1; y >= 0; y--) {
        fwrite(pixels + row * (size_t)y, 1, row, file);
    }
    if (fclose(file) != 0 || rename(partial, path) != 0) {
        fprintf(stderr, "back_buffer: cannot write %s\n", path);
        abort();
    }
}

/* The framebuffer's size from GLFW itself, past any logger preloaded ahead,
   so that the logger does not log the call as the program's. */
static void readBackBuffer(GLFWwindow *window, const char *path) {
    void (*getFramebufferSize)(GLFWwindow *, int *, int *) =
        (void (*)(GLFWwindow *, int *, int *))next("glfwGetFramebufferSize");
    int width = 0;
    int height = 0;
    getFramebufferSize(window, &width, &height);
    unsigned char *pixels = malloc(4 * (size_t)width * (size_t)height);
    if (pixels == NULL) {
        abort();
    }
    /* The program changes no read state: it reads the back buffer, and rows of
       RGBA pixels meet the default pack alignment of 4. */
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    writePicture(path, pixels, width, height);
    free(pixels);
}

void glfwSwapBuffers(GLFWwindow *window) {
    static void (*real)(GLFWwindow *);
    static int swaps;
    if (real == NULL) {
        real = (void (*)(GLFWwindow *))next("glfwSwapBuffers");
    }
    const char *path = getenv("KORVALE_BACK_BUFFER");
    const char *chosen = getenv("KORVALE_BACK_BUFFER_SWAP");
    if (path != NULL && ++swaps == (chosen != NULL ? atoi(chosen) : 1)) {
        readBackBuffer(window, path);
    }
    real(window);
}
