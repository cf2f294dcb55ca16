// The start-up poll: ask, and while the answer is true sleep and ask again.
// n answers of true cost n sleeps and n + 1 questions; there is no time limit.
#pragma once

using StartupQuestion = bool (*)();
using StartupPause = void (*)();

void WaitWhileStartingUp(StartupQuestion isStartingUp, StartupPause pause);

// Sleeps the calling thread for the poll interval of 10 milliseconds.
void SleepStartupPollInterval();
