// Records the message of every std::exception thrown anywhere in the process
// (this executable, the library, the stand-in), by standing in front of the
// C++ runtime's throw entry point.
#pragma once

#include <string>
#include <vector>

void StartRecordingThrows();

// The messages recorded since StartRecordingThrows, in throw order.
std::vector<std::string> RecordedThrows();
