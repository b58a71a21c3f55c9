/*
 * Compiles a shader stage from memory or from a file and links the program. set_shader reports
 * compile results to standard error and to the debugger output, while link_reported reports a
 * failed link to the debugger output only.
 */
#include "gl_shader.h"

#include <GL/glew.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <memory>
#include <string>

#include "platform/debug_output.h"

namespace {
constexpr std::size_t message_size = 1024;  // longer logs are cut
}

int gl_shader::set_shader(unsigned type, const char* source, unsigned length) {
  std::string log;
  const int result = compile_stage(type, source, length, log);
  // A result of -2 returns -1 with no message; a failure with an empty log also prints nothing.
  if (result == -2) return -1;
  char message[message_size] = {};
  if (result == 0)
    std::snprintf(message, sizeof message, "shader compile: sucess\n");
  else if (!log.empty())
    std::snprintf(message, sizeof message, "error[shader] : %s\n", log.c_str());
  if (message[0] != '\0') {
    std::fputs(message, stderr);
    platform::OutputDebugString(message);
  }
  return result == 0 ? 0 : -1;
}

int gl_shader::set_shader_from_file(unsigned type, const char* path) {
  if (!path) return -1;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path, "rb"), &std::fclose);
  if (!file) return -1;
  if (std::fseek(file.get(), 0, SEEK_END) != 0) return -1;
  const long length = std::ftell(file.get());
  // GL takes the length as a signed int.
  if (length < 0 || length > INT_MAX - 2 || std::fseek(file.get(), 0, SEEK_SET) != 0) return -1;
  // The buffer starts zeroed and is two bytes longer than the file, so the source is followed by
  // zeros; only the file's length is passed on.
  std::string text(static_cast<std::size_t>(length) + 2, '\0');
  if (std::fread(text.data(), 1, static_cast<std::size_t>(length), file.get()) != static_cast<std::size_t>(length))
    return -1;
  return set_shader(type, text.c_str(), static_cast<unsigned>(length));
}

int gl_shader::link_reported() {
  if (link() == 0) return 0;
  const std::string log = link_log();
  char message[message_size] = {};
  std::snprintf(message, sizeof message, "error[shader] : link failed: %s\n", log.empty() ? "no log" : log.c_str());
  platform::OutputDebugString(message);
  return -1;
}
