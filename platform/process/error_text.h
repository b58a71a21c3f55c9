// The system's text for an errno value.
#pragma once

#include <string>

namespace platform {

// "No such process", "Bad address" ...; never empty.
std::string ErrorText(int error_code);

}  // namespace platform
