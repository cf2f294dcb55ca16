#include "TraceLines.h"

#include <cstdio>

void WriteTraceLine(const char* line) {
    std::fputs(line, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}
