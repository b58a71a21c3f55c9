#include "debug_output.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

namespace platform {
namespace {

std::mutex& sink_mutex() {
  static std::mutex m;
  return m;
}

DebugSink& sink() {
  static DebugSink s;
  return s;
}

void write_stderr(std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

void OutputDebugString(std::string_view text) {
  std::lock_guard<std::mutex> lock(sink_mutex());
  if (sink())
    sink()(text);
  else
    write_stderr(text);
}

void DebugPrintf(const char* format, ...) {
  char buffer[4096];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (n < 0) return;
  OutputDebugString(std::string_view(buffer, std::min<size_t>(static_cast<size_t>(n), sizeof buffer - 1)));
}

DebugSink SetDebugSink(DebugSink s) {
  std::lock_guard<std::mutex> lock(sink_mutex());
  DebugSink previous = std::move(sink());
  sink() = std::move(s);
  return previous;
}

struct DebugCapture::State {
  mutable std::mutex mutex;
  std::string text;
};

DebugCapture::DebugCapture() : state_(new State) {
  State* st = state_;
  previous_ = SetDebugSink([st](std::string_view t) {
    std::lock_guard<std::mutex> lock(st->mutex);
    st->text.append(t);
  });
}

DebugCapture::~DebugCapture() {
  SetDebugSink(std::move(previous_));
  delete state_;
}

std::string DebugCapture::text() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->text;
}

void DebugCapture::clear() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->text.clear();
}

}  // namespace platform
