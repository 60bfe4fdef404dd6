#pragma once
// The processor time the calling thread has used, for the interface's timing
// trace: where the message thread's time goes (timers, painting) is measured
// on it, not guessed from wall time on a busy machine.

namespace yemt {

// Seconds of processor time (user and system) of the calling thread since it
// started; negative where the platform cannot tell.
double threadCpuSeconds();

} // namespace yemt
