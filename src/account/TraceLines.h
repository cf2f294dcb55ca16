// The library's only output besides results: fixed trace lines on standard
// output, each flushed at once. A line that cannot be written changes nothing:
// a broken pipe in particular neither ends the process through SIGPIPE nor
// leaves a SIGPIPE pending for the host.
#pragma once

void WriteTraceLine(const char* line);
