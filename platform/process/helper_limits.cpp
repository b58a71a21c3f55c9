#include "platform/process/helper_limits.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace platform {

namespace {
pid_t host = 0;

void on_host_ended(int) {
  // Reparented past the host: it has ended. Async-signal-safe calls only.
  if (::getppid() != host) ::_exit(1);
}
}  // namespace

void EndWithHost() {
  const char* value = std::getenv(kHostVariable);
  if (value == nullptr) return;
  host = static_cast<pid_t>(std::strtol(value, nullptr, 10));
  if (host <= 0) return;
  struct sigaction action {};
  action.sa_handler = on_host_ended;
  action.sa_flags = SA_RESTART;
  ::sigemptyset(&action.sa_mask);
  ::sigaction(kHostEndedSignal, &action, nullptr);
  // The host may have ended before the handler was in place, its signal then ignored.
  if (::getppid() != host) ::_exit(1);
}

void SetSoftLimit(int resource, rlim_t value) {
  rlimit limit{};
  if (::getrlimit(resource, &limit) != 0) return;
  limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? value : std::min(value, limit.rlim_max);
  ::setrlimit(resource, &limit);
}

void LimitCpuFor(double seconds) {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const double used = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                      static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  // Whole seconds, as the kernel counts; a limit past a year is none worth setting.
  SetSoftLimit(RLIMIT_CPU, static_cast<rlim_t>(std::ceil(used + std::clamp(seconds, 0.0, 365 * 86400.0))));
}

std::string SecondsText(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", seconds);
  std::string s = text;
  if (s.size() > 2 && s.compare(s.size() - 2, 2, ".0") == 0) s.erase(s.size() - 2);
  return s;
}

}  // namespace platform
