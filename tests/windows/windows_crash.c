/* Crashes on purpose: writes through a null pointer once it has said so.
 * Run under wine the way the tests are run, it must end with a failure
 * status; with wine's debugger on, such a crash ends with status 0. */
#include <stdio.h>

int main(void) {
    /* Both volatile: the compiler may neither drop the write nor fold it into a trap. */
    volatile int* volatile target = NULL;
    printf("writing through a null pointer\n");
    fflush(stdout);
    *target = 42;
    printf("still running after the write\n");
    return 0;
}
