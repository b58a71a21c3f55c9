/*
 * Routes every diagnostic through one process-wide sink guarded by a single mutex:
 * OutputDebugString hands the text to an installed sink, or else write_default chooses stderr, an
 * appended file or nothing from the environment variable and the TracerPid line of
 * /proc/self/status. DebugPrintf formats into a fixed buffer and goes the same way. DebugCapture
 * installs a sink that appends into its own locked State and puts the previous sink back when it
 * ends, so captures nest as long as they end in reverse order.
 */
#include "debug_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace platform {
namespace {

// A function-local static is built on first use, so a write made while other statics are being
// constructed still finds the mutex ready.
std::mutex& sink_mutex() {
  static std::mutex m;
  return m;
}

DebugSink& sink() {
  static DebugSink s;
  return s;
}

// A write may take fewer bytes than asked, so it loops on the rest; on an error or a zero return
// the remaining text is dropped.
void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

// The file is read in chunks until end of file, since one read may return only part of it; an
// unreadable file counts as no tracer.
bool tracer_attached() {
  const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[4096];
  std::string status;
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) status.append(buffer, static_cast<size_t>(n));
  ::close(fd);
  return StatusShowsTracer(status);
}

// Where the text goes without a sink: asked for by the variable, else to a debugger only. The
// variable is read at every write, so a debugger attached later sees what follows.
void write_default(std::string_view text) {
  const char* wanted = std::getenv(kDebugOutputVariable);
  if (wanted == nullptr || *wanted == '\0') {
    if (tracer_attached()) write_all(STDERR_FILENO, text);
    return;
  }
  if (std::strcmp(wanted, "stderr") == 0) {
    write_all(STDERR_FILENO, text);
    return;
  }
  // The file is opened and closed at every write, created owner-only (0600) and appended to, so
  // text already in it is kept; when it cannot be opened the text is dropped.
  const int fd = ::open(wanted, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  write_all(fd, text);
  ::close(fd);
}

}  // namespace

bool StatusShowsTracer(std::string_view status) {
  constexpr std::string_view kKey = "\nTracerPid:";
  const size_t at = status.find(kKey);
  if (at == std::string_view::npos) return false;
  // Any digit from 1 to 9 before the line ends means a non-zero pid: "TracerPid:\t0" has none,
  // "TracerPid:\t10" hits the 1.
  for (size_t i = at + kKey.size(); i < status.size() && status[i] != '\n'; ++i) {
    if (status[i] >= '1' && status[i] <= '9') return true;
  }
  return false;
}

void OutputDebugString(std::string_view text) {
  // The lock is held while the sink runs, so a sink that wrote to the debugger output itself would
  // block on this non-recursive mutex.
  std::lock_guard<std::mutex> lock(sink_mutex());
  if (sink())
    sink()(text);
  else
    write_default(text);
}

void DebugPrintf(const char* format, ...) {
  char buffer[4096];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (n < 0) return;
  // vsnprintf returns the length the whole text would need, so it is cut to the 4095 characters
  // the buffer holds before its terminator: a 5000-character result passes 4095.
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
  // The lambda holds only the raw State pointer; the destructor restores the previous sink before
  // deleting State, so no later write reaches freed memory.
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
