#pragma once

// Exit statuses of a run whose shader source file could not be opened, had no
// memory to be read into, or could not be read whole.
inline constexpr int exitOpenFailed = 1;
inline constexpr int exitNoMemory = 2;
inline constexpr int exitReadFailed = 3;

// Reads the whole file into a heap block with a NUL after its last byte; the
// caller frees it. Never returns null: a file that cannot be opened, buffered
// or read ends the process with exitOpenFailed, exitNoMemory or exitReadFailed.
char *readTextFile(const char *path);
