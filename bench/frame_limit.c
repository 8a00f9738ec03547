/* Preloaded into any GLFW program: ends the run after exactly KORVALE_FRAMES
   buffer swaps by setting the window's close flag, so that the program's own
   exit test stops it after that frame, with no keyboard. When KORVALE_FRAME_LOG
   names a file, it keeps the time of every swap and at exit writes there one
   "key value" pair a line:
     frames        swaps seen
     startup_ns    from KORVALE_LAUNCH_NS (CLOCK_MONOTONIC, taken by the
                   launcher just before it started the process) to the return
                   of the first swap; 0 without KORVALE_LAUNCH_NS
     frame_ns      median time from one swap's return to the next
     peak_rss_kib  peak resident memory of the process
     framebuffer_width, framebuffer_height
                   the window's framebuffer at the last swap, which says
                   the output scale the run met
   Under callgrind it also dumps the counts at the first swap (dump 1: the
   start-up), at swap KORVALE_WARMUP_FRAMES (dump 2: the warm-up) and at the
   last swap (dump 3: the frames in between); outside valgrind these requests
   do nothing. A dump, unlike CALLGRIND_ZERO_STATS, resets every thread's
   counts, and llvmpipe draws on threads of its own. */
#define _GNU_SOURCE
#include <GLFW/glfw3.h>

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <time.h>
#include <valgrind/callgrind.h>

static long frameLimit;
static long warmupFrames;
static long swaps;
static long long *swapTimes; /* CLOCK_MONOTONIC nanoseconds after each swap */
static int lastFramebufferWidth;
static int lastFramebufferHeight;

static long long now(void) {
    struct timespec time;
    clock_gettime(CLOCK_MONOTONIC, &time);
    return time.tv_sec * 1000000000LL + time.tv_nsec;
}

static long environmentNumber(const char *name, long fallback) {
    const char *text = getenv(name);
    return text != NULL ? atol(text) : fallback;
}

static int compareTimes(const void *a, const void *b) {
    const long long x = *(const long long *)a;
    const long long y = *(const long long *)b;
    return (x > y) - (x < y);
}

/* Median interval between consecutive swaps; sorts the intervals in place. */
static long long medianFrameTime(void) {
    const long recorded = swaps < frameLimit + 1 ? swaps : frameLimit + 1;
    if (recorded < 2) {
        return 0;
    }
    const long count = recorded - 1;
    for (long i = 0; i < count; i++) {
        swapTimes[i] = swapTimes[i + 1] - swapTimes[i];
    }
    qsort(swapTimes, (size_t)count, sizeof swapTimes[0], compareTimes);
    return swapTimes[count / 2];
}

__attribute__((constructor)) static void start(void) {
    frameLimit = environmentNumber("KORVALE_FRAMES", 1000);
    warmupFrames = environmentNumber("KORVALE_WARMUP_FRAMES", 10);
    if (getenv("KORVALE_FRAME_LOG") == NULL) {
        return; /* nothing to report: no times kept, so no memory grows with the run */
    }
    swapTimes = calloc((size_t)frameLimit + 1, sizeof swapTimes[0]);
    if (swapTimes == NULL) {
        fputs("frame_limit: no memory for the swap times\n", stderr);
        abort();
    }
}

__attribute__((destructor)) static void finish(void) {
    const char *path = getenv("KORVALE_FRAME_LOG");
    if (path == NULL) {
        return;
    }
    FILE *file = fopen(path, "w");
    if (file == NULL) {
        return;
    }
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    const char *launch = getenv("KORVALE_LAUNCH_NS");
    const long long startup = launch != NULL && swaps > 0 ? swapTimes[0] - atoll(launch) : 0;
    fprintf(file, "frames %ld\n", swaps);
    fprintf(file, "startup_ns %lld\n", startup);
    fprintf(file, "frame_ns %lld\n", medianFrameTime());
    fprintf(file, "peak_rss_kib %ld\n", usage.ru_maxrss);
    fprintf(file, "framebuffer_width %d\n", lastFramebufferWidth);
    fprintf(file, "framebuffer_height %d\n", lastFramebufferHeight);
    fclose(file);
}

void glfwSwapBuffers(GLFWwindow *window) {
    static void (*realSwapBuffers)(GLFWwindow *);
    if (realSwapBuffers == NULL) {
        realSwapBuffers = (void (*)(GLFWwindow *))dlsym(RTLD_NEXT, "glfwSwapBuffers");
        if (realSwapBuffers == NULL) {
            fputs("frame_limit: no glfwSwapBuffers to forward to\n", stderr);
            abort();
        }
    }
    realSwapBuffers(window);
    if (swapTimes != NULL && swaps <= frameLimit) {
        swapTimes[swaps] = now();
    }
    swaps++;

    if (swaps == 1) {
        CALLGRIND_DUMP_STATS_AT("startup");
    }
    if (swaps == warmupFrames) {
        CALLGRIND_DUMP_STATS_AT("warm-up");
    }
    if (swaps == frameLimit) {
        CALLGRIND_DUMP_STATS_AT("frames");
        if (swapTimes != NULL) {
            glfwGetFramebufferSize(window, &lastFramebufferWidth, &lastFramebufferHeight);
        }
        glfwSetWindowShouldClose(window, GLFW_TRUE);
    }
}
