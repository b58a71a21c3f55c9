// XPM: its strings read as FreeImage reads them, for what its reader would read past. The size
// and the floor are left to FreeImage's header-only read.
#include <cctype>

#include "image_reader_support.h"

namespace vorn::reading {
namespace {

// The next quoted string from the cursor on, as FreeImage reads it: whatever lies before its
// opening quote is skipped. Its length, or false at the end of the file.
bool next_string(Cursor& c, uint64_t* length, std::string* text = nullptr, size_t keep = 0) {
  int b = 0;
  while ((b = c.byte()) != '"')
    if (b < 0) return false;
  *length = 0;
  while ((b = c.byte()) != '"') {
    if (b < 0) return false;
    if (text != nullptr && text->size() < keep) text->push_back(static_cast<char>(b));
    ++*length;
  }
  return true;
}

// The info string's numbers as sscanf's %d reads them: a long, clamped, cut to an int.
bool read_numbers(const std::string& text, int32_t (&out)[4]) {
  size_t at = 0;
  for (int32_t& n : out) {
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
    const bool minus = at < text.size() && text[at] == '-';
    if (at < text.size() && (text[at] == '-' || text[at] == '+')) ++at;
    if (at == text.size() || !std::isdigit(static_cast<unsigned char>(text[at]))) return false;
    uint64_t v = 0;
    for (; at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])); ++at)
      v = std::min<uint64_t>(v * 10 + static_cast<unsigned>(text[at] - '0'), uint64_t{1} << 63);
    const int64_t clamped = minus ? (v >= uint64_t{1} << 63 ? INT64_MIN : -static_cast<int64_t>(v))
                                  : static_cast<int64_t>(std::min<uint64_t>(v, INT64_MAX));
    n = static_cast<int32_t>(static_cast<uint32_t>(clamped));
  }
  return true;
}

// FreeImage names a colour it does not know in a message of 256 bytes, its string and 22 more.
constexpr uint64_t kLongestColour = 234;

}  // namespace

Measured read_xpm(const FileBytes& file) {
  Cursor c(file);
  for (int b = 0; b != '{';)
    if ((b = c.byte()) < 0) return {};
  uint64_t length = 0;
  std::string info;
  if (!next_string(c, &length, &info, 4096)) return {};
  int32_t n[4];
  if (!read_numbers(info, n) || n[0] <= 0 || n[1] <= 0 || n[2] <= 0 || n[3] <= 0) return {};
  const uint64_t width = static_cast<uint64_t>(n[0]), height = static_cast<uint64_t>(n[1]);
  const uint64_t colours = static_cast<uint64_t>(n[2]), chars = static_cast<uint64_t>(n[3]);
  if (!within_limits(width, height)) return {};
  for (uint64_t i = 0; i < colours; ++i) {
    if (!next_string(c, &length) || length < chars) return {};
    if (length > kLongestColour)
      return refuse("its colour " + std::to_string(i + 1) + " is given in " + std::to_string(length) +
                    " characters; only up to " + std::to_string(kLongestColour) + " can be decoded");
  }
  // FreeImage takes each row's pixels from its string without looking at its length.
  for (uint64_t y = 0; y < height; ++y) {
    if (!next_string(c, &length)) return {};
    if (length < width * chars)
      return refuse("its row " + std::to_string(y + 1) + " of " + std::to_string(height) + " has " +
                    std::to_string(length) + (length == 1 ? " character" : " characters") + ", fewer than the " +
                    std::to_string(width * chars) + " its " + std::to_string(width) + " pixels of " +
                    std::to_string(chars) + (chars == 1 ? " character" : " characters") + " need");
  }
  return {};
}

}  // namespace vorn::reading
