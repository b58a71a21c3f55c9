// XBM: its #defines, and every hex value its size needs.
#include "image_reader_support.h"

namespace vorn::reading {
namespace {

// XBM, read line by line as FreeImage does: #defines of *_width and *_height before the array
// declaration, then the hex values. At the end of the file FreeImage's reader rereads a stale
// byte for ever, so every value the size needs must be there, each ended by another byte.
bool skip_spaces(const char*& p) {
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  return *p != '\0';
}
bool literal(const char*& p, const char* word) {
  const size_t n = std::strlen(word);
  if (std::strncmp(p, word, n) != 0) return false;
  p += n;
  return true;
}
// "#define NAME VALUE": the name's part after its last '_' and the value.
bool xbm_define(const char* p, std::string* suffix, int64_t* value) {
  if (!literal(p, "#define") || !skip_spaces(p)) return false;
  const char* name = p;
  while (*p != '\0' && !(*p == ' ' || (*p >= '\t' && *p <= '\r'))) ++p;
  const std::string token(name, p);
  if (!skip_spaces(p)) return false;
  const bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  if (*p < '0' || *p > '9') return false;
  int64_t v = 0;
  for (; *p >= '0' && *p <= '9'; ++p) v = std::min<int64_t>(v * 10 + (*p - '0'), int64_t{1} << 40);
  *value = negative ? -v : v;
  const size_t underscore = token.rfind('_');
  *suffix = underscore == std::string::npos ? token : token.substr(underscore + 1);
  return true;
}
// 10 for "static short NAME", 11 for "static char NAME" and "static unsigned char NAME", else 0.
int xbm_declaration(const char* p) {
  if (!literal(p, "static")) return 0;
  skip_spaces(p);
  int version = 0;
  if (literal(p, "short")) {
    version = 10;
  } else if (literal(p, "char")) {
    version = 11;
  } else if (literal(p, "unsigned")) {
    skip_spaces(p);
    if (!literal(p, "char")) return 0;
    version = 11;
  }
  return version != 0 && skip_spaces(p) ? version : 0;
}

int hex_digit(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// How many values the data holds, up to need; -1 when a value is not one FreeImage takes
// (its reader stops there with an error).
int64_t xbm_values(Cursor& c, int version, int64_t need) {
  if (version == 10) {  // "0x" and four digits a short, two bytes each
    for (int64_t bytes = 0; bytes < need; bytes += 2) {
      int b = c.byte();
      while (b >= 0 && b != 'x') b = c.byte();
      unsigned char d[4];
      if (b < 0 || !c.read(d, 4)) return bytes;
      for (unsigned char x : d)
        if (hex_digit(x) < 0) return -1;
    }
    return need;
  }
  for (int64_t bytes = 0; bytes < need; ++bytes) {
    int b = c.byte();
    while (b >= 0 && hex_digit(b) < 0) b = c.byte();
    if (b < 0) return bytes;
    int value = hex_digit(b);
    for (;;) {
      b = c.byte();
      if (b < 0) return bytes;
      if (hex_digit(b) >= 0) {
        value = value << 4 | hex_digit(b);
        if (value >= 256) return -1;
      } else if (b == 'x' || b == 'X') {
        if (value != 0) return -1;
      } else {
        break;
      }
    }
  }
  return need;
}

}  // namespace

Measured read_xbm(const FileBytes& file) {
  Cursor c(file);
  int64_t width = -1, height = -1;
  int version = 0;
  std::string line;
  while (version == 0) {
    line.clear();
    for (int b = 0; line.size() < 511 && b != '\n';) {
      b = c.byte();
      if (b < 0) break;
      line += static_cast<char>(b);
    }
    if (line.empty()) return refuse("it holds no array declaration");
    if (std::strlen(line.c_str()) == 511) return refuse("a line is longer than 510 characters");
    std::string suffix;
    int64_t value = 0;
    if (xbm_define(line.c_str(), &suffix, &value)) {
      if (suffix == "width") width = value;
      if (suffix == "height") height = value;
      continue;
    }
    version = xbm_declaration(line.c_str());
  }
  if (width < 0 || height < 0)
    return refuse("its width and height are not both defined (" + std::to_string(width) + " x " +
                  std::to_string(height) + ")");
  // A size refused anyway needs no count of its data.
  if (!within_limits(width, height)) return sized(width, height, 32);
  const int64_t padding = version == 10 && width % 16 >= 1 && width % 16 <= 8 ? 1 : 0;
  const int64_t need = ((width + 7) / 8 + padding) * height;
  const int64_t values = xbm_values(c, version, need);
  if (values < 0) return refuse("its data holds a value that is not a byte in hex");
  if (values < need)
    return refuse("its data holds " + std::to_string(values) + " of the " + std::to_string(need) +
                  " values its " + size_text(width, height) + " need");
  return sized(width, height, 32);
}

}  // namespace vorn::reading
