// readTextFile ends the process on every failure, so each read runs in a
// forked child and is judged by its exit status and its whole standard output
// and standard error.
#include "child_process.h"
#include "exit_statuses.h"
#include "textfiles.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace {

class ReadTextFile : public testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = testing::TempDir() + "korvale-textfiles-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        directory = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(directory); }

    std::string path(const char *name) const { return directory + "/" + name; }

    std::string directory;
};

void writeFile(const std::string &path, const std::string &bytes) {
    FILE *file = fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr) << path;
    ASSERT_EQ(fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
    ASSERT_EQ(fclose(file), 0);
}

// Bytes of every value, NULs and CRs among them, in a pattern that does not
// repeat every 256 bytes.
std::string patternBytes(size_t count) {
    std::string bytes(count, '\0');
    for (size_t i = 0; i < count; ++i) {
        bytes[i] = static_cast<char>((i * 31 + i / 256) % 256);
    }
    return bytes;
}

// Descriptors this process has open, counted by listing /proc/self/fd.
int openDescriptors() {
    DIR *folder = opendir("/proc/self/fd");
    int count = 0;
    while (folder != nullptr && readdir(folder) != nullptr) {
        ++count;
    }
    if (folder != nullptr) {
        closedir(folder);
    }
    return count;
}

// The child's output: the length line, then the block of size + 1 bytes as
// it came back, its final NUL included. A read that leaves its file open says
// so on standard error.
void echoText(const std::string &path, size_t size) {
    const int before = openDescriptors();
    char *text = readTextFile(path.c_str());
    const int leftOpen = openDescriptors() - before;
    fwrite(text, 1, size + 1, stdout);
    free(text);
    if (leftOpen != 0) {
        fprintf(stderr, "descriptors left open: %d\n", leftOpen);
    }
}

std::string withNul(const std::string &bytes) {
    return bytes + std::string(1, '\0');
}

void expectOutcome(const ChildOutcome &outcome, int status, const std::string &out,
                   const std::string &err) {
    EXPECT_EQ(outcome.signal, 0);
    EXPECT_EQ(outcome.status, status);
    EXPECT_EQ(outcome.out, out);
    EXPECT_EQ(outcome.err, err);
}

TEST_F(ReadTextFile, ReturnsEveryByteOfTheFileThenNul) {
    struct Case {
        const char *name;
        std::string bytes;
        const char *lengthLine;
    };
    const Case cases[] = {
        {"empty", "", "File length: 0\n"},
        {"nuls_and_crs", std::string("a\0b\r\nc\r\0\xff", 9), "File length: 9\n"},
        // more than stdio's buffer, so one fread must deliver it all
        {"large", patternBytes(70000), "File length: 70000\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = path(c.name);
        writeFile(file, c.bytes);
        const ChildOutcome outcome = runInChild([&] { echoText(file, c.bytes.size()); });
        expectOutcome(outcome, 0, c.lengthLine + withNul(c.bytes), "");
    }
}

TEST_F(ReadTextFile, EndsWithStatusOneWhenAPathCannotBeOpened) {
    writeFile(path("shader.vert"), "void main\r\n");
    ASSERT_EQ(mkdir(path("folder").c_str(), 0700), 0);
    struct Case {
        const char *name;
        std::vector<std::string> reads; // read in order; the last one fails
        const char *out;
    };
    const Case cases[] = {
        {"missing", {path("missing")}, ""},
        {"directory", {path("folder")}, ""},
        {"second of two missing", {path("shader.vert"), path("shader.frag")}, "File length: 11\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const ChildOutcome outcome = runInChild([&] {
            for (const std::string &read : c.reads) {
                free(readTextFile(read.c_str()));
            }
        });
        expectOutcome(outcome, expectedOpenFailed, c.out,
                      "Failed open file, [" + c.reads.back() + "].\n");
    }
}

