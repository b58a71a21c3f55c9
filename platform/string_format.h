// printf-style formatting into a std::string of exactly the needed length.
#pragma once

#include <string>

namespace platform {

std::string StringPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace platform
