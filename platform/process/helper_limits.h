// The limits a helper program holds itself to for each request, and how its caller words them.
#pragma once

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

// Seconds as a message gives them: "10", "2.5".
std::string SecondsText(double seconds);

}  // namespace platform
