#include "platform/d3d11/hlsl_compiler.h"

#include <cctype>
#include <charconv>
#include <sstream>

namespace d3d11_gl {

std::string semantic_key(std::string_view name, unsigned index) {
  std::string key;
  for (char c : name) key.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  return key + std::to_string(index);
}

std::string semantic_key(std::string_view name_with_index) {
  std::size_t end = name_with_index.size();
  while (end > 0 && std::isdigit(static_cast<unsigned char>(name_with_index[end - 1]))) --end;
  unsigned index = 0;
  std::from_chars(name_with_index.data() + end, name_with_index.data() + name_with_index.size(), index);
  return semantic_key(name_with_index.substr(0, end), index);
}

namespace {
constexpr std::string_view magic = "vorn-glsl 1\n";
}

std::string serialise(const stage_interface& code) {
  std::ostringstream out;
  out << magic << "stage " << (code.stage == shader_stage::vertex ? "vs" : "ps") << "\n";
  for (const auto& c : code.cbuffers) out << "cbuffer " << c.slot << ' ' << c.vec4s << ' ' << c.name << "\n";
  for (const auto& s : code.samplers) out << "sampler " << s.texture << ' ' << s.sampler << ' ' << s.name << "\n";
  for (const auto& i : code.inputs) out << "input " << i.semantic << ' ' << i.name << "\n";
  out << "glsl\n" << code.glsl;
  return out.str();
}

bool parse(std::string_view bytes, stage_interface& code) {
  if (bytes.substr(0, magic.size()) != magic) return false;
  code = stage_interface{};
  std::istringstream in(std::string(bytes.substr(magic.size())));
  std::string line;
  bool staged = false;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string kind;
    words >> kind;
    if (kind == "glsl") {
      const auto pos = bytes.find("\nglsl\n");
      if (pos == std::string_view::npos) return false;
      code.glsl = std::string(bytes.substr(pos + 6));
      return staged;
    }
    if (kind == "stage") {
      std::string s;
      words >> s;
      if (s != "vs" && s != "ps") return false;
      code.stage = s == "vs" ? shader_stage::vertex : shader_stage::pixel;
      staged = true;
    } else if (kind == "cbuffer") {
      stage_interface::cbuffer c{};
      if (!(words >> c.slot >> c.vec4s >> c.name)) return false;
      code.cbuffers.push_back(c);
    } else if (kind == "sampler") {
      stage_interface::sampler s{};
      if (!(words >> s.texture >> s.sampler >> s.name)) return false;
      code.samplers.push_back(s);
    } else if (kind == "input") {
      stage_interface::input i{};
      if (!(words >> i.semantic >> i.name)) return false;
      code.inputs.push_back(i);
    } else {
      return false;
    }
  }
  return false;
}

}  // namespace d3d11_gl
