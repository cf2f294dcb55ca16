// Reading the stand-in's call log of this process (see StandInScenario.h).
#pragma once

#include "StandInScenario.h"

#include <fstream>
#include <string>

// How many calls of the stand-in's operation `op` the log holds; 0 while
// nothing has been logged.
inline int CountStandInCalls(const std::string& op) {
    std::ifstream log(StandInCallLogPath());
    const std::string mark = "{\"op\": \"" + op + "\",";
    int count = 0;
    for (std::string line; std::getline(log, line);)
        count += line.compare(0, mark.size(), mark) == 0 ? 1 : 0;
    return count;
}
