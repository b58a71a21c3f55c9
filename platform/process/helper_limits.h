// The limits a helper program holds itself to for each request, and how its caller words them.
#pragma once

#include <signal.h>
#include <sys/resource.h>

#include <string>

namespace platform {

// The soft limit only, never above the hard one: the hard one, from the caller, is never raised,
// and a later request may set the soft one again.
void SetSoftLimit(int resource, rlim_t value);

// CPU time counts over the process's life: the limit is what it took so far plus `seconds`, in
// whole seconds. It backs the caller's clock (give it a margin past that): a helper left looping
// by a caller that died ends by itself.
void LimitCpuFor(double seconds);

// A helper ends with its host, however the host ends (exit with work in flight, SIGKILL, a crash).
// The kernel signals a child when the thread that started it ends (PR_SET_PDEATHSIG, set as the
// helper is started), and again for each thread it passes to; only a parent that is no longer the
// host process means the host has gone: a host's threads come and go while it lives on. The signal
// is one ignored by default, so that it is harmless until the helper's handler is in place; the
// host's process id comes in the environment.
inline constexpr int kHostEndedSignal = SIGURG;
inline constexpr char kHostVariable[] = "VORN_HELPER_HOST";

// Called first thing in a helper's main: from then on the helper ends as soon as the process that
// started it has ended, whatever it is doing (a thread of its own included). Does nothing in a
// program not started as a helper.
void EndWithHost();

// Seconds as a message gives them: "10", "2.5".
std::string SecondsText(double seconds);

}  // namespace platform
