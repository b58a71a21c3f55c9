/*
 * Finds one key's value in INI text in a single pass over its lines. GetPrivateProfileString reads
 * the whole file and hands the text to ProfileStringFromText; an unreadable file becomes empty
 * text, which falls through to the trimmed default. The helpers trim blanks, compare names
 * case-insensitively, strip one matching pair of quotes and cut the result to the buffer size.
 */
#include "ini_file.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

namespace platform {
namespace {

// '\n' is not a blank because lines are split on it before trimming; a trailing '\r' of a CRLF
// line is trimmed here.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

bool equal_nocase(std::string_view a, std::string_view b) {
  // Comparing sizes first keeps strncasecmp within both strings and stops a prefix from matching.
  return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

std::string_view unquote(std::string_view value) {
  // The value needs at least two characters with the same quote at both ends: a lone " or "x' is
  // returned as it stands.
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);
  }
  return value;
}

// The whole file, or nothing when it is not a readable regular file.
std::optional<std::string> read_file(const std::string& path) {
  // Opening a folder read-only can succeed, so the regular-file check below is what rejects it.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> text;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    text.emplace();
    char chunk[65536];
    for (;;) {
      ssize_t n = ::read(fd, chunk, sizeof chunk);
      // A read interrupted by a signal is retried; any other error drops the text read so far.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) text.reset();
      if (n <= 0) break;
      text->append(chunk, static_cast<size_t>(n));
    }
  }
  ::close(fd);
  return text;
}

// buffer_size counts a terminating NUL, so at most buffer_size - 1 characters remain: a size of 5
// keeps 4.
std::string cut(std::string_view value, size_t buffer_size) {
  if (buffer_size == 0) return {};
  if (value.size() > buffer_size - 1) value = value.substr(0, buffer_size - 1);
  return std::string(value);
}

}  // namespace

std::string ProfileStringFromText(std::string_view text, std::string_view section, std::string_view key,
                                  std::string_view default_value, size_t buffer_size) {
  section = trim(section);
  key = trim(key);
  // A UTF-8 byte-order mark is skipped only at the very start of the text.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);

  // before means the wanted section has not been met, inside means its first occurrence is being
  // read, and after ends the scan.
  enum class Where { before, inside, after } where = Where::before;
  while (!text.empty() && where != Where::after) {
    size_t eol = text.find('\n');
    std::string_view line = trim(text.substr(0, eol));
    // A last line without '\n' consumes the rest of the text, which ends the loop.
    text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
    if (line.empty() || line.front() == ';') continue;

    if (line.front() == '[') {
      std::string_view name = line.substr(1);
      // The name runs to the last ']'; without one, the rest of the line is the name.
      size_t close = name.rfind(']');
      if (close != std::string_view::npos) name = name.substr(0, close);
      // Only the first section of a name is searched.
      if (where == Where::inside)
        where = Where::after;
      else if (equal_nocase(trim(name), section))
        where = Where::inside;
      continue;
    }
    if (where != Where::inside) continue;

    // Splitting at the first '=' keeps later ones in the value ("eq=a=b" gives "a=b"). Without
    // '=', the whole line is the name and the value is empty.
    size_t eq = line.find('=');
    std::string_view name = trim(line.substr(0, eq));
    if (!equal_nocase(name, key)) continue;
    std::string_view value = eq == std::string_view::npos ? std::string_view() : trim(line.substr(eq + 1));
    return cut(unquote(value), buffer_size);
  }
  return cut(trim(default_value), buffer_size);
}

std::string GetPrivateProfileString(std::string_view section, std::string_view key, std::string_view default_value,
                                    const std::string& file, size_t buffer_size) {
  std::optional<std::string> text = read_file(file);
  // An unreadable file is searched as an empty view.
  return ProfileStringFromText(text ? *text : std::string_view(), section, key, default_value, buffer_size);
}

}  // namespace platform
