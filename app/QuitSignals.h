#pragma once
// SIGTERM and SIGINT as a polite quit request. The handler only raises a flag
// (async-signal-safe); the message thread polls it and quits the way the close
// button does, so the state is saved. Install after JUCE's message manager
// exists: JUCE installs its own SIGINT handler, which quits without saving.

namespace yemt {

void installQuitSignalHandlers();
// True once per received signal (the flag is cleared by reading it).
bool takeQuitSignal();

} // namespace yemt
