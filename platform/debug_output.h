// Debugger output: the one sink that diagnostics go to (stderr unless a test captures it).
#pragma once

#include <functional>
#include <string_view>

namespace platform {

// Writes text as it is (no line feed added), like OutputDebugString.
void OutputDebugString(std::string_view text);

// printf-style convenience; output longer than 4096 bytes is cut.
void DebugPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Replaces the sink; an empty function restores stderr. Returns the previous sink.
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