// Standard output through to the pipe, cutting the file named by the cookie
// to 4 bytes at the first write: the length line is written between the
// length query and the read.
ssize_t writeAndCutShort(void *cookie, const char *data, size_t size) {
    const char **fileToCut = static_cast<const char **>(cookie);
    if (*fileToCut != nullptr) {
        if (truncate(*fileToCut, 4) != 0) {
            return -1;
        }
        *fileToCut = nullptr;
    }
    return write(STDOUT_FILENO, data, size);
}

TEST_F(ReadTextFile, EndsWithStatusThreeWhenTheFileIsCutShortBeforeTheRead) {
    const std::string file = path("shrinking");
    writeFile(file, "0123456789");
    const ChildOutcome outcome = runInChild([&] {
        const char *fileToCut = file.c_str();
        const cookie_io_functions_t io = {nullptr, writeAndCutShort, nullptr, nullptr};
        FILE *cuttingOut = fopencookie(&fileToCut, "w", io);
        setvbuf(cuttingOut, nullptr, _IOLBF, 0);
        stdout = cuttingOut;
        readTextFile(file.c_str());
    });
    expectOutcome(outcome, expectedReadFailed, "File length: 10\n",
                  "Failed while reading [" + file + "] into the file buffer.\n");
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool underAddressSanitizer = true;
#elif defined(__has_feature)
constexpr bool underAddressSanitizer = __has_feature(address_sanitizer);
#else
constexpr bool underAddressSanitizer = false;
#endif

// Runs body in a child whose address space may grow by only `room` bytes
// beyond what it already has.
ChildOutcome runWithAddressSpaceRoom(rlim_t room, const std::function<void()> &body) {
    return runInChild([&] {
        long pages = 0;
        FILE *statm = fopen("/proc/self/statm", "r");
        if (statm == nullptr || fscanf(statm, "%ld", &pages) != 1) {
            fputs("cannot read /proc/self/statm\n", stderr);
            _exit(99);
        }
        fclose(statm);
        const rlim_t size = static_cast<rlim_t>(pages) * static_cast<rlim_t>(getpagesize());
        const rlimit limit = {size + room, size + room};
        setrlimit(RLIMIT_AS, &limit);
        body();
    });
}

struct HugeFile {
    const char *name;
    off_t size;             // sparse, so no disk space is used
    const char *lengthLine; // low 32 bits of the size, as signed
    bool limitAddressSpace; // needed unless no block of that size can exist at all
};

// Named in messages by its name alone, not by its bytes (padding among them).
void PrintTo(const HugeFile &file, std::ostream *out) {
    *out << file.name;
}

class ReadHugeFile : public ReadTextFile, public testing::WithParamInterface<HugeFile> {};

TEST_P(ReadHugeFile, EndsWithStatusTwoWhenNoBlockCanHoldIt) {
    const HugeFile &c = GetParam();
    if (c.limitAddressSpace && underAddressSanitizer) {
        GTEST_SKIP() << "AddressSanitizer's shadow memory needs far more address space than "
                        "the limit this case sets";
    }
    // A size whose + 1 does not fit a signed 64-bit count needs tmpfs, which
    // allows it; disk file systems stop far short of it.
    std::string file = c.size == LLONG_MAX ? "/dev/shm/korvale-textfiles-XXXXXX" : path(c.name);
    const int fd = c.size == LLONG_MAX ? mkstemp(file.data())
                                       : open(file.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600);
    if (fd < 0 || ftruncate(fd, c.size) != 0) {
        const int error = errno;
        if (fd >= 0) {
            close(fd);
            unlink(file.c_str());
        }
        GTEST_SKIP() << "cannot make a sparse file of " << c.size << " bytes at " << file << ": "
                     << strerror(error);
    }
    close(fd);
    const auto read = [&] { readTextFile(file.c_str()); };
    // 256 MiB of room, well below every size here.
    const ChildOutcome outcome =
        c.limitAddressSpace ? runWithAddressSpaceRoom(rlim_t{1} << 28, read) : runInChild(read);
    unlink(file.c_str());
    expectOutcome(outcome, expectedNoMemory, c.lengthLine,
                  "Failed to allocate memory for reading the file, [" + file + "].\n");
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, ReadHugeFile,
    testing::Values(HugeFile{"three_gib", 3LL << 30, "File length: -1073741824\n", true},
                    HugeFile{"four_gib_and_7", (4LL << 30) + 7, "File length: 7\n", true},
                    HugeFile{"largest", LLONG_MAX, "File length: -1\n", false}),
    [](const testing::TestParamInfo<HugeFile> &info) { return std::string(info.param.name); });

// A device that reports an end position of 0 reads as an empty text.
TEST(ReadTextFileDevice, ReadsDevNullAsAnEmptyText) {
    const ChildOutcome outcome = runInChild([] { echoText("/dev/null", 0); });
    expectOutcome(outcome, 0, "File length: 0\n" + withNul(""), "");
}

// Writes bytes into the FIFO from a separate process, in pieces.
pid_t startFifoWriter(const std::string &fifo, const std::string &bytes) {
    const pid_t writer = fork();
    if (writer == 0) {
        alarm(childTimeoutSeconds);
        const int fd = open(fifo.c_str(), O_WRONLY);
        for (size_t done = 0; fd >= 0 && done < bytes.size();) {
            const size_t piece = std::min<size_t>(bytes.size() - done, 3000);
            const ssize_t written = write(fd, bytes.data() + done, piece);
            if (written <= 0) {
                _exit(1);
            }
            done += static_cast<size_t>(written);
        }
        _exit(fd >= 0 ? 0 : 1);
    }
    return writer;
}

// Streams have no end position: they are read until their end, and the
// length line follows the read.
TEST_F(ReadTextFile, ReadsAStreamWithoutAnEndPositionUntilItsEnd) {
    const std::string fifo = path("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string bytes = patternBytes(100000);
    const pid_t writer = startFifoWriter(fifo, bytes);
    ASSERT_GT(writer, 0);

    const ChildOutcome outcome = runInChild([&] { echoText(fifo, bytes.size()); });
    int writerStatus = -1;
    waitpid(writer, &writerStatus, 0);
    EXPECT_EQ(writerStatus, 0);
    expectOutcome(outcome, 0, "File length: 100000\n" + withNul(bytes), "");
}

// A writer that never stops: growing the block for it must fail, as it
// does for a regular file too big for memory. Nothing has been read whole,
// so no length line comes before the failure.
TEST_F(ReadTextFile, EndsWithStatusTwoWhenAStreamOutgrowsMemory) {
    if (underAddressSanitizer) {
        GTEST_SKIP() << "AddressSanitizer's shadow memory needs far more address space than "
                        "the limit this case sets";
    }
    const std::string fifo = path("endless");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        alarm(childTimeoutSeconds);
        const int fd = open(fifo.c_str(), O_WRONLY);
        static const char block[65536] = {};
        // Ends by SIGPIPE once the reader has gone.
        while (fd >= 0 && write(fd, block, sizeof block) > 0) {
        }
        _exit(1);
    }
    // 64 MiB of room: the block stops growing at 32 MiB or 64 MiB.
    const ChildOutcome outcome =
        runWithAddressSpaceRoom(rlim_t{1} << 26, [&] { readTextFile(fifo.c_str()); });
    kill(writer, SIGKILL);
    waitpid(writer, nullptr, 0);
    expectOutcome(outcome, expectedNoMemory, "",
                  "Failed to allocate memory for reading the file, [" + fifo + "].\n");
}

TEST(ReadTextFileDevice, ReadsATerminalUntilEndOfFile) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string terminal = ptsname(master);
    // One line, then the end-of-file character (^D) of a terminal's default settings.
    ASSERT_EQ(write(master, "abc\n\x04", 5), 5);

    const ChildOutcome outcome = runInChild([&] { echoText(terminal, 4); });
    close(master);
    expectOutcome(outcome, 0, "File length: 4\n" + withNul("abc\n"), "");
}

} // namespace
