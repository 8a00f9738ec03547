#pragma once

// Runs a function in a forked child and hands back how the child ended and
// every byte it wrote to standard output and standard error, for the code
// paths that end the process.
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

struct ChildOutcome {
    int status; // exit status, or -1 when a signal ended the child
    int signal; // the signal that ended the child, or 0
    std::string out;
    std::string err;
};

// A child that hangs is ended by SIGALRM after this long: the bound of every
// wait in the tests, wait_seconds in scripts/settings.sh, which
// tests/e2e/test_shared_facts.py holds this copy to.
static const unsigned childTimeoutSeconds = 300;

// Reads both pipes as the child writes, so neither can fill up and stall it.
inline void collectChildOutput(int outFd, int errFd, std::string *out, std::string *err) {
    pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    std::string *sinks[2] = {out, err};
    int openCount = 2;
    while (openCount > 0) {
        if (poll(fds, 2, -1) < 0) {
            continue; // interrupted
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            char chunk[4096];
            const ssize_t count = read(fds[i].fd, chunk, sizeof chunk);
            if (count > 0) {
                sinks[i]->append(chunk, static_cast<size_t>(count));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                --openCount;
            }
        }
    }
}

// The child runs body with its standard output and standard error on pipes;
// if body returns, the child flushes its streams and exits with status 0.
// The child makes no GL call unless body does: it must not.
inline ChildOutcome runInChild(const std::function<void()> &body) {
    int outPipe[2];
    int errPipe[2];
    if (pipe(outPipe) != 0 || pipe(errPipe) != 0) {
        return {-1, 0, "", "runInChild: pipe failed"};
    }
    fflush(nullptr); // nothing buffered in the parent may be written twice

    const pid_t child = fork();
    if (child < 0) {
        close(outPipe[0]);
        close(outPipe[1]);
        close(errPipe[0]);
        close(errPipe[1]);
        return {-1, 0, "", "runInChild: fork failed"};
    }
    if (child == 0) {
        dup2(outPipe[1], STDOUT_FILENO);
        dup2(errPipe[1], STDERR_FILENO);
        close(outPipe[0]);
        close(outPipe[1]);
        close(errPipe[0]);
        close(errPipe[1]);
        alarm(childTimeoutSeconds);
        body();
        fflush(nullptr);
        _exit(0);
    }
    close(outPipe[1]);
    close(errPipe[1]);

    ChildOutcome outcome = {-1, 0, "", ""};
    collectChildOutput(outPipe[0], errPipe[0], &outcome.out, &outcome.err);
    int waitStatus = 0;
    waitpid(child, &waitStatus, 0);
    if (WIFEXITED(waitStatus)) {
        outcome.status = WEXITSTATUS(waitStatus);
    } else if (WIFSIGNALED(waitStatus)) {
        outcome.signal = WTERMSIG(waitStatus);
    }
    return outcome;
}

// Runs this test binary afresh with extra environment entries ("NAME=value"),
// output captured as by runInChild. For binaries with a GL context: a forked
// copy of a process whose GL driver has started threads must not end through
// exit, since the driver's exit handler joins threads the copy does not have.
inline ChildOutcome runFreshCopy(const std::vector<std::string> &extraEnvironment) {
    std::vector<std::string> entries(extraEnvironment);
    for (char **entry = environ; *entry != nullptr; ++entry) {
        entries.push_back(*entry);
    }
    std::vector<char *> environment;
    for (std::string &entry : entries) {
        environment.push_back(entry.data());
    }
    environment.push_back(nullptr);
    char self[] = "/proc/self/exe";
    char *arguments[] = {self, nullptr};
    // Built before the fork: the child only calls execve.
    return runInChild([&] {
        execve(self, arguments, environment.data());
        _exit(127);
    });
}
