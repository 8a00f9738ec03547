/* Prints the number of the read system call on the processor it was built
   for, as /proc/PID/syscall shows it: the end-to-end tests see by it that the
   program waits on standard input, on any architecture. */
#include <stdio.h>
#include <sys/syscall.h>

int main(void) {
    printf("%ld\n", (long)SYS_read);
    return 0;
}
