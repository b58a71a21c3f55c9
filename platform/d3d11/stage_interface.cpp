/*
 * Turns a compiled stage's interface into a line-based byte string and reads it back under strict
 * checks. serialise writes a magic line, a stage line, one line per cbuffer, sampler and input,
 * and then "glsl" followed by the GLSL up to the end. parse takes the record lines in any order,
 * with exactly one stage line, and fails on any line that is not a whole record of
 * single-space-separated words with numbers in range and identifier names. semantic_key brings
 * semantic names to upper case with a trailing decimal index.
 */
#include "platform/d3d11/hlsl_compiler.h"

#include <cctype>
#include <charconv>
#include <sstream>

namespace d3d11_gl {

// Upper-cases byte by byte and appends the index in decimal: ("texcoord", 2) gives "TEXCOORD2".
std::string semantic_key(std::string_view name, unsigned index) {
  std::string key;
  for (char c : name) key.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  return key + std::to_string(index);
}

// Trailing digits are the index: "TEXCOORD" has none and gives index 0, "color12" gives "COLOR12";
// a run of digits too long for unsigned makes from_chars leave index at 0.
std::string semantic_key(std::string_view name_with_index) {
  std::size_t end = name_with_index.size();
  while (end > 0 && std::isdigit(static_cast<unsigned char>(name_with_index[end - 1]))) --end;
  unsigned index = 0;
  std::from_chars(name_with_index.data() + end, name_with_index.data() + name_with_index.size(), index);
  return semantic_key(name_with_index.substr(0, end), index);
}

namespace {
// parse refuses any bytes that do not begin with this line.
constexpr std::string_view magic = "vorn-glsl 1\n";
}

std::string serialise(const stage_interface& code) {
  std::ostringstream out;
  out << magic << "stage " << (code.stage == shader_stage::vertex ? "vs" : "ps") << "\n";
  for (const auto& c : code.cbuffers) out << "cbuffer " << c.slot << ' ' << c.vec4s << ' ' << c.name << "\n";
  for (const auto& s : code.samplers) out << "sampler " << s.texture << ' ' << s.sampler << ' ' << s.name << "\n";
  for (const auto& i : code.inputs) out << "input " << i.semantic << ' ' << i.name << "\n";
  // The GLSL is not framed, so it must come last: parse takes everything after the "glsl" line.
  out << "glsl\n" << code.glsl;
  return out.str();
}

namespace {

// What the layer binds: Direct3D's register counts and cbuffer size; names GLSL can hold.
constexpr unsigned cbuffer_slots = 14, texture_slots = 128, sampler_slots = 16, most_vec4s = 4096;
constexpr std::size_t most_inputs = 32, most_samplers = 256, most_name = 256;

// Accepts 1 to 256 letters, digits or underscores that do not start with a digit.
bool identifier(std::string_view name) {
  if (name.empty() || name.size() > most_name || std::isdigit(static_cast<unsigned char>(name[0]))) return false;
  for (char c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
  return true;
}

// The whole word must be a decimal number within unsigned; "", "+1", "4x" and overflowing values
// all fail.
bool number(std::string_view word, unsigned& value) {
  const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
  return error == std::errc() && end == word.data() + word.size() && !word.empty();
}

// The words of a line, split at single spaces; false when it has other than `count`.
bool split(std::string_view line, std::string_view* words, std::size_t count) {
  // Only the last word may keep spaces: "cbuffer 0 4 VS_b0" split into 4 gives "cbuffer", "0", "4"
  // and "VS_b0", while two adjacent spaces give an empty word, which number and identifier reject.
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t space = i + 1 < count ? line.find(' ') : std::string_view::npos;
    words[i] = line.substr(0, space);
    if (i + 1 < count && space == std::string_view::npos) return false;
    line = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
  }
  // A last word still holding a space means the line had more words than count, so it fails.
  return words[count - 1].find(' ') == std::string_view::npos;
}

}  // namespace

bool parse(std::string_view bytes, stage_interface& code) {
  if (bytes.substr(0, magic.size()) != magic) return false;
  // Resets the output first; a failed parse can leave it partly filled.
  code = stage_interface{};
  std::string_view rest = bytes.substr(magic.size());
  bool staged = false;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    // A record line with no newline after it fails.
    if (end == std::string_view::npos) return false;
    const std::string_view line = rest.substr(0, end);
    rest = rest.substr(end + 1);
    std::string_view w[4];
    if (line == "glsl") {
      code.glsl = std::string(rest);
      // Succeeds only when a stage line came first and the GLSL is non-empty.
      return staged && !code.glsl.empty();
    }
    // A second stage line fails this test and every other one, so it ends in the final else.
    if (split(line, w, 2) && w[0] == "stage" && (w[1] == "vs" || w[1] == "ps") && !staged) {
      code.stage = w[1] == "vs" ? shader_stage::vertex : shader_stage::pixel;
      staged = true;
    } else if (split(line, w, 4) && w[0] == "cbuffer") {
      stage_interface::cbuffer c{};
      // Slots b0 to b13, 1 to 4096 vec4s and at most 14 cbuffers, so a claimed size of 4294967295
      // fails here.
      if (!number(w[1], c.slot) || !number(w[2], c.vec4s) || c.slot >= cbuffer_slots || c.vec4s == 0 ||
          c.vec4s > most_vec4s || !identifier(w[3]) || code.cbuffers.size() >= cbuffer_slots)
        return false;
      c.name = std::string(w[3]);
      code.cbuffers.push_back(std::move(c));
    } else if (split(line, w, 4) && w[0] == "sampler") {
      stage_interface::sampler s{};
      // Textures t0 to t127; a sampler is s0 to s15, or no_sampler for a texture read with Load().
      if (!number(w[1], s.texture) || !number(w[2], s.sampler) || s.texture >= texture_slots ||
          (s.sampler >= sampler_slots && s.sampler != no_sampler) || !identifier(w[3]) ||
          code.samplers.size() >= most_samplers)
        return false;
      s.name = std::string(w[3]);
      code.samplers.push_back(std::move(s));
    } else if (split(line, w, 3) && w[0] == "input") {
      // The semantic is checked only as an identifier, not for upper case.
      if (!identifier(w[1]) || !identifier(w[2]) || code.inputs.size() >= most_inputs) return false;
      code.inputs.push_back({std::string(w[1]), std::string(w[2])});
    } else {
      return false;
    }
  }
  // Running out of lines before "glsl", as bytes holding only the magic do, fails.
  return false;
}

}  // namespace d3d11_gl
