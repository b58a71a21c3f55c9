// A cheap look at HLSL text before the compiler gets it: with its macros expanded (without
// materialising more than a bound), does it stay within a token count and a bracket depth?
// glslang's front end recurses once per nesting level and keeps every token it is given, so
// text past these bounds would end the program (stack overflow) or swell it to gigabytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace d3d11_gl {

struct source_bounds {
  std::size_t tokens;     // tokens after macro expansion
  unsigned nesting;       // depth of (, [ and { after macro expansion
  unsigned macro_depth;   // macros expanding inside one another, arguments included
};

// Far past any real effect (the viewer's own has about 700 tokens, nested 6 deep).
inline constexpr source_bounds effect_bounds{1u << 16, 256, 256};

// Empty when the text keeps within the bounds; else the compiler-style error
// ("ERROR: <file>:<line>: ...") naming the first bound it passes. #define and #undef are
// followed; the other directives are skipped, so both branches of a conditional count.
std::string check_source_bounds(std::string_view source, std::string_view file_name,
                                const source_bounds& bounds = effect_bounds);

}  // namespace d3d11_gl
