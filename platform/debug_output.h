// Debugger output: the one sink that diagnostics go to. As on the original platform only a
// debugger sees it: it is written to stderr while a tracer is attached, or where
// VORN_DEBUG_OUTPUT asks ("stderr", or the name of a file to append to); otherwise it is
// dropped. A test may capture it instead.
#pragma once

#include <functional>
#include <string_view>

namespace platform {

// Writes text as it is (no line feed added), like OutputDebugString.
void OutputDebugString(std::string_view text);

// printf-style convenience; output longer than 4096 bytes is cut.
void DebugPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The environment variable that asks for the debugger output without a debugger.
inline constexpr const char* kDebugOutputVariable = "VORN_DEBUG_OUTPUT";

// True when a /proc/<pid>/status text names a tracer (a non-zero TracerPid).
bool StatusShowsTracer(std::string_view status);

// Replaces the sink; an empty function restores the default destination. Returns the previous sink.
using DebugSink = std::function<void(std::string_view)>;
DebugSink SetDebugSink(DebugSink sink);

// Captures everything written to the debugger output while it lives.
class DebugCapture {
 public:
  DebugCapture();
  ~DebugCapture();
  DebugCapture(const DebugCapture&) = delete;
  DebugCapture& operator=(const DebugCapture&) = delete;
  std::string text() const;
  void clear();

 private:
  struct State;
  State* state_;
  DebugSink previous_;
};

}  // namespace platform
