// The library's only output besides results: fixed trace lines on standard
// output, each flushed at once. A line that cannot be written changes nothing.
#pragma once

void WriteTraceLine(const char* line);
