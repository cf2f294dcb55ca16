// Points the stand-in service of this process at a scenario and a call log in
// a fresh temporary folder. The stand-in reads both once, on its first use, so
// this must come before the first export call of the process; later calls
// change nothing.
#pragma once

#include <string>

// A member who is logged in, with long profile texts that need escaping and
// hold characters of every UTF-8 length, and long identifiers.
extern const char kProfileScenario[];

void UseStandInScenario(const char* scenarioJson);

// The folder the scenario and call log were written to ("" before the first call).
const std::string& StandInFolder();

// The path of the stand-in's call log.
std::string StandInCallLogPath();
