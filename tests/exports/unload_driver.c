/* Loads and unloads the SDK at run time and reports what stays behind.
 * Usage: unload_driver LIBRARY MODE
 *   plain:   dlopen, dlclose, no call
 *   initial: dlopen, Initial, dlclose, then the process goes on for a while
 * Prints "threads before:N after:M" and exits 0 when all went well. */
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <stdbool.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

static int CountThreads(void) {
    DIR* tasks = opendir("/proc/self/task");
    int count = 0;
    if (tasks == NULL)
        return -1;
    for (struct dirent* entry; (entry = readdir(tasks)) != NULL;)
        if (entry->d_name[0] != '.')
            ++count;
    closedir(tasks);
    return count;
}

static void SleepMilliseconds(long ms) {
    struct timespec pause = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&pause, NULL);
}

int main(int argc, char** argv) {
    if (argc != 3)
        return 64;
    const int before = CountThreads();
    void* sdk = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (sdk == NULL) {
        fprintf(stderr, "dlopen: %s\n", dlerror());
        return 3;
    }
    if (strcmp(argv[2], "initial") == 0) {
        bool (*initial)(const char*) = (bool (*)(const char*))dlsym(sdk, "Initial");
        if (initial == NULL || !initial("unload-test"))
            return 4;
    }
    if (dlclose(sdk) != 0)
        return 5;
    /* Long enough for the agent's event loop to run timers after the unload. */
    SleepMilliseconds(300);
    printf("threads before:%d after:%d\n", before, CountThreads());
    return 0;
}
