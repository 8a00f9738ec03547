#include "textfiles.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <sys/stat.h>
#include <unistd.h>

// First block size for a stream read until its end; it doubles as it fills.
static const size_t streamBlockSize = 4096;

// Ends the process with a file failure's status, the lines already printed to
// standard output flushed to it first.
// NOTE: _exit, not exit: exit runs the exit handlers of every library, the GL
// driver's among them, while the program's context is still current, and
// zink's (OpenGL on Vulkan) end in a crash there, losing those lines.
[[noreturn]] static void endRun(int status) {
    fflush(stdout);
    _exit(status);
}

[[noreturn]] static void failOpen(const char *path) {
    fprintf(stderr, "Failed open file, [%s].\n", path);
    endRun(exitOpenFailed);
}

[[noreturn]] static void failAllocate(const char *path) {
    fprintf(stderr, "Failed to allocate memory for reading the file, [%s].\n", path);
    endRun(exitNoMemory);
}

[[noreturn]] static void failRead(const char *path) {
    fprintf(stderr, "Failed while reading [%s] into the file buffer.\n", path);
    endRun(exitReadFailed);
}

// The length is shown as a signed 32-bit count: past 2 GiB the line shows the
// low 32 bits of the length taken as signed (4 GiB + 7 shows 7).
static void printLength(long long length) {
    printf("File length: %d\n", static_cast<int>(static_cast<int32_t>(length)));
}

// NOTE: Linux opens a directory for reading, then reports a meaningless end
// position (LLONG_MAX on ext4) and fails the read, so it is treated as a file
// that cannot be opened.
static bool isDirectory(FILE *file) {
    struct stat status;
    return fstat(fileno(file), &status) == 0 && S_ISDIR(status.st_mode);
}

// Reads a stream that has no end position (pipe, FIFO, terminal) until its
// end, growing the block as it fills and keeping one byte for the NUL. Its
// length is known only once the read is done, so here the length line comes
// after the read, and a failed read prints none.
static char *readStream(FILE *file, const char *path) {
    // Moves nothing on a pipe; clears whatever state the failed seek left.
    rewind(file);

    size_t capacity = streamBlockSize;
    size_t length = 0;
    char *text = static_cast<char *>(malloc(capacity));
    if (text == nullptr) {
        failAllocate(path);
    }
    for (;;) {
        const size_t room = capacity - 1 - length;
        const size_t count = fread(text + length, 1, room, file);
        length += count;
        if (count < room) {
            break; // end of the stream, or a read error
        }
        if (capacity > PTRDIFF_MAX / 2) {
            free(text);
            failAllocate(path);
        }
        char *grown = static_cast<char *>(realloc(text, capacity * 2));
        if (grown == nullptr) {
            free(text);
            failAllocate(path);
        }
        text = grown;
        capacity *= 2;
    }
    if (ferror(file)) {
        free(text);
        failRead(path);
    }

    printLength(static_cast<long long>(length));
    text[length] = '\0';
    fclose(file);
    return text;
}

// Reads a file that has an end position in one allocation and one fread,
// sized from that position; a stream without one goes to readStream. Either
// way a NUL follows the last byte.
char *readTextFile(const char *path) {
    FILE *file = fopen(path, "rb");
    if (file == nullptr) {
        failOpen(path);
    }
    // Unbuffered, so the one fread goes straight into the block and sees the
    // file as it is then: buffered, the seek to the end reads a small file
    // ahead and the read would hand back bytes a cut-short file no longer has.
    setvbuf(file, nullptr, _IONBF, 0);
    if (isDirectory(file)) {
        fclose(file);
        failOpen(path);
    }

    // NOTE: the seek's own result is tested: after a failed seek ftell need
    // not report -1 (it gives 0 for a directory on tmpfs).
    if (fseek(file, 0, SEEK_END) != 0) {
        return readStream(file, path);
    }
    const long length = ftell(file);
    if (length < 0) {
        return readStream(file, path);
    }
    printLength(length);
    rewind(file);

    // No block of PTRDIFF_MAX bytes or more can exist, and length + 1 must not
    // wrap: such a length is an allocation failure.
    if (length >= PTRDIFF_MAX) {
        failAllocate(path);
    }
    const size_t size = static_cast<size_t>(length);
    char *text = static_cast<char *>(malloc(size + 1));
    if (text == nullptr) {
        failAllocate(path);
    }
    if (fread(text, 1, size, file) != size) {
        free(text);
        failRead(path);
    }
    text[size] = '\0';
    fclose(file);
    return text;
}
