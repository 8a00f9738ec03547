#pragma once

// Reads the whole file into a heap block with a NUL after its last byte; the
// caller frees it. Never returns null: a file that cannot be opened, buffered
// or read ends the process with status 1, 2 or 3.
char *readTextFile(const char *path);
