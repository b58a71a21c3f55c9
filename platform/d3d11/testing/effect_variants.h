// The viewer's effect with a global outside every cbuffer added, for tests that hold it against
// the shipped one: unread, or read by the pixel stage in a way that, with no buffer bound
// (zeros), leaves every pixel as it was.
#pragma once

#include <string>

namespace effect_variants {

inline std::string with_unused_global(const std::string& shipped) { return "float unused_global;\n" + shipped; }

// Added to the texture coordinate, which every way of making colour reads; empty when the
// pixel stage's entry is not where it was.
inline std::string with_read_global(const std::string& shipped) {
  const std::string entry = "float4 PS(PS_INPUT input) : SV_Target\n{\n";
  std::string text = "float read_global;\n" + shipped;
  const std::size_t at = text.find(entry);
  if (at == std::string::npos) return {};
  text.insert(at + entry.size(), "    input.uv += read_global;\n");
  return text;
}

}  // namespace effect_variants
