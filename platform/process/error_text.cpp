#include "error_text.h"

#include <cstring>

namespace platform {
namespace {

// strerror_r comes in two shapes depending on the feature macros; accept either.
[[maybe_unused]] std::string pick(int result, const char* buffer) {
  return result == 0 ? std::string(buffer) : std::string();
}
[[maybe_unused]] std::string pick(const char* result, const char*) { return result ? std::string(result) : std::string(); }

}  // namespace

std::string ErrorText(int error_code) {
  char buffer[256] = {};
  std::string text = pick(strerror_r(error_code, buffer, sizeof buffer), buffer);
  if (text.empty()) text = "Unknown error " + std::to_string(error_code);
  return text;
}

}  // namespace platform
